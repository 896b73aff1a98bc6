// Between the C records of Ethernet settings and the client's typed settings.
#pragma once

#include "qz_api.h"
#include "typed/ethernet.h"

#include <cstdint>

namespace qz_sdk_client_cffi {

// modes: one C bit per link mode; aux_modes: 0x1 for the primary, 0x4 for the secondary
// auxiliary setting; option_flag 0 or 1.
qz_eth_config_t to_c_config(const qz_protocol::typed::EthConfig& config) noexcept;
// Every set C mode bit gives its link mode (mixed duplexes are passed on; the device decides),
// aux bits 0x1/0x2 the primary and 0x4/0x8 the secondary setting, the option flag is read from
// the slot's lowest 8 bits. Other bits are ignored.
qz_protocol::typed::EthConfig from_c_config(const qz_eth_config_t& config);

// The C mode bit of one link mode.
std::uint32_t c_mode_bit(qz_protocol::typed::EthLinkMode mode) noexcept;

}  // namespace qz_sdk_client_cffi
