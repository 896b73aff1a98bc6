/*
 * Converts Ethernet settings between the C record's bit masks and the typed EthConfig. Two
 * constant tables pair each C bit with a link or auxiliary mode: to_c_config ORs the bit of every
 * listed mode, and from_c_config walks the tables and lists every mode whose bit is set, in table
 * order. Auxiliary modes do not round-trip: all four aux bits are read, but only QZ_ETH_AUX_MODE_0
 * and QZ_ETH_AUX_MODE_2 are ever written.
 */
#include "eth_config.h"

#include <array>
#include <utility>

namespace qz_sdk_client_cffi {

using qz_protocol::typed::EthAuxMode;
using qz_protocol::typed::EthConfig;
using qz_protocol::typed::EthLinkMode;

namespace {

constexpr std::array<std::pair<std::uint32_t, EthLinkMode>, 6> kModeBits{{
    {QZ_ETH_MODE_SPEED1_HALF, EthLinkMode::Speed1Half},
    {QZ_ETH_MODE_SPEED1_FULL, EthLinkMode::Speed1Full},
    {QZ_ETH_MODE_SPEED2_HALF, EthLinkMode::Speed2Half},
    {QZ_ETH_MODE_SPEED2_FULL, EthLinkMode::Speed2Full},
    {QZ_ETH_MODE_SPEED3_HALF, EthLinkMode::Speed3Half},
    {QZ_ETH_MODE_SPEED3_FULL, EthLinkMode::Speed3Full},
}};

constexpr std::array<std::pair<std::uint32_t, EthAuxMode>, 4> kAuxBits{{
    {QZ_ETH_AUX_MODE_0, EthAuxMode::Primary},
    {QZ_ETH_AUX_MODE_1, EthAuxMode::PrimaryAlt},
    {QZ_ETH_AUX_MODE_2, EthAuxMode::Secondary},
    {QZ_ETH_AUX_MODE_3, EthAuxMode::SecondaryAlt},
}};

std::uint32_t c_aux_bit(EthAuxMode mode) noexcept {
    // PrimaryAlt folds into QZ_ETH_AUX_MODE_0 and every other mode into QZ_ETH_AUX_MODE_2, so a C
    // record with QZ_ETH_AUX_MODE_1 reads back with QZ_ETH_AUX_MODE_0.
    return mode == EthAuxMode::Primary || mode == EthAuxMode::PrimaryAlt ? QZ_ETH_AUX_MODE_0
                                                                         : QZ_ETH_AUX_MODE_2;
}

}  // namespace

std::uint32_t c_mode_bit(EthLinkMode mode) noexcept {
    for (const auto& [bit, link_mode] : kModeBits) {
        if (link_mode == mode)
            return bit;
    }
    return 0;
}

qz_eth_config_t to_c_config(const EthConfig& config) noexcept {
    qz_eth_config_t result{0, 0, config.option_flag ? 1u : 0u};
    for (const EthLinkMode mode : config.link_modes)
        result.modes |= c_mode_bit(mode);
    for (const EthAuxMode mode : config.aux_modes)
        result.aux_modes |= c_aux_bit(mode);
    return result;
}

EthConfig from_c_config(const qz_eth_config_t& config) {
    EthConfig result;
    for (const auto& [bit, mode] : kModeBits) {
        if ((config.modes & bit) != 0)
            result.link_modes.push_back(mode);
    }
    for (const auto& [bit, mode] : kAuxBits) {
        if ((config.aux_modes & bit) != 0)
            result.aux_modes.push_back(mode);
    }
    // Only the low byte counts: 0x100 reads as false, 0x101 as true.
    result.option_flag = (config.option_flag & 0xFF) != 0;
    return result;
}

}  // namespace qz_sdk_client_cffi
