// Library version, formatting, client, scans, lists and iterators.
#include "handles.h"
#include "status.h"
#include "text.h"

#include <cinttypes>
#include <cstdio>

using namespace qz_sdk_client_cffi;

namespace qz_sdk_client_cffi {

qz_device_list_t make_device_list(std::vector<qz_sdk_client::device::Device> devices) {
    // Each device is moved into its own heap record; if an allocation throws, the unique_ptrs free
    // what was built. The caller owns the returned list and frees it with qz_device_list_destroy.
    auto list = std::make_unique<qz_device_list_s>();
    list->elements.reserve(devices.size());
    for (auto& device : devices)
        list->elements.push_back(std::make_unique<qz_device_s>(qz_device_s{std::move(device)}));
    return list.release();
}

}  // namespace qz_sdk_client_cffi

extern "C" {

void qz_get_api_version(uint32_t* major, uint32_t* minor, uint32_t* patch) {
    // Each output pointer is optional; a null one is skipped.
    if (major != nullptr)
        *major = QZ_API_VERSION_MAJOR;
    if (minor != nullptr)
        *minor = QZ_API_VERSION_MINOR;
    if (patch != nullptr)
        *patch = QZ_API_VERSION_PATCH;
}

qz_status_t qz_format_ean(uint64_t ean, char* buffer, uint32_t buffer_size) {
    // One decimal digit per nibble, grouped 2-5-5-1: bits 44-55, 24-43, 4-23 in hexadecimal and
    // bits 0-3 in decimal.
    char text[32];
    (void)std::snprintf(text, sizeof text, "%02" PRIx64 "-%05" PRIx64 "-%05" PRIx64 "-%u",
                        (ean >> 44) & 0xFFF, (ean >> 24) & 0xFFFFF, (ean >> 4) & 0xFFFFF,
                        static_cast<unsigned>(ean & 0xF));
    // For example 0x1200001000023 prints as 12-00001-00002-3; each field is masked, so the text
    // stays well inside the 32-byte scratch buffer.
    return copy_text(text, buffer, buffer_size);
}

qz_status_t qz_format_serial_number(uint64_t serial_number, char* buffer, uint32_t buffer_size) {
    // %07 pads to at least seven digits, so 42 gives 0000042; longer numbers print in full.
    char text[32];
    (void)std::snprintf(text, sizeof text, "%07" PRIu64, serial_number);
    return copy_text(text, buffer, buffer_size);
}

qz_client_t qz_client_create(void) {
    // Any exception from construction ends the process, so a caller only ever gets a non-null
    // client back.
    try {
        return new qz_client_s{};
    } catch (...) {
        std::abort();  // out of memory
    }
}

void qz_client_destroy(qz_client_t client) {
    delete client;
}

qz_status_t qz_client_scan_for_devices_with_timeout(qz_client_t client,
                                                    qz_device_list_t* device_list,
                                                    uint32_t timeout_ms) {
    if (client == nullptr || device_list == nullptr)
        return QZ_STATUS_INVALID_USAGE;
    return guarded([&]() -> qz_status_t {
        // Milliseconds are split into whole seconds plus nanoseconds: 2500 gives 2 s and
        // 500,000,000 ns.
        const auto duration =
            std::chrono::seconds(timeout_ms / 1000) +
            std::chrono::nanoseconds(std::uint64_t{timeout_ms % 1000} * 1'000'000);
        auto devices = client->client.scan(duration);
        if (!devices)
            return to_status(devices.error());
        *device_list = make_device_list(std::move(devices).value());
        return QZ_STATUS_SUCCESS;
    });
}

qz_status_t qz_client_scan_for_devices(qz_client_t client, qz_device_list_t* device_list) {
    // The plain scan waits 1000 ms.
    return qz_client_scan_for_devices_with_timeout(client, device_list, 1000);
}

void qz_device_list_destroy(qz_device_list_t device_list) {
    delete device_list;
}

qz_device_t qz_device_list_find_by_index(uint32_t index, qz_device_list_t device_list) {
    // The handle is borrowed from the list and is freed with it by qz_device_list_destroy.
    if (device_list == nullptr || index >= device_list->elements.size())
        return nullptr;
    return device_list->elements[index].get();
}

qz_device_t qz_device_list_find_by_info(const uint64_t* ean, uint64_t serial_number,
                                        qz_device_list_t device_list) {
    if (device_list == nullptr)
        return nullptr;
    // Matches on serial number, and also on EAN when ean is non-null; no match and more than one
    // match both give null.
    qz_device_t match = nullptr;
    for (const auto& element : device_list->elements) {
        const auto& device = element->device;
        if (device.get_serial_number() != serial_number)
            continue;
        if (ean != nullptr && device.get_ean() != *ean)
            continue;
        if (match != nullptr)
            return nullptr;  // ambiguous: the same device listed twice
        match = element.get();
    }
    return match;
}

qz_device_iterator_t qz_device_iterator_create(qz_device_list_t device_list) {
    try {
        // The iterator stores the list pointer without owning it, so the list must outlive it; a
        // null list gives an iterator that yields nothing.
        return new qz_device_iterator_s{device_list, 0};
    } catch (...) {
        std::abort();
    }
}

qz_device_t qz_device_iterator_next(qz_device_iterator_t iterator) {
    return iterator_next(iterator);
}

void qz_device_iterator_destroy(qz_device_iterator_t iterator) {
    delete iterator;
}

void qz_interface_list_destroy(qz_interface_list_t interface_list) {
    delete interface_list;
}

qz_interface_iterator_t qz_interface_iterator_create(qz_interface_list_t interface_list) {
    try {
        // Same ownership as the device iterator: the interface list is borrowed, not owned.
        return new qz_interface_iterator_s{interface_list, 0};
    } catch (...) {
        std::abort();
    }
}

qz_interface_t qz_interface_iterator_next(qz_interface_iterator_t iterator) {
    return iterator_next(iterator);
}

void qz_interface_iterator_destroy(qz_interface_iterator_t iterator) {
    delete iterator;
}

}  // extern "C"
