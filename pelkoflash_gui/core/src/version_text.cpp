/*
 * Compares a version text read from a device with the one offered, field by field. Both sides are
 * trimmed, split at dots, and must have the same number of fields. Decimal fields match by value,
 * ignoring leading zeros; other fields match case-insensitively. An empty or unknown version never
 * matches anything, not even itself.
 */
#include "pelkoflash_gui/version_text.h"

#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

namespace pelkoflash_gui {
namespace {

// Every byte at or below the space character counts as blank, so control characters such as CR or
// tab are trimmed along with spaces.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}

// Each dot ends a field, so "1..2" yields an empty middle field and "1.2." an empty last field,
// both of which SameField rejects. For example, "1. 2" gives {"1", "2"} once each field is
// trimmed.
std::vector<std::string_view> Fields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t dot = text.find('.');
        fields.push_back(Trimmed(text.substr(0, dot)));
        if (dot == std::string_view::npos)
            return fields;
        text.remove_prefix(dot + 1);
    }
}

bool IsDecimal(std::string_view field) {
    return !field.empty() &&
           std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// At least one digit is kept, so "000" becomes "0" rather than empty and still matches "0".
std::string_view WithoutLeadingZeros(std::string_view digits) {
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    return digits;
}

// For example, "07" and "7" match by value, "rc1" and "RC1" match case-insensitively, and "7" and
// "7a" do not match because "7a" is not decimal and the lengths differ.
bool SameField(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty())
        return false;
    if (IsDecimal(a) && IsDecimal(b))
        return WithoutLeadingZeros(a) == WithoutLeadingZeros(b);
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool SameVersion(std::string_view current, std::string_view offered) {
    current = Trimmed(current);
    offered = Trimmed(offered);
    if (current.empty() || offered.empty() || current == kUnknownVersion ||
        offered == kUnknownVersion) {
        return false;
    }
    const std::vector<std::string_view> a = Fields(current);
    const std::vector<std::string_view> b = Fields(offered);
    // "1.2" and "1.2.0" have different field counts, so they are never the same version.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!SameField(a[i], b[i]))
            return false;
    }
    return true;
}

}  // namespace pelkoflash_gui
