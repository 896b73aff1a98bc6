/*
 * Converts Ethernet mode and auxiliary mode bit masks to text and back through two constant tables
 * that pair each bit with a name. bits_text prints the set bits in table order and appends any
 * bits outside the table as one hex number. parse_bits accepts "none", a decimal or 0x number, or
 * a comma list of names. The public functions only choose kModes or kAux, so a row added to a
 * table extends printing, parsing and the help text together.
 */
#include "eth_modes.h"

#include "qz_api.h"

#include <array>
#include <charconv>
#include <span>

namespace qzctl::eth_modes {

namespace {

struct NamedBit {
    uint32_t bit;
    std::string_view name;
};

constexpr std::array kModes{
    NamedBit{QZ_ETH_MODE_SPEED1_HALF, "speed1-half"},
    NamedBit{QZ_ETH_MODE_SPEED1_FULL, "speed1-full"},
    NamedBit{QZ_ETH_MODE_SPEED2_HALF, "speed2-half"},
    NamedBit{QZ_ETH_MODE_SPEED2_FULL, "speed2-full"},
    NamedBit{QZ_ETH_MODE_SPEED3_HALF, "speed3-half"},
    NamedBit{QZ_ETH_MODE_SPEED3_FULL, "speed3-full"},
};

constexpr std::array kAux{
    NamedBit{QZ_ETH_AUX_MODE_0, "aux0"},
    NamedBit{QZ_ETH_AUX_MODE_1, "aux1"},
    NamedBit{QZ_ETH_AUX_MODE_2, "aux2"},
    NamedBit{QZ_ETH_AUX_MODE_3, "aux3"},
};

// The OR of every named bit, used to find the bits of a mask that no name covers.
uint32_t all_bits(std::span<const NamedBit> names) {
    uint32_t bits = 0;
    for (const auto& named : names)
        bits |= named.bit;
    return bits;
}

// Lowercase hex without leading zeros, so 0 gives "0x0". Sixteen bytes hold any 32-bit value,
// which needs at most eight digits.
std::string hex(uint32_t value) {
    char buffer[16] = {};
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    return "0x" + std::string(buffer, result.ptr);
}

// QZ_ETH_AUX_MODE_0 | QZ_ETH_AUX_MODE_2 gives "aux0,aux2"; bits outside the table follow the names
// as a single hex number.
std::string bits_text(uint32_t bits, std::span<const NamedBit> names) {
    if (bits == 0)
        return "none";
    std::string text;
    for (const auto& named : names) {
        if ((bits & named.bit) == 0)
            continue;
        if (!text.empty())
            text += ',';
        text += named.name;
    }
    if (const uint32_t unnamed = bits & ~all_bits(names); unnamed != 0) {
        if (!text.empty())
            text += ',';
        text += hex(unnamed);
    }
    return text;
}

// "0x" or "0X" selects base 16. Bare "0x", a sign, trailing characters or a value beyond uint32_t
// all give nullopt, because from_chars must consume every character without error.
std::optional<uint32_t> parse_number(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    uint32_t value = 0;
    if (text.empty())
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<uint32_t> parse_bits(std::string_view text, std::span<const NamedBit> names) {
    if (text == "none")
        return 0u;
    // A leading digit selects the number form, "0x..." included. The number may hold only named
    // bits, so "0" parses to 0 but any unnamed bit fails.
    if (!text.empty() && text.front() >= '0' && text.front() <= '9') {
        const auto value = parse_number(text);
        if (!value || (*value & ~all_bits(names)) != 0)
            return std::nullopt;
        return value;
    }
    uint32_t bits = 0;
    // Splits at commas, and each item must equal a name exactly. An empty item from "", a trailing
    // comma or ",," therefore fails, while a repeated name only ORs in the same bit again.
    while (true) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        bool known = false;
        for (const auto& named : names) {
            if (item == named.name) {
                bits |= named.bit;
                known = true;
            }
        }
        if (!known)
            return std::nullopt;
        if (comma == std::string_view::npos)
            return bits;
        text.remove_prefix(comma + 1);
    }
}

// Each name is followed by its bit in hex, and the entries are joined by ", ".
std::string names_text(std::span<const NamedBit> names) {
    std::string text;
    for (const auto& named : names) {
        if (!text.empty())
            text += ", ";
        text += std::string(named.name) + " (" + hex(named.bit) + ")";
    }
    return text;
}

}  // namespace

std::string modes_text(uint32_t modes) {
    return bits_text(modes, kModes);
}
std::string aux_text(uint32_t aux_modes) {
    return bits_text(aux_modes, kAux);
}
// Goes through bits_text, so 0 prints "none" and a value with several bits prints a list just as
// modes_text does.
std::string mode_name(uint32_t mode_bit) {
    return bits_text(mode_bit, kModes);
}

std::optional<uint32_t> parse_modes(std::string_view text) {
    return parse_bits(text, kModes);
}
std::optional<uint32_t> parse_aux(std::string_view text) {
    return parse_bits(text, kAux);
}

std::string mode_names() {
    return names_text(kModes);
}
std::string aux_names() {
    return names_text(kAux);
}

}  // namespace qzctl::eth_modes
