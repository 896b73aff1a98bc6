// EANs and serial numbers as people type and read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qzctl::product_numbers {

// Text of the library's formatting functions ("73-31453-00001-7", "0001234").
std::string format_ean(uint64_t ean);
std::string format_serial(uint64_t serial_number);

// Reads an EAN in the form the library prints ("73-31453-00001-7", groups of 2, 5, 5 and 1
// nibbles; the first group may be up to 3 nibbles, the last a decimal value 0-15) or as a run of
// up to 16 digits, one per nibble ("7331453000017"). Hexadecimal letters stand for nibbles above
// 9 in either form, as the library prints them. Nullopt for anything else.
std::optional<uint64_t> parse_ean(std::string_view text);

// Reads a serial number in decimal (leading zeros allowed, as printed). Nullopt otherwise.
std::optional<uint64_t> parse_serial(std::string_view text);

}  // namespace qzctl::product_numbers
