/* Prints each request code of the driver interface header as the kernel's _IOC scheme
 * (<asm-generic/ioctl.h>) decodes it, one line per code:
 *   NAME 0xCODE _IOC(DIRECTION, 0xTYPE, 0xNR, SIZE)
 * driver_abi_test.sh checks that the header's table says the same. */
#include <linux/ioctl.h>
#include <stdio.h>

#include "pelko_driver/driver_abi.h"

static const char* direction_name(unsigned code) {
    switch (_IOC_DIR(code)) {
        case _IOC_NONE:
            return "_IOC_NONE";
        case _IOC_READ:
            return "_IOC_READ";
        case _IOC_WRITE:
            return "_IOC_WRITE";
        default:
            return "_IOC_READ|_IOC_WRITE";
    }
}

static void print_decoding(const char* name, unsigned code) {
    printf("%s 0x%08x _IOC(%s, 0x%02x, 0x%02x, %u)\n", name, code, direction_name(code),
           _IOC_TYPE(code), _IOC_NR(code), _IOC_SIZE(code));
}

int main(void) {
    print_decoding("PELKO_IOCTL_GET_CARD_INFO", PELKO_IOCTL_GET_CARD_INFO);
    print_decoding("PELKO_IOCTL_GET_CARD_INFO2", PELKO_IOCTL_GET_CARD_INFO2);
    print_decoding("PELKO_IOCTL_GET_DEVICE_EAN", PELKO_IOCTL_GET_DEVICE_EAN);
    print_decoding("PELKO_IOCTL_PROBE_REMOTE", PELKO_IOCTL_PROBE_REMOTE);
    print_decoding("PELKO_IOCTL_TRPDATA", PELKO_IOCTL_TRPDATA);
    return 0;
}
