// A stand-in network device library for tests of the wizard's binding. It "finds" two devices:
// the first answers every query, the second fails every query that can fail. The scan status
// comes from FAKE_QZ_SCAN_STATUS (default 0). Built once with every export the wizard uses and
// once without qz_device_identify (FAKE_QZ_WITHOUT_IDENTIFY).

#include <qz_api.h>

#include <cstdlib>
#include <cstring>

// These give the library's opaque handle types a body; the handles passed to and from the wizard's
// binding point at them.
struct qz_client_s {
    int unused;
};
struct qz_device_s {
    int index;
};
struct qz_device_list_s {
    // Every list holds exactly two devices, with indices 0 and 1.
    qz_device_s devices[2];
};
struct qz_device_iterator_s {
    // next is the index that the next qz_device_iterator_next call hands out.
    qz_device_list_s* list;
    int next;
};

namespace {
// Counts of releases and identify calls. Creation is counted only for clients, so a test can
// compare clients_created with clients_destroyed.
struct Counters {
    int clients_created;
    int clients_destroyed;
    int lists_destroyed;
    int iterators_destroyed;
    int identified;
};
Counters counters;
}  // namespace

extern "C" {

// Exported accessor that returns the single static Counters, so a test that loads this library can
// read them.
QZ_API Counters* fake_qz_counters() {
    return &counters;
}

QZ_API qz_client_t qz_client_create(void) {
    ++counters.clients_created;
    return new qz_client_s{};
}
QZ_API void qz_client_destroy(qz_client_t client) {
    ++counters.clients_destroyed;
    delete client;
}
// Any nonzero FAKE_QZ_SCAN_STATUS is returned as the status and *list is left unwritten. If it is
// unset, 0 or not numeric (atoi gives 0), the scan succeeds with a new two-device list.
QZ_API qz_status_t qz_client_scan_for_devices_with_timeout(qz_client_t, qz_device_list_t* list,
                                                           uint32_t) {
    const char* status = std::getenv("FAKE_QZ_SCAN_STATUS");
    if (status != nullptr && std::atoi(status) != 0)
        return std::atoi(status);
    *list = new qz_device_list_s{{{0}, {1}}};
    return QZ_STATUS_SUCCESS;
}
QZ_API void qz_device_list_destroy(qz_device_list_t list) {
    ++counters.lists_destroyed;
    delete list;
}
QZ_API qz_device_iterator_t qz_device_iterator_create(qz_device_list_t list) {
    return new qz_device_iterator_s{list, 0};
}
QZ_API void qz_device_iterator_destroy(qz_device_iterator_t iterator) {
    ++counters.iterators_destroyed;
    delete iterator;
}
QZ_API qz_device_t qz_device_iterator_next(qz_device_iterator_t iterator) {
    // A null list or a third call ends the iteration with nullptr.
    if (iterator->list == nullptr || iterator->next >= 2)
        return nullptr;
    return &iterator->list->devices[iterator->next++];
}
QZ_API qz_status_t qz_device_get_name(qz_device_t device, char* buffer, uint32_t size) {
    if (device->index != 0)
        return QZ_STATUS_OPERATION_FAILED;
    // 8 bytes fit the seven characters of "Gateway" plus its terminator; anything smaller gets
    // BUFFER_TOO_SMALL.
    if (size < 8)
        return QZ_STATUS_BUFFER_TOO_SMALL;
    std::strcpy(buffer, "Gateway");
    return QZ_STATUS_SUCCESS;
}
QZ_API qz_status_t qz_device_get_firmware_version(qz_device_t device, char* buffer, uint32_t size) {
    // The second device answers NOT_IMPLEMENTED here, not OPERATION_FAILED as its other queries
    // do.
    if (device->index != 0)
        return QZ_STATUS_NOT_IMPLEMENTED;
    // 6 bytes fit "3.1.4" plus its terminator.
    if (size < 6)
        return QZ_STATUS_BUFFER_TOO_SMALL;
    std::strcpy(buffer, "3.1.4");
    return QZ_STATUS_SUCCESS;
}
QZ_API qz_status_t qz_device_get_ean(qz_device_t device, uint64_t* ean) {
    if (device->index != 0)
        return QZ_STATUS_OPERATION_FAILED;
    *ean = 0x7331453000017ULL;
    return QZ_STATUS_SUCCESS;
}
QZ_API qz_status_t qz_device_get_firmware_ean(qz_device_t device, uint64_t* ean) {
    if (device->index != 0)
        return QZ_STATUS_OPERATION_FAILED;
    *ean = 0xABCDEF0123ULL;
    return QZ_STATUS_SUCCESS;
}
// The value written is the largest uint64_t, 2^64 − 1.
QZ_API qz_status_t qz_device_get_serial_number(qz_device_t device, uint64_t* serial) {
    if (device->index != 0)
        return QZ_STATUS_OPERATION_FAILED;
    *serial = 18446744073709551615ULL;
    return QZ_STATUS_SUCCESS;
}
#ifndef FAKE_QZ_WITHOUT_IDENTIFY
// Counts every call, including the refused one for the second device.
QZ_API qz_status_t qz_device_identify(qz_device_t device) {
    ++counters.identified;
    return device->index == 0 ? QZ_STATUS_SUCCESS : QZ_STATUS_OPERATION_NOT_PERMITTED;
}
#endif
// The total size reported to update_starting is the path's length. The finished callback reports a
// corrupt image, yet the return status is success, so the two outcomes disagree.
QZ_API qz_status_t qz_device_update_firmware_from_path(
    qz_device_t, const char* path, const qz_firmware_update_callbacks_t* callbacks) {
    if (callbacks != nullptr && callbacks->update_starting != nullptr) {
        callbacks->update_starting(callbacks->user_data, static_cast<uint32_t>(std::strlen(path)));
    }
    if (callbacks != nullptr && callbacks->update_finished != nullptr) {
        callbacks->update_finished(callbacks->user_data,
                                   QZ_FIRMWARE_UPDATE_RESULT_FIRMWARE_CORRUPT);
    }
    return QZ_STATUS_SUCCESS;
}

}  // extern "C"
