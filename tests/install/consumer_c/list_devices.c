/* An application of the installed SDK, in C99: lists the network devices a scan finds, one
 * line each: "<name> <firmware version> <serial number> <EAN>". Exits 0 when at least one device
 * answered, 1 otherwise. Built through pkg-config (Makefile). */
#include <qz_api.h>
#include <stdio.h>

int main(void) {
    uint32_t major = 0, minor = 0, patch = 0;
    qz_get_api_version(&major, &minor, &patch);
    printf("qz_api %u.%u.%u\n", (unsigned)major, (unsigned)minor, (unsigned)patch);

    qz_client_t client = qz_client_create();
    if (client == NULL)
        return 1;
    qz_device_list_t list = NULL;
    int found = 0;
    if (qz_client_scan_for_devices_with_timeout(client, &list, 1000) == 0 && list != NULL) {
        qz_device_iterator_t it = qz_device_iterator_create(list);
        qz_device_t device;
        while (it != NULL && (device = qz_device_iterator_next(it)) != NULL) {
            char name[256] = "", version[64] = "", serial[32] = "", ean_text[32] = "";
            uint64_t serial_number = 0, ean = 0;
            if (qz_device_get_name(device, name, sizeof name) != 0 ||
                qz_device_get_firmware_version(device, version, sizeof version) != 0 ||
                qz_device_get_serial_number(device, &serial_number) != 0 ||
                qz_device_get_ean(device, &ean) != 0 ||
                qz_format_serial_number(serial_number, serial, sizeof serial) != 0 ||
                qz_format_ean(ean, ean_text, sizeof ean_text) != 0)
                continue;
            printf("%s %s %s %s\n", name, version, serial, ean_text);
            ++found;
        }
        if (it != NULL)
            qz_device_iterator_destroy(it);
        qz_device_list_destroy(list);
    }
    qz_client_destroy(client);
    return found > 0 ? 0 : 1;
}
