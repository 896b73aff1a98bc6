/*
 * Converts EANs and serial numbers between 64-bit values and text. Formatting goes through the
 * library's formatter functions. Parsing checks the shape of the text itself before handing each
 * digit run to std::from_chars.
 */
#include "product_numbers.h"

#include "qz_api.h"

#include <charconv>
#include <vector>

namespace qzctl::product_numbers {

namespace {

// When the library formatter reports failure, this falls back to plain decimal. Otherwise the
// zeroed buffer is read up to its first NUL.
std::string format_with(qz_status_t (*formatter)(uint64_t, char*, uint32_t), uint64_t value) {
    char buffer[32] = {};
    if (formatter(value, buffer, sizeof buffer) != QZ_STATUS_SUCCESS)
        return std::to_string(value);
    return buffer;
}

// Accepts the text only when from_chars consumes all of it without error. So an empty string,
// trailing characters and values beyond 64 bits all give nullopt.
std::optional<uint64_t> parse_unsigned(std::string_view text, int base) {
    uint64_t value = 0;
    if (text.empty())
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_hex(std::string_view text) {
    for (char c : text) {
        if (!is_hex_digit(c))
            return false;
    }
    return !text.empty();
}

// Always returns at least one part. Adjacent or trailing separators give empty parts: "1--2" gives
// "1", "" and "2".
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

}  // namespace

std::string format_ean(uint64_t ean) {
    return format_with(qz_format_ean, ean);
}

std::string format_serial(uint64_t serial_number) {
    return format_with(qz_format_serial_number, serial_number);
}

std::optional<uint64_t> parse_ean(std::string_view text) {
    // In the undashed form, at most 16 hex characters are allowed, one nibble each, so the value
    // always fits 64 bits.
    if (text.find('-') == std::string_view::npos) {
        if (text.size() > 16 || !all_hex(text))
            return std::nullopt;
        return parse_unsigned(text, 16);
    }
    const auto groups = split(text, '-');
    if (groups.size() != 4)
        return std::nullopt;
    const std::string_view a = groups[0];
    const std::string_view b = groups[1];
    const std::string_view c = groups[2];
    const std::string_view d = groups[3];
    if (a.empty() || a.size() > 3 || b.size() != 5 || c.size() != 5 || d.empty() || d.size() > 2)
        return std::nullopt;
    // The last group is not checked by all_hex: it is decimal, and parse_unsigned's
    // full-consumption check rejects anything else. The check below keeps it to 0-15, one nibble.
    if (!all_hex(a) || !all_hex(b) || !all_hex(c))
        return std::nullopt;
    const auto high = parse_unsigned(a, 16);
    const auto middle = parse_unsigned(b, 16);
    const auto low = parse_unsigned(c, 16);
    const auto check = parse_unsigned(d, 10);
    if (!high || !middle || !low || !check || *check > 15)
        return std::nullopt;
    // The groups of up to 3, 5 and 5 nibbles fill bits 44-55, 24-43 and 4-23, and the check value
    // fills bits 0-3. "73-31453-00001-7" gives 0x7331453000017, the same value as the undashed
    // "7331453000017".
    return (*high << 44) | (*middle << 24) | (*low << 4) | *check;
}

std::optional<uint64_t> parse_serial(std::string_view text) {
    return parse_unsigned(text, 10);
}

}  // namespace qzctl::product_numbers
