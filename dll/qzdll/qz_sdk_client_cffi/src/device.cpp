// The device exports: each runs one operation of the device record behind the handle.
#include "handles.h"
#include "status.h"
#include "text.h"

using namespace qz_sdk_client_cffi;

namespace {

// Runs a text operation and applies the string result rule to its answer.
template <typename Operation>
qz_status_t text_result(qz_device_t device, char* buffer, uint32_t buffer_size,
                        Operation operation) {
    // Only the handle is checked before the request; the buffer is judged by copy_text after the
    // device answers, so a null or short buffer still costs a device call and then gives
    // QZ_STATUS_BUFFER_TOO_SMALL, unless the text holds a NUL.
    if (device == nullptr)
        return QZ_STATUS_INVALID_USAGE;
    return guarded([&]() -> qz_status_t {
        // operation gets the Device record and returns a client Result; a failed Result is mapped
        // by to_status and the buffer is left untouched, so a text is copied only on success.
        auto text = operation(device->device);
        if (!text)
            return to_status(text.error());
        return copy_text(*text, buffer, buffer_size);
    });
}

// Runs an operation with a value answer and stores it through `output` on success.
template <typename T, typename Operation>
qz_status_t value_result(qz_device_t device, T* output, Operation operation) {
    // Unlike text_result, a null output is refused before any device request is made.
    if (device == nullptr || output == nullptr)
        return QZ_STATUS_INVALID_USAGE;
    return guarded([&]() -> qz_status_t {
        // The value is converted with static_cast to the caller's type and stored only when the
        // Result holds one, so *output keeps its old contents on every failure.
        auto value = operation(device->device);
        if (!value)
            return to_status(value.error());
        *output = static_cast<T>(*value);
        return QZ_STATUS_SUCCESS;
    });
}

using Device = qz_sdk_client::device::Device;

}  // namespace

