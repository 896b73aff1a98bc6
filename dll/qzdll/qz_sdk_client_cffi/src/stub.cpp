// Temporary: every export present, operations not yet wired to the client.
#include "qz_api.h"

extern "C" {
// Writes all three parts from the API header macros, so version queries answer normally.
void qz_get_api_version(uint32_t* major, uint32_t* minor, uint32_t* patch) {
    *major = QZ_API_VERSION_MAJOR;
    *minor = QZ_API_VERSION_MINOR;
    *patch = QZ_API_VERSION_PATCH;
}
// Both formatters report QZ_STATUS_NOT_IMPLEMENTED and never write the buffer, whatever its size.
qz_status_t qz_format_ean(uint64_t, char*, uint32_t) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_format_serial_number(uint64_t, char*, uint32_t) { return QZ_STATUS_NOT_IMPLEMENTED; }
// The client handle is always null, so a caller that checks it stops before reaching any other
// export.
qz_client_t qz_client_create(void) { return nullptr; }
// Every destroy export ignores its argument and frees nothing.
void qz_client_destroy(qz_client_t) {}
// Neither scan writes *device_list, so its value after the call is whatever the caller left there.
qz_status_t qz_client_scan_for_devices(qz_client_t, qz_device_list_t*) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_client_scan_for_devices_with_timeout(qz_client_t, qz_device_list_t*, uint32_t) { return QZ_STATUS_NOT_IMPLEMENTED; }
void qz_device_list_destroy(qz_device_list_t) {}
// Lookups and iterator steps return null, the same signal C callers read as no match or the end of
// a list.
qz_device_t qz_device_list_find_by_index(uint32_t, qz_device_list_t) { return nullptr; }
qz_device_t qz_device_list_find_by_info(const uint64_t*, uint64_t, qz_device_list_t) { return nullptr; }
qz_device_iterator_t qz_device_iterator_create(qz_device_list_t) { return nullptr; }
qz_device_t qz_device_iterator_next(qz_device_iterator_t) { return nullptr; }
void qz_device_iterator_destroy(qz_device_iterator_t) {}
// Each device operation returns QZ_STATUS_NOT_IMPLEMENTED without touching its buffer or output
// pointer.
qz_status_t qz_device_get_name(qz_device_t, char*, uint32_t) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_device_get_nickname(qz_device_t, char*, uint32_t) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_device_set_nickname(qz_device_t, const char*) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_device_get_ean(qz_device_t, uint64_t*) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_device_get_serial_number(qz_device_t, uint64_t*) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_device_get_firmware_ean(qz_device_t, uint64_t*) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_device_get_feature_ean(qz_device_t, uint64_t*) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_device_get_firmware_version(qz_device_t, char*, uint32_t) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_device_get_bootloader_version(qz_device_t, char*, uint32_t) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_device_get_pcb_revision(qz_device_t, char*, uint32_t) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_device_get_manufacturing_date(qz_device_t, uint64_t*) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_device_identify(qz_device_t) { return QZ_STATUS_NOT_IMPLEMENTED; }
// No interface list is ever produced, so the interface handles below can only be null.
qz_status_t qz_device_get_interfaces(qz_device_t, qz_interface_list_t*) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_device_update_firmware_from_blob(qz_device_t, const uint8_t*, uint32_t, const qz_firmware_update_callbacks_t*) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_device_update_firmware_from_path(qz_device_t, const char*, const qz_firmware_update_callbacks_t*) { return QZ_STATUS_NOT_IMPLEMENTED; }
void qz_interface_list_destroy(qz_interface_list_t) {}
qz_interface_iterator_t qz_interface_iterator_create(qz_interface_list_t) { return nullptr; }
qz_interface_t qz_interface_iterator_next(qz_interface_iterator_t) { return nullptr; }
void qz_interface_iterator_destroy(qz_interface_iterator_t) {}
// Interface operations return QZ_STATUS_NOT_IMPLEMENTED and leave status and config records as the
// caller filled them.
qz_status_t qz_interface_get_nickname(qz_interface_t, char*, uint32_t) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_interface_set_nickname(qz_interface_t, const char*) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_interface_get_status(qz_interface_t, qz_interface_status_t*) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_interface_eth_get_config(qz_interface_t, qz_eth_config_t*) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_interface_eth_get_supported_configs(qz_interface_t, qz_eth_config_t*) { return QZ_STATUS_NOT_IMPLEMENTED; }
// The config is taken by value and ignored.
qz_status_t qz_interface_eth_set_config(qz_interface_t, qz_eth_config_t) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_interface_get_tc10_state(qz_interface_t, uint32_t*) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_interface_send_tc10_command(qz_interface_t, qz_tc10_command_t) { return QZ_STATUS_NOT_IMPLEMENTED; }
qz_status_t qz_interface_identify(qz_interface_t) { return QZ_STATUS_NOT_IMPLEMENTED; }
}
