/*
 * Converts between the typed Ethernet settings and the device's 16-bit mode word. Encoding ORs a
 * fixed bit pair from kLinkModeBits for each link mode, then adds the auxiliary and option bits.
 * Decoding first rejects a word with both duplex bits set, then rebuilds link modes through
 * link_mode(), which relies on EthLinkMode numbering each speed class as a full/half pair.
 * interface_status_from_fields reuses link_mode_from_mode_word and adds checks on the interface
 * type and link state.
 */
#include "typed/ethernet.h"

#include <array>

namespace qz_protocol::typed {
namespace {

using namespace mode_bits;

// Shared by both mode-word decoders, so they report the same text.
constexpr const char* kBothDuplexes =
    "Unable to convert both full and half duplex at the same time";

// Mode word bits of each link mode, indexed by its value.
constexpr std::array<std::uint16_t, 6> kLinkModeBits = {
    kSpeedClass1 | kFullDuplex, kSpeedClass1 | kHalfDuplex, kSpeedClass2 | kFullDuplex,
    kSpeedClass2 | kHalfDuplex, kSpeedClass3 | kFullDuplex, kSpeedClass3 | kHalfDuplex,
};

// The link mode of speed class index 0-2 in the given duplex.
EthLinkMode link_mode(int speed_class, bool full_duplex) {
    // Depends on the enum order of EthLinkMode; for example, speed class 1 with half duplex gives
    // 1*2+1 = 3, which is Speed2Half.
    return static_cast<EthLinkMode>(speed_class * 2 + (full_duplex ? 0 : 1));
}

bool both_duplexes(std::uint16_t mode_word) {
    return (mode_word & kHalfDuplex) != 0 && (mode_word & kFullDuplex) != 0;
}

}  // namespace

std::uint16_t to_mode_word(const EthConfig& config) noexcept {
    std::uint16_t word = 0;
    for (const EthLinkMode mode : config.link_modes) {
        const auto index = static_cast<std::size_t>(mode);
        // An EthLinkMode cast from a byte above 5 adds no bits instead of reading past the table.
        if (index < kLinkModeBits.size()) {
            word |= kLinkModeBits[index];
        }
    }
    for (const EthAuxMode mode : config.aux_modes) {
        // There is no default branch, so an aux value outside the four enumerators adds no bit.
        switch (mode) {
            case EthAuxMode::Primary:
            case EthAuxMode::PrimaryAlt:
                word |= kAuxPrimary;
                break;
            case EthAuxMode::Secondary:
            case EthAuxMode::SecondaryAlt:
                word |= kAuxSecondary;
                break;
        }
    }
    if (config.option_flag) {
        word |= kOptionFlag;
    }
    return word;
}

ProtocolResult<EthConfig> eth_config_from_mode_word(std::uint16_t mode_word) {
    // Checked before anything is built, so a word with both duplex bits never yields a partial
    // config.
    if (both_duplexes(mode_word)) {
        return fail(ProtocolError::conversion_failed(kBothDuplexes));
    }
    // One duplex covers every link mode, and a word with neither duplex bit reads as half; for
    // example, 0x0003 gives Speed1Half and Speed2Half.
    const bool full = (mode_word & kFullDuplex) != 0;
    EthConfig config;
    constexpr std::array<std::uint16_t, 3> kSpeedBits = {kSpeedClass1, kSpeedClass2, kSpeedClass3};
    // Ascending loop, so link_modes comes out ordered by speed class, which matters for
    // EthConfig's defaulted ==.
    for (int speed_class = 0; speed_class < 3; ++speed_class) {
        if ((mode_word & kSpeedBits[speed_class]) != 0) {
            config.link_modes.push_back(link_mode(speed_class, full));
        }
    }
    if ((mode_word & kAuxPrimary) != 0) {
        config.aux_modes.push_back(EthAuxMode::Primary);
    }
    if ((mode_word & kAuxSecondary) != 0) {
        config.aux_modes.push_back(EthAuxMode::Secondary);
    }
    config.option_flag = (mode_word & kOptionFlag) != 0;
    return config;
}

ProtocolResult<EthLinkMode> link_mode_from_mode_word(std::uint16_t mode_word) {
    if (both_duplexes(mode_word)) {
        return fail(ProtocolError::conversion_failed(kBothDuplexes));
    }
    const bool full = (mode_word & kFullDuplex) != 0;
    // The lowest speed wins; for example, 0x0086 has bits 0x0002 and 0x0004 plus full duplex and
    // gives Speed2Full.
    if ((mode_word & kSpeedClass1) != 0)
        return link_mode(0, full);
    if ((mode_word & kSpeedClass2) != 0)
        return link_mode(1, full);
    if ((mode_word & kSpeedClass3) != 0)
        return link_mode(2, full);
    return fail(ProtocolError::conversion_failed("Missing valid speed"));
}

ProtocolResult<InterfaceStatus> interface_status_from_fields(
    const v1::client_protocol::InterfaceStatusFields& fields) {
    // Only type 1 is rejected; any other non-zero value, such as 2, becomes is_type_t true.
    if (fields.interface_type == 1) {
        return fail(ProtocolError::conversion_failed(
            "Encountered unknown interface type _QZ_INTERFACE_RESERVED_1"));
    }
    auto mode = link_mode_from_mode_word(fields.mode_word);
    if (!mode) {
        return fail(std::move(mode).error());
    }
    // Runs after the mode check, so a bad mode word is reported even when the link state is bad
    // too.
    if (fields.link_state > 1) {
        return fail(ProtocolError::conversion_failed(
            "Failed to convert qz_eth_link_state_t to EthLinkState"));
    }
    InterfaceStatus status;
    status.is_type_t = fields.interface_type != 0;
    status.link_state = static_cast<EthLinkState>(fields.link_state);
    // Secondary is chosen whenever bit 0x0200 is clear, including when neither aux bit is set.
    status.aux_mode =
        (fields.mode_word & kAuxPrimary) != 0 ? EthAuxMode::Primary : EthAuxMode::Secondary;
    status.link_mode = *mode;
    return status;
}

}  // namespace qz_protocol::typed