extern "C" {

qz_status_t qz_device_get_name(qz_device_t device, char* buffer, uint32_t buffer_size) {
    return text_result(device, buffer, buffer_size, [](Device& d) { return d.get_name(); });
}

qz_status_t qz_device_get_nickname(qz_device_t device, char* buffer, uint32_t buffer_size) {
    return text_result(device, buffer, buffer_size, [](Device& d) { return d.get_nickname(); });
}

qz_status_t qz_device_set_nickname(qz_device_t device, const char* nickname) {
    if (device == nullptr || nickname == nullptr)
        return QZ_STATUS_INVALID_USAGE;
    return guarded([&]() -> qz_status_t {
        // Sent as given: the library refuses what is not UTF-8 rather than store another text.
        return status_of(device->device.set_nickname(nickname));
    });
}

// get_ean returns a plain value here, so there is no Result and no guarded call, and
// QZ_STATUS_INVALID_USAGE is the only status besides success that this export returns.
qz_status_t qz_device_get_ean(qz_device_t device, uint64_t* ean) {
    if (device == nullptr || ean == nullptr)
        return QZ_STATUS_INVALID_USAGE;
    *ean = device->device.get_ean();
    return QZ_STATUS_SUCCESS;
}

qz_status_t qz_device_get_serial_number(qz_device_t device, uint64_t* serial_number) {
    if (device == nullptr || serial_number == nullptr)
        return QZ_STATUS_INVALID_USAGE;
    *serial_number = device->device.get_serial_number();
    return QZ_STATUS_SUCCESS;
}

// Unlike the EAN read from the record, this call returns a Result, so it goes through value_result
// and can fail with any mapped status.
qz_status_t qz_device_get_firmware_ean(qz_device_t device, uint64_t* ean) {
    return value_result(device, ean, [](Device& d) { return d.get_firmware_ean(); });
}

qz_status_t qz_device_get_feature_ean(qz_device_t device, uint64_t* ean) {
    return value_result(device, ean, [](Device& d) { return d.get_feature_ean(); });
}

qz_status_t qz_device_get_firmware_version(qz_device_t device, char* buffer, uint32_t buffer_size) {
    return text_result(device, buffer, buffer_size,
                       [](Device& d) { return d.get_firmware_version(); });
}

qz_status_t qz_device_get_bootloader_version(qz_device_t device, char* buffer,
                                             uint32_t buffer_size) {
    return text_result(device, buffer, buffer_size,
                       [](Device& d) { return d.get_bootloader_version(); });
}

qz_status_t qz_device_get_pcb_revision(qz_device_t device, char* buffer, uint32_t buffer_size) {
    return text_result(device, buffer, buffer_size, [](Device& d) { return d.get_pcb_revision(); });
}

qz_status_t qz_device_get_manufacturing_date(qz_device_t device, uint64_t* manufacturing_date) {
    // The explicit Result<std::uint64_t> return type lets the error branch and the tick-count
    // branch agree on one type.
    return value_result(device, manufacturing_date,
                        [](Device& d) -> qz_sdk_client::error::Result<std::uint64_t> {
                            // date holds a time point; its count since the epoch becomes the
                            // stored number, in the duration's own units with no conversion.
                            auto date = d.get_manufacturing_date();
                            // The error is moved out of the time-point Result into fail, which
                            // rebuilds it as a Result of the count type.
                            if (!date)
                                return qz_sdk_client::error::fail(std::move(date).error());
                            // The device's count came as an unsigned 64-bit number, so it is not
                            // negative.
                            return static_cast<std::uint64_t>(date->time_since_epoch().count());
                        });
}

qz_status_t qz_device_identify(qz_device_t device) {
    if (device == nullptr)
        return QZ_STATUS_INVALID_USAGE;
    return guarded([&]() -> qz_status_t { return status_of(device->device.identify()); });
}

qz_status_t qz_device_get_interfaces(qz_device_t device, qz_interface_list_t* interface_list) {
    if (device == nullptr || interface_list == nullptr)
        return QZ_STATUS_INVALID_USAGE;
    // The list is built in a unique_ptr and released only after every interface is moved in, so an
    // exception caught by guarded frees the partial list and leaves *interface_list unwritten.
    return guarded([&]() -> qz_status_t {
        auto interfaces = device->device.get_interfaces();
        if (!interfaces)
            return to_status(interfaces.error());
        auto list = std::make_unique<qz_interface_list_s>();
        list->elements.reserve(interfaces->size());
        // Each interface is moved out of the Result into its own heap record; the caller owns the
        // list and frees it with qz_interface_list_destroy.
        for (auto& interface : *interfaces) {
            list->elements.push_back(
                std::make_unique<qz_interface_s>(qz_interface_s{std::move(interface)}));
        }
        *interface_list = list.release();
        return QZ_STATUS_SUCCESS;
    });
}

qz_status_t qz_device_update_firmware_from_blob(qz_device_t device, const uint8_t* data,
                                                uint32_t data_size,
                                                const qz_firmware_update_callbacks_t* callbacks) {
    // A null data pointer is allowed only with data_size 0, which passes an empty span on;
    // callbacks are passed on without a check here.
    if (device == nullptr || (data == nullptr && data_size != 0))
        return QZ_STATUS_INVALID_USAGE;
    return guarded([&]() -> qz_status_t {
        return status_of(device->device.update_firmware_from_blob({data, data_size}, callbacks));
    });
}

qz_status_t qz_device_update_firmware_from_path(qz_device_t device, const char* firmware_path,
                                                const qz_firmware_update_callbacks_t* callbacks) {
    if (device == nullptr || firmware_path == nullptr)
        return QZ_STATUS_INVALID_USAGE;
    return guarded([&]() -> qz_status_t {
        // A file name is bytes: exactly the file the caller named is opened, whatever its
        // encoding (a name made into text could name another file).
        return status_of(device->device.update_firmware_from_path(firmware_path, callbacks));
    });
}

}  // extern "C"
