// Ethernet settings of an interface and their conversions from and to the device's 16-bit
// Ethernet mode word:
//   0x0001 / 0x0002 / 0x0004  speed class 1 / 2 / 3
//   0x0040 / 0x0080           half / full duplex
//   0x0100 / 0x0200           auxiliary mode, secondary / primary setting
//   0x0400                    option flag
// Other bits are never set here and ignored when read.
#pragma once

#include <cstdint>
#include <vector>

#include "typed/protocol_error.h"
#include "v1/client_protocol.h"

namespace qz_protocol::typed {

namespace mode_bits {
inline constexpr std::uint16_t kSpeedClass1 = 0x0001;
inline constexpr std::uint16_t kSpeedClass2 = 0x0002;
inline constexpr std::uint16_t kSpeedClass3 = 0x0004;
inline constexpr std::uint16_t kHalfDuplex = 0x0040;
inline constexpr std::uint16_t kFullDuplex = 0x0080;
inline constexpr std::uint16_t kAuxSecondary = 0x0100;
inline constexpr std::uint16_t kAuxPrimary = 0x0200;
inline constexpr std::uint16_t kOptionFlag = 0x0400;
}  // namespace mode_bits

// A speed class with a duplex.
enum class EthLinkMode : std::uint8_t {
    Speed1Full = 0,
    Speed1Half = 1,
    Speed2Full = 2,
    Speed2Half = 3,
    Speed3Full = 4,
    Speed3Half = 5,
};

// The auxiliary two-valued setting: Primary and PrimaryAlt stand for mode word bit 0x0200,
// Secondary and SecondaryAlt for bit 0x0100. Read back, the bits give Primary and Secondary.
enum class EthAuxMode : std::uint8_t {
    Primary = 0,
    PrimaryAlt = 1,
    Secondary = 2,
    SecondaryAlt = 3,
};

// The link state byte of an interface status, handed on unchanged.
enum class EthLinkState : std::uint8_t {
    State0 = 0,
    State1 = 1,
};

struct EthConfig {
    std::vector<EthLinkMode> link_modes;
    std::vector<EthAuxMode> aux_modes;
    bool option_flag = false;
    bool operator==(const EthConfig&) const = default;
};

struct InterfaceStatus {
    bool is_type_t = false;  // QZ_INTERFACE_T; false means QZ_INTERFACE_T1
    EthLinkState link_state = EthLinkState::State0;
    EthAuxMode aux_mode = EthAuxMode::Secondary;  // Primary or Secondary
    EthLinkMode link_mode = EthLinkMode::Speed1Full;
    bool operator==(const InterfaceStatus&) const = default;
};

// The mode word of a configuration: the OR of every link mode's speed and duplex bits, 0x0200
// for Primary/PrimaryAlt, 0x0100 for Secondary/SecondaryAlt, 0x0400 for the option flag. Mixed
// duplexes set both duplex bits; the device decides.
std::uint16_t to_mode_word(const EthConfig& config) noexcept;

// The configuration a mode word describes. Both duplex bits fail with ConversionFailed
// "Unable to convert both full and half duplex at the same time". All link modes share the
// duplex (full if 0x0080, else half); the lists may be empty.
ProtocolResult<EthConfig> eth_config_from_mode_word(std::uint16_t mode_word);

// The single link mode of an interface status: the lowest set speed bit with the duplex.
// Fails like eth_config_from_mode_word, and with "Missing valid speed" without a speed bit.
ProtocolResult<EthLinkMode> link_mode_from_mode_word(std::uint16_t mode_word);

// Turns the fields of a GET_INTERFACE_STATUS response into a status record. Interface type 1
// fails with "Encountered unknown interface type _QZ_INTERFACE_RESERVED_1", a link state other
// than 0 and 1 with "Failed to convert qz_eth_link_state_t to EthLinkState".
ProtocolResult<InterfaceStatus> interface_status_from_fields(
    const v1::client_protocol::InterfaceStatusFields& fields);

}  // namespace qz_protocol::typed
