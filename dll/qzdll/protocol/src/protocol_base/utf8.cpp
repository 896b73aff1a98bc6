/*
 * Checks that a byte range is well-formed UTF-8 by walking it one sequence at a time: bytes below
 * 0x80 stand alone, a lead byte fixes the sequence length and the allowed range of its second
 * byte, and each further byte must be a continuation byte. Example: E0 80 80 fails because after
 * E0 the second byte must be at least 0xA0.
 */
#include "protocol_base/utf8.h"

namespace qz_protocol::protocol_base {
namespace {

bool is_continuation(std::uint8_t byte) noexcept {
    // Continuation bytes have 10 as their top two bits.
    return (byte & 0xC0) == 0x80;
}

}  // namespace

bool is_valid_utf8(const std::uint8_t* bytes, std::size_t size) noexcept {
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Sequence length and the allowed range of the first continuation byte, which rules out
        // overlong forms, surrogates and code points above U+10FFFF.
        std::size_t length = 0;
        std::uint8_t second_min = 0x80;
        std::uint8_t second_max = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead == 0xE0) {
            length = 3;
            second_min = 0xA0;
        } else if (lead == 0xED) {
            length = 3;
            second_max = 0x9F;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            length = 3;
        } else if (lead == 0xF0) {
            length = 4;
            second_min = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            length = 4;
        } else if (lead == 0xF4) {
            length = 4;
            second_max = 0x8F;
        } else {
            return false;  // 0x80-0xC1, 0xF5-0xFF
        }
        // A sequence cut short by the end of the range fails; i < size here, so the subtraction
        // cannot wrap.
        if (size - i < length) {
            return false;
        }
        const std::uint8_t second = bytes[i + 1];
        if (second < second_min || second > second_max) {
            return false;
        }
        // Starts at 2 because the second byte was already checked against its own narrower range.
        for (std::size_t k = 2; k < length; ++k) {
            if (!is_continuation(bytes[i + k])) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

}  // namespace qz_protocol::protocol_base
