#include <gtest/gtest.h>

#include "ini_profile/profile.h"

namespace {

using platform::ini_profile::parse_uint;
using platform::ini_profile::Profile;

TEST(IniProfile, ReadsNamesWithoutCaseAndValuesTrimmedAndUnquoted) {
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
    EXPECT_EQ(profile.get_string("default", "mixed"), "\"left'");
    EXPECT_EQ(profile.get("default", "empty"), std::optional<std::string>(""));
    EXPECT_EQ(profile.get("default", "missing"), std::nullopt);
    EXPECT_EQ(profile.get_string("default", "missing", "fallback"), "fallback");
    EXPECT_EQ(profile.get_string("index", "f0"), "entry one");
    EXPECT_EQ(profile.get_uint("default", "MinorVersion"), 5u)
        << "a section named twice reads as one";
    EXPECT_EQ(profile.get_uint("default", "empty", 7), 7u);
    EXPECT_EQ(profile.get_uint("nowhere", "x", 9), 9u);
    EXPECT_EQ(profile.sections(), (std::vector<std::string>{"Default", "INDEX"}));
    EXPECT_EQ(profile.keys("default"),
              (std::vector<std::string>{"MajorVersion", "file", "single", "mixed", "empty", "major",
                                        "MinorVersion"}));
}

TEST(IniProfile, FirstOfDuplicateKeysCountsAndKeysBeforeAnySectionAreIgnored) {
    const Profile profile = Profile::parse("orphan=1\n[s]\nKey=first\nkey=second\n");
    EXPECT_EQ(profile.get_string("s", "key"), "first");
    EXPECT_FALSE(profile.get("", "orphan").has_value());
}

TEST(IniProfile, LongLinesAreKeptWhole) {
    const std::string value(5000, 'x');
    EXPECT_EQ(Profile::parse("[s]\nk=" + value + "\n").get_string("s", "k"), value);
}

TEST(IniProfile, MissingFileReadsAsEmpty) {
    const Profile profile = Profile::load("/nonexistent/folder/pelkoflash.ini");
    EXPECT_TRUE(profile.sections().empty());
}

TEST(IniProfile, NumbersAreDecimalOrHexAndWrapTo32Bits) {
    const struct {
        const char* text;
        std::uint32_t value;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"  17", 17},
        {"0x1F", 0x1F},
        {"0XfF", 0xFF},
        {"4294967295", 0xFFFFFFFFu},
        {"4294967296", 0},
        {"0x123456789", 0x23456789},
        {"-1", 0xFFFFFFFFu},
        {"+8", 8},
        {"12abc", 12},
        {"abc", 0},
        {"0x", 0},
        {"0xg", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_uint(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
