/* Built by driver_abi_test.sh in each way a driver or a program builds the driver interface
 * header (C99, C11, C++, kernel mode, 32-bit): the header's own checks of every structure's size
 * and every field's offset must hold in each. */
#include "pelko_driver/driver_abi.h"

/* Every structure is named once, so that a way of building in which one does not parse stops
 * here as well. */
unsigned pelko_driver_abi_total_size(void);
unsigned pelko_driver_abi_total_size(void) {
    return (unsigned)(sizeof(struct pelko_card_info) + sizeof(struct pelko_card_info2) +
                      sizeof(struct pelko_device_ean) + sizeof(struct pelko_probe_remote) +
                      sizeof(struct pelko_trpdata) + sizeof(struct pelko_trp_start) +
                      sizeof(struct pelko_trp_addressed) + sizeof(struct pelko_trp_chunk));
}
