// The text helpers of qzctl: product numbers as typed, mode names, dates, exit statuses, texts
// made safe to print.
#include "device_report.h"
#include "eth_modes.h"
#include "exit_status.h"
#include "product_numbers.h"
#include "progress.h"
#include "terminal_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace qzctl;

// Each value goes through format_ean and back through parse_ean. The mask drops the top byte
// before comparing, so the last entry must read back equal to the one without its top byte.
TEST(ProductNumbers, EanTextReadsBackToTheSameValue) {
    // Whatever the library prints, --ean must accept and mean the same EAN.
    const uint64_t eans[] = {0x7331453000017, 0,
                             0x9999999999999, 0xABC12345ABCDEF,
                             0x0123456789A0F, 0xFF00000000000000 | 0x7331453000017};
    for (uint64_t ean : eans) {
        const std::string text = product_numbers::format_ean(ean);
        const auto parsed = product_numbers::parse_ean(text);
        ASSERT_TRUE(parsed) << text;
        // The library ignores the top byte.
        EXPECT_EQ(*parsed, ean & 0x00FFFFFFFFFFFFFF) << text;
    }
}

TEST(ProductNumbers, EanForms) {
    struct Case {
        const char* text;
        std::optional<uint64_t> ean;
    };
    // The rows with a value must parse to exactly it. The nullopt rows are rejected for group
    // layout, group length, a character outside the allowed set, overall length, or a sign.
    const Case cases[] = {
        {"7331453000017", 0x7331453000017},
        {"73-31453-00001-7", 0x7331453000017},
        {"00-00000-00000-0", 0},
        {"1-00000-00000-15", 0x10000000000F},
        {"", std::nullopt},
        {"73-31453-00001", std::nullopt},
        {"73-3145-300001-7", std::nullopt},
        {"73-31453-00001-16", std::nullopt},
        {"73-31453-0000g-7", std::nullopt},
        {"12345678901234567", std::nullopt},
        {"+7331453000017", std::nullopt},
    };
    // Comparing the optionals checks both acceptance and the parsed value in one expectation.
    for (const auto& c : cases)
        EXPECT_EQ(product_numbers::parse_ean(c.text), c.ean) << c.text;
}

TEST(ProductNumbers, SerialAcceptsListedDecimalOnly) {
    EXPECT_EQ(product_numbers::parse_serial("0001234"), 1234u);
    EXPECT_EQ(product_numbers::parse_serial("18446744073709551615"), UINT64_MAX);
    // Leading zeros are accepted and UINT64_MAX is the largest value. One past it, a sign, a hex
    // prefix, a stray letter and leading whitespace are all rejected.
    for (const char* bad : {"", "-1", "12a", "0x10", "18446744073709551616", " 1"}) {
        EXPECT_FALSE(product_numbers::parse_serial(bad)) << bad;
    }
}

// Names and hexadecimal numbers are both accepted. Empty lists, empty items, unknown names and
// bits above 0x3F are rejected; aux rejects 0x10.
TEST(EthModes, NamesNumbersAndRejects) {
    EXPECT_EQ(eth_modes::parse_modes("speed1-full,speed2-full"), 0x0Au);
    EXPECT_EQ(eth_modes::parse_modes("0x3f"), 0x3Fu);
    EXPECT_EQ(eth_modes::parse_modes("none"), 0u);
    EXPECT_EQ(eth_modes::parse_aux("aux1,aux3"), 0xAu);
    for (const char* bad :
         {"", "speed4-full", "speed1-full,", "0x40", "speed1-full,,speed2-full", "0xZZ"}) {
        EXPECT_FALSE(eth_modes::parse_modes(bad)) << bad;
    }
    EXPECT_FALSE(eth_modes::parse_aux("0x10"));
    // Printing and reading are inverse for every set.
    for (uint32_t bits = 0; bits <= 0x3F; ++bits)
        EXPECT_EQ(eth_modes::parse_modes(eth_modes::modes_text(bits)), bits);
    // Bits without a name follow the named ones as a hexadecimal remainder.
    EXPECT_EQ(eth_modes::modes_text(0x41), "speed1-half,0x40");
}

