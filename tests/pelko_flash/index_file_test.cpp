/*
 * Checks index-file lookup through match_ini and find_entry. The [index] section's F0, F1 and
 * later keys are read in order until a number is missing. The first named section whose
 * EanLo/EanHi match the requested pair wins, and its File goes into index_entry_file. The version
 * triple check_major/minor/build is filled from [default] first, then from the entry. The
 * fixture's TestProgrammer supplies the ModuleState the lookups write into.
 */
#include <gtest/gtest.h>

#include "index_file.h"
#include "test_support.h"

namespace pelko_flash {
namespace {

using namespace testing;

class IndexLookup : public ::testing::Test {
protected:
    ScratchFolder folder;
    TestProgrammer programmer;
    ModuleState& state() { return programmer->state(); }
    std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> triple() {
        return {state().check_major, state().check_minor, state().check_build};
    }
};

// F1 is missing, so F2 is never reached and EAN 3 finds nothing even though [third] would match.
TEST_F(IndexLookup, ListEndsAtTheFirstMissingNumber) {
    write_text("pelkoflash.ini",
               "[index]\nF0=first\nF2=third\n"
               "[first]\nEanLo=1\nEanHi=0\nFile=a.img\n"
               "[third]\nEanLo=3\nEanHi=0\nFile=c.img\n");
    // match_ini returns 0 on a match and -1 otherwise, with the EAN passed as low half then high
    // half.
    EXPECT_EQ(programmer->match_ini("pelkoflash.ini", 1, 0), 0);
    EXPECT_EQ(state().index_entry_file, "a.img");
    EXPECT_EQ(programmer->match_ini("pelkoflash.ini", 3, 0), -1);
    EXPECT_TRUE(captured().all.empty()) << "lookups print nothing";
}

// EanLo=0x2A is read as hex 42, so entries F1 and F2 both match (42, 1) and the lower number, F1,
// is chosen. [plain] has no EAN keys, so it reads as (0, 0) and matches only that pair.
TEST_F(IndexLookup, LowestNumberedEntryWinsAndEmptyEanMatchesOnlyZero) {
    write_text("pelkoflash.ini",
               "[index]\nF0=plain\nF1=one\nF2=two\n"
               "[plain]\nFile=zero.img\n"
               "[one]\nEanLo=0x2A\nEanHi=1\nFile=one.img\n"
               "[two]\nEanLo=42\nEanHi=1\nFile=two.img\n");
    EXPECT_EQ(programmer->match_ini("pelkoflash.ini", 42, 1), 0);
    EXPECT_EQ(state().index_entry_file, "one.img");
    EXPECT_EQ(programmer->match_ini("pelkoflash.ini", 0, 0), 0);
    EXPECT_EQ(state().index_entry_file, "zero.img");
    EXPECT_EQ(programmer->match_ini("pelkoflash.ini", 0, 1), -1);
}

// [default] wins where both sections set a value: major 3 beats the entry's 4. The entry supplies
// only what [default] lacks: build 120. Minor 5 comes from [default].
TEST_F(IndexLookup, DefaultSectionTakesPrecedenceAndEntryFillsTheRest) {
    write_text("pelkoflash.ini",
               "[default]\nMajorVersion=3\nMinorVersion=5\n"
               "[index]\nF0=e\n"
               "[e]\nEanLo=7\nEanHi=0\nMajorVersion=4\nBuildNumber=120\nFile=e.img\n");
    EXPECT_EQ(programmer->match_ini("pelkoflash.ini", 7, 0), 0);
    EXPECT_EQ(triple(), std::make_tuple(3u, 5u, 120u));
}

// Entry e has EanLo 7, so the request for 8 fails, yet the triple is still taken from [default]:
// 2, 0, and 0x10 = 16.
TEST_F(IndexLookup, NoMatchStillFillsFromDefaultAndMissingFileLeavesZeros) {
    write_text("pelkoflash.ini",
               "[default]\nMajorVersion=2\nBuildNumber=0x10\n[index]\nF0=e\n[e]\nEanLo=7\n");
    EXPECT_EQ(programmer->match_ini("pelkoflash.ini", 8, 0), -1);
    EXPECT_EQ(triple(), std::make_tuple(2u, 0u, 16u));
    EXPECT_EQ(programmer->match_ini("absent.ini", 8, 0), -1);
    EXPECT_EQ(triple(), std::make_tuple(0u, 0u, 0u)) << "matchIni clears the triple first";
}

// find_entry leaves a non-zero triple untouched. a.ini has no index, so no entry is found, but it
// sets 3.5.120. b.ini's 9.9.9 then does not replace that triple even though b.ini yields b.img.
TEST_F(IndexLookup, ProgrammingLookupsKeepATripleOnceFilled) {
    write_text("a.ini", "[default]\nMajorVersion=3\nMinorVersion=5\nBuildNumber=120\n");
    write_text("b.ini",
               "[default]\nMajorVersion=9\nMinorVersion=9\nBuildNumber=9\n[index]\nF0=e\n[e]\nFile="
               "b.img\n");
    EXPECT_FALSE(find_entry(state(), "a.ini", 0, 0));
    EXPECT_EQ(find_entry(state(), "b.ini", 0, 0), std::optional<std::string>("b.img"));
    EXPECT_EQ(triple(), std::make_tuple(3u, 5u, 120u));
}

// Backslash works as a path separator like '/', and a null file name fails the lookup with -1
// instead of matching.
TEST_F(IndexLookup, BareNamesAreInTheCurrentFolderAndRelativePathsResolveWithEitherSeparator) {
    write_text("pelkoflash.ini", "[index]\nF0=e\n[e]\nEanLo=1\nFile=here.img\n");
    write_text("mpelko/pelkoflash.ini", "[index]\nF0=e\n[e]\nEanLo=1\nFile=sub.img\n");
    EXPECT_EQ(programmer->match_ini("pelkoflash.ini", 1, 0), 0);
    EXPECT_EQ(state().index_entry_file, "here.img");
    EXPECT_EQ(programmer->match_ini("mpelko/pelkoflash.ini", 1, 0), 0);
    EXPECT_EQ(state().index_entry_file, "sub.img");
    EXPECT_EQ(programmer->match_ini("mpelko\\pelkoflash.ini", 1, 0), 0);
    EXPECT_EQ(state().index_entry_file, "sub.img");
    EXPECT_EQ(programmer->match_ini(nullptr, 1, 0), -1);
}

}  // namespace
}  // namespace pelko_flash
