#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::ini_profile {

// The contents of one profile file.
//
// Format: "[section]" lines open a section; "key=value" lines belong to the last section opened.
// Section and key names compare without regard to ASCII case. Blanks around names and values are
// dropped, and a value enclosed in matching double or single quotation marks loses them. Lines
// starting with ';' or '#', blank lines and lines without '=' are ignored. When a key appears
// twice in a section the first value counts; a section named twice is read as one. Lines may be
// of any length, ends of line may be "\n" or "\r\n", and a leading UTF-8 byte order mark is
// skipped.
class Profile {
public:
    Profile() = default;

    static Profile parse(std::string_view text);
    // Reads a file; a file that is missing or unreadable, not a regular file or larger than 1 MiB
    // reads as an empty profile, and `problem` (when given) receives why, as the file's name
    // would be followed: "is not a regular file". It is emptied when the file was read.
    static Profile load(const std::string& path, std::string* problem = nullptr);

    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    // The value, or `fallback` when the key is missing.
    std::string get_string(std::string_view section, std::string_view key,
                           std::string_view fallback = {}) const;
    // The value read as a number (see parse_uint), or `fallback` when the key is missing or empty.
    std::uint32_t get_uint(std::string_view section, std::string_view key,
                           std::uint32_t fallback = 0) const;

    bool has_section(std::string_view section) const;
    // Section names as first written, in file order.
    std::vector<std::string> sections() const;
    // Key names of a section as first written, in file order.
    std::vector<std::string> keys(std::string_view section) const;

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
        std::unordered_map<std::string, std::size_t> by_key;  // lower-case key -> entry index
    };

    Section* find_or_add(std::string_view name);
    const Section* find(std::string_view name) const;

    std::vector<Section> sections_;
    std::unordered_map<std::string, std::size_t> by_name_;  // lower-case name -> section index
};

// Reads a profile number as a 32-bit unsigned value: blanks first, an optional sign, then decimal
// digits or "0x"/"0X" and hexadecimal digits; reading stops at the first other character. Values
// wrap modulo 2^32 (so "-1" reads as 0xffffffff); text without digits reads as 0.
std::uint32_t parse_uint(std::string_view text);

// As parse_uint, but nothing when the digits read stand for a number beyond 32 bits, where
// parse_uint would wrap.
std::optional<std::uint32_t> parse_uint_in_range(std::string_view text);

}  // namespace platform::ini_profile
