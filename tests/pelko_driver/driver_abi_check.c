/* Compiles the driver interface header as C, as a kernel module's build would. */
#include "pelko_driver/driver_abi.h"

int pelko_driver_abi_trpdata_size(void) {
    return (int)sizeof(struct pelko_trpdata);
}
