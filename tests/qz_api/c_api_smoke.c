/* A C99 program using the public header and libqz_api.so: lists every device the scan finds
 * (the test points the scan at simulated devices) with its identity and interfaces. Exits 0
 * when at least one device was listed and every call succeeded. */
#include "qz_api.h"

#include <inttypes.h>
#include <stdio.h>

/* Counts the calls that did not return QZ_STATUS_SUCCESS. The listing goes on after a failure, but
   any non-zero count turns the exit code at the end into 1. */
static int failures = 0;

/* Prints the label with the numeric status and records the failure instead of stopping, so later
   devices and interfaces are still listed and reported. */
static void check(qz_status_t status, const char* what) {
    if (status != QZ_STATUS_SUCCESS) {
        printf("%s failed with %" PRId32 "\n", what, status);
        ++failures;
    }
}

int main(void) {
    uint32_t major, minor, patch;
    qz_get_api_version(&major, &minor, &patch);
    printf("qz_api %" PRIu32 ".%" PRIu32 ".%" PRIu32 "\n", major, minor, patch);

    qz_client_t client = qz_client_create();
    qz_device_list_t devices = NULL;
    /* Scans with a time-out of 0. If the scan leaves the list NULL there is nothing to iterate or
       destroy, so the program exits with 1 at once. */
    check(qz_client_scan_for_devices_with_timeout(client, &devices, 0), "scan");
    if (devices == NULL)
        return 1;

    int listed = 0;
    qz_device_iterator_t iterator = qz_device_iterator_create(devices);
    qz_device_t device;
    while ((device = qz_device_iterator_next(iterator)) != NULL) {
        /* The size of each buffer is passed to its call as the limit, so a text that does not fit
           is reported through check rather than written past the end. */
        char name[128], version[128], ean_text[19], serial_text[21];
        uint64_t ean = 0, serial = 0;
        check(qz_device_get_name(device, name, sizeof name), "name");
        check(qz_device_get_firmware_version(device, version, sizeof version), "firmware version");
        check(qz_device_get_ean(device, &ean), "ean");
        check(qz_device_get_serial_number(device, &serial), "serial number");
        check(qz_format_ean(ean, ean_text, sizeof ean_text), "format ean");
        check(qz_format_serial_number(serial, serial_text, sizeof serial_text),
              "format serial number");
        printf("device %s firmware %s ean %s serial %s\n", name, version, ean_text, serial_text);

        qz_interface_list_t interfaces = NULL;
        check(qz_device_get_interfaces(device, &interfaces), "interfaces");
        qz_interface_iterator_t each = qz_interface_iterator_create(interfaces);
        qz_interface_t interface;
        while ((interface = qz_interface_iterator_next(each)) != NULL) {
            /* The struct's own size and QZ_INTERFACE_STATUS_VERSION go in the first two fields
               before the call, and the remaining fields start at zero. */
            qz_interface_status_t status = {
                sizeof(qz_interface_status_t), QZ_INTERFACE_STATUS_VERSION, 0, 0, 0, 0};
            qz_eth_config_t config;
            check(qz_interface_get_status(interface, &status), "interface status");
            check(qz_interface_eth_get_config(interface, &config), "eth config");
            printf("  interface type %" PRIu32 " mode 0x%02" PRIx32 " link %" PRIu32
                   " modes 0x%02" PRIx32 "\n",
                   status.interface_type, status.eth_mode, status.link_state, config.modes);
        }
        /* The interface iterator is destroyed before the list it walks, in the same order as the
           device iterator and device list below. */
        qz_interface_iterator_destroy(each);
        qz_interface_list_destroy(interfaces);
        ++listed;
    }
    qz_device_iterator_destroy(iterator);
    qz_device_list_destroy(devices);
    qz_client_destroy(client);
    /* Exits with 0 only when at least one device was printed and no check failed. An empty scan
       therefore fails even if every call succeeded. */
    return listed > 0 && failures == 0 ? 0 : 1;
}