// The last accepted second is the end of year 9999. One second more, and UINT64_MAX, give nullopt
// instead of a date.
TEST(ManufacturingDate, Iso8601AndItsLimits) {
    EXPECT_EQ(device_report::iso8601_utc(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(device_report::iso8601_utc(1'700'000'000), "2023-11-14T22:13:20Z");
    EXPECT_EQ(device_report::iso8601_utc(951'782'400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(device_report::iso8601_utc(253'402'300'799ULL), "9999-12-31T23:59:59Z");
    EXPECT_EQ(device_report::iso8601_utc(253'402'300'800ULL), std::nullopt);
    EXPECT_EQ(device_report::iso8601_utc(UINT64_MAX), std::nullopt);
}

TEST(ExitStatus, EveryStatusHasItsOwnCodeClearOfQzctlsOwn) {
    const qz_status_t statuses[] = {10,  11,  12,  13,  14,  102, 103, 105, 106,
                                    150, 151, 160, 200, 201, 205, 207, 208, 1000};
    // The set starts with qzctl's own exit codes, so a status mapped onto one of them fails the
    // insert just as a repeated status code does.
    std::set<int> codes{exit_status::kFailure, exit_status::kUsage, exit_status::kNoSuchDevice,
                        exit_status::kNotBack, exit_status::kOtherVersion};
    for (qz_status_t status : statuses) {
        const int code = exit_status::from_status(status);
        EXPECT_GE(code, 1) << status;
        EXPECT_LE(code, 125) << status;
        EXPECT_TRUE(codes.insert(code).second) << "exit status " << code << " used twice";
        EXPECT_TRUE(exit_status::name(status).starts_with("QZ_STATUS_")) << status;
        // The help text documents it.
        EXPECT_NE(exit_status::table_text().find(exit_status::name(status)), std::string::npos);
    }
    // Success maps to 0, and an unknown status falls back to 100.
    EXPECT_EQ(exit_status::from_status(QZ_STATUS_SUCCESS), 0);
    EXPECT_EQ(exit_status::from_status(4242), 100);
    EXPECT_EQ(exit_status::describe(150),
              "QZ_STATUS_FILE_OPEN_ERROR (150): a firmware file cannot be opened");
}

TEST(Progress, BarStaysInsideItsWidth) {
    // Width counts only the cells between the brackets, and the percentage is right-aligned in
    // three places. A total of 0 counts as complete, and more done than the total is clamped to
    // 100%.
    EXPECT_EQ(progress::bar(0, 10, 10), "[----------]   0%");
    EXPECT_EQ(progress::bar(5, 10, 10), "[#####-----]  50%");
    EXPECT_EQ(progress::bar(0, 0, 10), "[##########] 100%");
    EXPECT_EQ(progress::bar(20, 10, 10), "[##########] 100%");
}

// Nothing a device sends can reach a terminal as a control, and every escape reads back.
TEST(TerminalText, PrintableEscapesControlsAndBrokenBytesOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Bench 3, left", "Bench 3, left"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xa7", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xa7"},
        {"a\x1b]0;title\x07"
         "b\x1b[2Jc",
         R"(a\x1b]0;title\x07b\x1b[2Jc)"},
        {"tab\tline\nend\r\x7f", R"(tab\x09line\x0aend\x0d\x7f)"},
        {"c1 \xc2\x9b"
         "2J \xc2\x85",
         "c1 \\u009b2J \\u0085"},
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
        {"bad\xff"
         "byte \xc3",
         "bad\\xffbyte \\xc3"},
        {"back\\slash", "back\\\\slash"},
        {"over\xc0\xaflong", "over\\xc0\\xaflong"},
    };
    for (const auto& [raw, shown] : cases)
        EXPECT_EQ(terminal_text::printable(raw), shown) << raw;
}

TEST(TerminalText, FirstInvalidUtf8) {
    // The result is the byte offset where the first invalid sequence starts; empty or fully valid
    // text gives nullopt.
    const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
        {"", std::nullopt},
        {"caf\xc3\xa9", std::nullopt},
        {"\xf4\x8f\xbf\xbf", std::nullopt},  // U+10FFFF, the last code point
        {"caf\xe9", 3},                      // Latin-1, not UTF-8
        {"ab\xc3", 2},                       // cut short
        {"\xc0\xaf", 0},                     // overlong '/'
        {"x\xed\xa0\x80", 1},                // surrogate U+D800
        {"\xf4\x90\x80\x80", 0},             // above U+10FFFF
        {"ok\x80", 2},                       // a continuation byte alone
    };
    for (const auto& [text, bad] : cases)
        EXPECT_EQ(terminal_text::first_invalid_utf8(text), bad) << terminal_text::printable(text);
}

}  // namespace
