/*
 * Checks the INI reader behind the index files. Lookups of sections and keys ignore case. Values
 * are trimmed, and one pair of matching quotes is removed. Repeated sections merge, and the first
 * of duplicate keys counts. Very long lines, missing files and special files are handled as shown.
 * Also checks the two number parsers, one that wraps to 32 bits and one that refuses wrapping.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ini_profile/profile.h"

namespace {

using platform::ini_profile::parse_uint;
using platform::ini_profile::parse_uint_in_range;
using platform::ini_profile::Profile;

TEST(IniProfile, ReadsNamesWithoutCaseAndValuesTrimmedAndUnquoted) {
    // The input mixes CRLF and LF endings, both ';' and '#' comments, a line with no '=', and
    // [default] split into two parts spelled differently.
    const Profile profile = Profile::parse(
        "\xEF\xBB\xBF; comment\r\n"
        "[Default]\r\n"
        "  MajorVersion =  3  \r\n"
        "file=\"C:\\fw\\a b.img\"\n"
        "single='quoted'\n"
        "mixed=\"left'\n"
        "empty=\n"
        "# another comment\n"
        "no equals sign\n"
        "major=99\n"
        "[INDEX]\n"
        "F0=entry one\n"
        "[default]\n"
        "MinorVersion=5\n");
    EXPECT_EQ(profile.get_string("DEFAULT", "majorversion"), "3");
    EXPECT_EQ(profile.get_string("default", "FILE"), "C:\\fw\\a b.img");
    EXPECT_EQ(profile.get_string("default", "single"), "quoted");
    // Quotes that do not match each other are kept as written.
    EXPECT_EQ(profile.get_string("default", "mixed"), "\"left'");
    // A key written with an empty value is present as "", unlike a missing key, which gives
    // nullopt.
    EXPECT_EQ(profile.get("default", "empty"), std::optional<std::string>(""));
    EXPECT_EQ(profile.get("default", "missing"), std::nullopt);
    EXPECT_EQ(profile.get_string("default", "missing", "fallback"), "fallback");
    EXPECT_EQ(profile.get_string("index", "f0"), "entry one");
    EXPECT_EQ(profile.get_uint("default", "MinorVersion"), 5u)
        << "a section named twice reads as one";
    // get_uint falls back to its default for an empty value as well as for a missing key or
    // section.
    EXPECT_EQ(profile.get_uint("default", "empty", 7), 7u);
    EXPECT_EQ(profile.get_uint("nowhere", "x", 9), 9u);
    // Section names keep the spelling of their first appearance. Keys keep file order, and "no
    // equals sign" adds no key.
    EXPECT_EQ(profile.sections(), (std::vector<std::string>{"Default", "INDEX"}));
    EXPECT_EQ(profile.keys("default"),
              (std::vector<std::string>{"MajorVersion", "file", "single", "mixed", "empty", "major",
                                        "MinorVersion"}));
}

// The second "key" is ignored even though its case differs. "orphan" comes before any section, so
// it is reachable under no name, not even "".
TEST(IniProfile, FirstOfDuplicateKeysCountsAndKeysBeforeAnySectionAreIgnored) {
    const Profile profile = Profile::parse("orphan=1\n[s]\nKey=first\nkey=second\n");
    EXPECT_EQ(profile.get_string("s", "key"), "first");
    EXPECT_FALSE(profile.get("", "orphan").has_value());
}

// A 5000-character value comes back whole, so line length has no fixed cap here.
TEST(IniProfile, LongLinesAreKeptWhole) {
    const std::string value(5000, 'x');
    EXPECT_EQ(Profile::parse("[s]\nk=" + value + "\n").get_string("s", "k"), value);
}

// A missing path gives an empty profile instead of an error.
TEST(IniProfile, MissingFileReadsAsEmpty) {
    const Profile profile = Profile::load("/nonexistent/folder/pelkoflash.ini");
    EXPECT_TRUE(profile.sections().empty());
}

// parse_uint wraps; parse_uint_in_range refuses what would wrap (negative numbers wrap by
// definition and stay accepted).
TEST(IniProfile, NumbersAreDecimalOrHexAndWrapTo32Bits) {
    // Worked wraps: 4294967296 is 2^32 and wraps to 0. 42949672950 is 10 × 2^32 − 10, which wraps
    // to 0xFFFFFFF6. 0x10000002a keeps only its low 0x2a. Leading zeros, as in 0x00000000ff, do
    // not count as overflow, and parsing stops at the first character that is not a digit.
    const struct {
        const char* text;
        std::uint32_t value;
        bool in_range;
    } cases[] = {
        {"0", 0, true},
        {"42", 42, true},
        {"  17", 17, true},
        {"0x1F", 0x1F, true},
        {"0XfF", 0xFF, true},
        {"4294967295", 0xFFFFFFFFu, true},
        {"0xffffffff", 0xFFFFFFFFu, true},
        {"4294967296", 0, false},
        {"42949672950", 0xFFFFFFF6u, false},
        {"0x123456789", 0x23456789, false},
        {"0x10000002a", 0x2a, false},
        {"0x00000000ff", 0xff, true},
        {"-1", 0xFFFFFFFFu, true},
        {"+8", 8, true},
        {"12abc", 12, true},
        {"abc", 0, true},
        {"0x", 0, true},
        {"0xg", 0, true},
        {"", 0, true},
    };
    // Each text is run through both parsers, so the wrapped value and the range verdict are
    // checked on the same input.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_uint(c.text), c.value) << '"' << c.text << '"';
        EXPECT_EQ(parse_uint_in_range(c.text),
                  c.in_range ? std::optional<std::uint32_t>(c.value) : std::nullopt)
            << '"' << c.text << '"';
    }
}

// A FIFO or a device in an index file's place reads as empty at once, and says why.
TEST(IniProfile, SpecialFilesReadAsEmptyWithTheirReason) {
    char folder[] = "/tmp/pf-ini-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/fifo.ini";
    const std::string zero = std::string(folder) + "/zero.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The link to /dev/zero shows that load follows links and judges the target, a character
    // device, not the link itself.
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    for (const std::string& path : {fifo, zero}) {
        std::string problem;
        EXPECT_TRUE(Profile::load(path, &problem).sections().empty()) << path;
        EXPECT_EQ(problem, "is not a regular file") << path;
    }
    // mkdtemp leaves the folder behind, so it and the FIFO are removed by hand.
    std::filesystem::remove_all(folder);
}

}  // namespace
