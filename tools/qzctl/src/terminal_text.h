// Text that came from a device or from the command line, made safe to print and checked before
// it is sent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qzctl::terminal_text {

// The text with every control character written as an escape, so that nothing in it can move the
// cursor, retitle the window or ring the bell: C0 controls and DEL as "\xNN" (also tab and line
// break), C1 controls (U+0080 to U+009F) as "\u00NN", and bytes that are not part of valid UTF-8
// as "\xNN". A backslash is written as "\\", so every escape reads back unambiguously.
std::string printable(std::string_view text);

// Offset of the first byte that breaks UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF, no cut-short sequence); nullopt when the whole text is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

}  // namespace qzctl::terminal_text
