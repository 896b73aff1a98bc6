/*
 * Parses INI-style text into ordered sections of key/value entries and answers lookups that ignore
 * ASCII case. parse splits the text into lines, selects the current section through find_or_add
 * and records each entry. load reads a bounded regular file through input_file and passes its
 * bytes to parse. Sections and entries are kept in vectors in order of first appearance, with maps
 * from each lowercased name to its index, so lookups ignore case while sections() and keys() keep
 * the first spelling and order.
 */
#include "ini_profile/profile.h"

#include <cstdint>

#include "input_file/input_file.h"

namespace platform::ini_profile {
namespace {

// Index and settings files are a few kilobytes; anything beyond this is not one.
constexpr std::uint64_t kMaxFileBytes = 1ull << 20;

// Folds ASCII letters only; every other byte, UTF-8 sequences included, passes through unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Newline is not listed because parse splits on '\n' first; the '\r' left at the end of a CRLF
// line is trimmed with the other blanks.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Strips one pair of matching quotes: "a b" gives a b, while 'x" and a lone quote stay as they
// are.
std::string_view unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

// A repeated header maps to the first section, which keeps its first spelling: [Net] then [NET]
// make one section named Net. The pointer is into sections_, so it holds only until a later call
// adds a section.
Profile::Section* Profile::find_or_add(std::string_view name) {
    auto [it, added] = by_name_.try_emplace(lower(name), sections_.size());
    if (added)
        sections_.push_back(Section{std::string(name), {}, {}});
    return &sections_[it->second];
}

const Profile::Section* Profile::find(std::string_view name) const {
    auto it = by_name_.find(lower(name));
    return it == by_name_.end() ? nullptr : &sections_[it->second];
}

// Lines before any header, lines without '=' and lines with an empty key are skipped; a header
// with no ']' is skipped and leaves the current section unchanged.
Profile Profile::parse(std::string_view text) {
    Profile profile;
    // Drops a leading UTF-8 byte order mark so it does not become part of the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    Section* current = nullptr;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        // When no newline is left, the last line takes the rest of the text, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            std::size_t close = line.find(']');
            if (close != std::string_view::npos)
                current = profile.find_or_add(trim(line.substr(1, close - 1)));
            continue;
        }
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || current == nullptr)
            continue;
        std::string_view key = trim(line.substr(0, equals));
        if (key.empty())
            continue;
        std::string_view value = unquote(trim(line.substr(equals + 1)));
        // The first occurrence of a key wins: try_emplace keeps the existing index, so a=2 after
        // a=1 is dropped.
        auto [it, added] = current->by_key.try_emplace(lower(key), current->entries.size());
        if (added)
            current->entries.push_back(Entry{std::string(key), std::string(value)});
    }
    return profile;
}

// problem receives the reason whether or not the read succeeds; on failure the result has no
// sections.
Profile Profile::load(const std::string& path, std::string* problem) {
    // Only regular files of a sensible size: a FIFO or a device would block or never end.
    input_file::Contents contents = input_file::read_regular(path, kMaxFileBytes);
    if (problem != nullptr)
        *problem = contents.reason;
    if (!contents.ok())
        return Profile{};
    return parse(contents.bytes);
}

std::optional<std::string> Profile::get(std::string_view section, std::string_view key) const {
    const Section* found = find(section);
    if (found == nullptr)
        return std::nullopt;
    auto it = found->by_key.find(lower(key));
    if (it == found->by_key.end())
        return std::nullopt;
    return found->entries[it->second].value;
}

std::string Profile::get_string(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
    auto value = get(section, key);
    // The fallback applies only when the key is absent; a key whose value is empty yields an empty
    // string.
    return value ? *value : std::string(fallback);
}

std::uint32_t Profile::get_uint(std::string_view section, std::string_view key,
                                std::uint32_t fallback) const {
    auto value = get(section, key);
    // Unlike get_string, an empty value counts as absent here.
    if (!value || value->empty())
        return fallback;
    return parse_uint(*value);
}

bool Profile::has_section(std::string_view section) const {
    return find(section) != nullptr;
}

std::vector<std::string> Profile::sections() const {
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const Section& section : sections_)
        names.push_back(section.name);
    return names;
}

// An unknown section yields an empty list.
std::vector<std::string> Profile::keys(std::string_view section) const {
    std::vector<std::string> names;
    if (const Section* found = find(section)) {
        for (const Entry& entry : found->entries)
            names.push_back(entry.key);
    }
    return names;
}

}  // namespace platform::ini_profile
