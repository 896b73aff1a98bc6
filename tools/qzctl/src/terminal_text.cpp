/*
 * Walks text one UTF-8 sequence at a time, using sequence_length, which returns 0 for any byte
 * that cannot start a valid sequence. printable copies valid sequences, escapes controls and
 * backslashes, and escapes a rejected byte before moving on by one byte. first_invalid_utf8 stops
 * at the first byte that sequence_length rejects.
 */
#include "terminal_text.h"

#include <cstdint>

namespace qzctl::terminal_text {

namespace {

// Length of the valid UTF-8 sequence at `at`, or 0 when the bytes there are not one.
std::size_t sequence_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    // For E0 the second byte must be A0–BF, which excludes overlong forms; ED is capped at 9F to
    // exclude surrogates; F0 starts at 90, and F4 is capped at 8F so values stay at or below
    // U+10FFFF.
    std::uint8_t low = 0x80;   // range of the second byte, which rules out overlong forms,
    std::uint8_t high = 0xBF;  // surrogates and values above U+10FFFF
    if (lead < 0x80)
        return 1;
    // C0 and C1 are not accepted because they could only start overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is rejected rather than read past the end.
    if (at + length > text.size())
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    }
    return length;
}

// Writes the low byte of value as two lowercase hex digits after the prefix.
void append_escape(std::string& out, const char* prefix, unsigned value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += prefix;
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

}  // namespace

std::string printable(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequence_length(text, at);
        const auto lead = static_cast<std::uint8_t>(text[at]);
        // Advancing by a single byte lets the scan resynchronise on the next byte, which may start
        // a valid sequence.
        if (length == 0) {
            append_escape(safe, "\\x", lead);
            at += 1;
            continue;
        }
        if (length == 1 && (lead < 0x20 || lead == 0x7F)) {
            append_escape(safe, "\\x", lead);
        } else if (length == 1 && lead == '\\') {
            safe += "\\\\";
        } else if (length == 2 && lead == 0xC2 && static_cast<std::uint8_t>(text[at + 1]) < 0xA0) {
            append_escape(safe, "\\u00", static_cast<std::uint8_t>(text[at + 1]));
        } else {
            safe.append(text.substr(at, length));
        }
        at += length;
    }
    return safe;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = sequence_length(text, at);
        if (length == 0)
            return at;
        at += length;
    }
    return std::nullopt;
}

}  // namespace qzctl::terminal_text
