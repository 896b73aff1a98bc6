/*
 * Checks is_valid_utf8 against a table of byte sequences, each named for use as the test label.
 * The table covers the edges of each sequence length and the forms RFC 3629 forbids: overlong
 * encodings, surrogates, values above U+10FFFF, bad lead bytes and broken or missing continuation
 * bytes.
 */
#include "protocol_base/utf8.h"

#include <gtest/gtest.h>
#include <ostream>

#include "bytes.h"

namespace qz_protocol::protocol_base {
namespace {

using testing::Bytes;

struct Utf8Case {
    const char* what;
    Bytes bytes;
    bool valid;

    // Prints only the name, so a failing case is reported by name rather than as raw bytes.
    friend void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.what; }
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, ValidatesByRfc3629) {
    const auto& c = GetParam();
    // The empty case passes a size of zero and must count as valid.
    EXPECT_EQ(is_valid_utf8(c.bytes.data(), c.bytes.size()), c.valid) << c.what;
}

// The lead bytes E0, ED, F0 and F4 narrow the range of the next byte. E0 needs A0 or more and F0
// needs 90 or more to rule out overlong forms. ED must stay below A0 to exclude surrogates, and F4
// below 90 to stop at U+10FFFF.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8,
    ::testing::Values(
        Utf8Case{"empty", {}, true}, Utf8Case{"ascii with NUL", {'a', 0x00, 0x7F}, true},
        Utf8Case{"two-byte lowest", {0xC2, 0x80}, true},
        Utf8Case{"two-byte highest", {0xDF, 0xBF}, true},
        Utf8Case{"euro sign", {0xE2, 0x82, 0xAC}, true},
        Utf8Case{"E0 lowest allowed", {0xE0, 0xA0, 0x80}, true},
        Utf8Case{"ED below surrogates", {0xED, 0x9F, 0xBF}, true},
        Utf8Case{"EE", {0xEE, 0x80, 0x80}, true},
        Utf8Case{"F0 lowest allowed", {0xF0, 0x90, 0x80, 0x80}, true},
        Utf8Case{"F3 highest", {0xF3, 0xBF, 0xBF, 0xBF}, true},
        Utf8Case{"U+10FFFF", {0xF4, 0x8F, 0xBF, 0xBF}, true},
        Utf8Case{"overlong NUL", {0xC0, 0x80}, false}, Utf8Case{"overlong C1", {0xC1, 0xBF}, false},
        Utf8Case{"overlong three-byte", {0xE0, 0x9F, 0xBF}, false},
        Utf8Case{"overlong four-byte", {0xF0, 0x8F, 0xBF, 0xBF}, false},
        Utf8Case{"surrogate", {0xED, 0xA0, 0x80}, false},
        Utf8Case{"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, false},
        Utf8Case{"F5 lead", {0xF5, 0x80, 0x80, 0x80}, false}, Utf8Case{"FF lead", {0xFF}, false},
        Utf8Case{"lone continuation", {0x80}, false},
        Utf8Case{"cut short at end", {'a', 0xE2, 0x82}, false},
        Utf8Case{"cut short four-byte", {0xF0, 0x90, 0x80}, false},
        Utf8Case{"wrong continuation", {0xE2, 0x28, 0xAC}, false},
        Utf8Case{"wrong third byte", {0xE2, 0x82, 0x28}, false},
        Utf8Case{"wrong fourth byte", {0xF1, 0x80, 0x80, 0xC0}, false}));

}  // namespace
}  // namespace qz_protocol::protocol_base
