/*
 * Both public parsers share read_number, which accepts blanks, a sign and decimal or "0x"
 * hexadecimal digits. It wraps modulo 2^32 and flags any digit that overflows. parse_uint ignores
 * that flag, and parse_uint_in_range turns it into an empty result.
 */
#include "ini_profile/profile.h"

#include <cstdint>

namespace platform::ini_profile {

namespace {

// Reads as described for parse_uint; `fits` turns false when a digit carries the value beyond
// 32 bits.
std::uint32_t read_number(std::string_view text, bool& fits) {
    fits = true;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint32_t value = 0;
    // A bare "0x" with nothing after it runs no digits and reads as 0.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        for (i += 2; i < text.size(); ++i) {
            char c = text[i];
            std::uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<std::uint32_t>(c - 'A' + 10);
            else
                break;
            // value*16+digit exceeds UINT32_MAX exactly when value > (UINT32_MAX-digit)/16. With
            // "0x100000000", the value after eight digits is 0x10000000, which exceeds 0x0FFFFFFF,
            // so fits turns false and the value wraps to 0.
            if (value > (UINT32_MAX - digit) / 16u)
                fits = false;
            value = value * 16u + digit;
        }
    } else {
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            const auto digit = static_cast<std::uint32_t>(text[i] - '0');
            // Take "4294967296": before the last digit the value is 429496729, which exceeds
            // (4294967295-6)/10 = 429496728, so fits turns false and the result wraps to 0.
            if (value > (UINT32_MAX - digit) / 10u)
                fits = false;
            value = value * 10u + digit;
        }
    }
    // Negation is done in unsigned arithmetic: "-1" gives 0xffffffff, and "-0" stays 0. fits
    // judges the digits only, so "-1" still counts as in range.
    return negative ? 0u - value : value;
}

}  // namespace

std::uint32_t parse_uint(std::string_view text) {
    bool fits = true;
    return read_number(text, fits);
}

std::optional<std::uint32_t> parse_uint_in_range(std::string_view text) {
    bool fits = true;
    const std::uint32_t value = read_number(text, fits);
    if (!fits)
        return std::nullopt;
    return value;
}

}  // namespace platform::ini_profile
