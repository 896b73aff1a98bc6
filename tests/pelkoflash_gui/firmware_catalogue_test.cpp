/*
 * Tests the firmware catalogue, which maps a device's driver family and EAN to a firmware folder
 * and then to an offered version or a QZ image file. Each fixture test runs in a fresh temporary
 * working directory with a "program" folder inside it standing in for the folder beside the
 * program. The fake drivers answer EAN queries and say which index lists which EAN. The
 * catalogue's lookups go through the fakes and the files the tests write. Release notes are opened
 * through a recording desktop. ParseIniNumber is tested on its own, because the index readers take
 * their numbers through it.
 */
#include "pelkoflash_gui/firmware_catalogue.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "test_files.h"

namespace pelkoflash_gui::testing {
namespace {

namespace fs = std::filesystem;

// Decimal and 0x/0X hex are accepted and surrounding blanks are ignored. A sign is allowed only
// before a decimal, so "0x-1" is refused. Values past the int64 range are refused:
// "9223372036854775808" is INT64_MAX + 1, and 0x8000000000000000 is 2^63. Blank input, a bare "0x"
// and trailing or leading junk are refused too.
TEST(ParseIniNumber, ReadsDecimalAndHexadecimalAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // A std::nullopt in the value column means the text must be refused rather than read as zero.
    const Case cases[] = {
        {"2", 2},
        {"  0X1  ", 1},
        {"0x1", 1},
        {"0xffffffff", 0xffffffffLL},
        {"-1", -1},
        {"+7", 7},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"0x8000000000000000", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"0x", std::nullopt},
        {"12abc", std::nullopt},
        {"$10", std::nullopt},
        {"0x-1", std::nullopt},
    };
    for (const auto& c : cases) {
        // The text is printed in quotes so that a failing blank or space-only case can still be
        // told apart in the output.
        EXPECT_EQ(ParseIniNumber(c.text), c.value) << '"' << c.text << '"';
    }
}

// Members are constructed in declaration order, so the catalogue, declared last, is built over
// fakes and a working directory that already exist.
class CatalogueTest : public ::testing::Test {
protected:
    TempWorkingDirectory cwd;
    FakePelko pelko;
    FakeVomb vomb;
    desktop_services::RecordingDesktopServices desktop;
    // The program folder sits under the temporary directory, so "beside the program" files can be
    // written with the same WriteFile helper.
    FirmwareCatalogue catalogue{pelko, vomb, desktop, cwd.Path() / "program"};
};

// The EAN comes from the family's fake, and only certain index folders count for each family. Here
// zbusy is accepted from the root index, zbusyr from mpelko and zbusf from pcie. zbusl uses the
// vomb indexes in sarn or sarnv2, and qzdll maps to qz_firm with no lookup at all. Any other name
// maps to "unknown".
TEST_F(CatalogueTest, FolderForEachFamilyFollowsTheLookupOrder) {
    pelko.eans[{"zbusy", 1}] = {0x10, 0x20};
    pelko.eans[{"zbusyr", 2}] = {0x11, 0x20};
    pelko.eans[{"zbusf", 3}] = {0x12, 0x20};
    pelko.eans[{"zbusy", 4}] = {0x13, 0x20};
    pelko.eans[{"zbusf", 5}] = {0x14, 0x20};
    // Card 1's pair is listed both in the root index and in mpelko, yet it maps to "currentdir",
    // so the root index is checked first.
    pelko.listed = {{"pelkoflash.ini", 0x10, 0x20},        {"mpelko/pelkoflash.ini", 0x10, 0x20},
                    {"mpelko/pelkoflash.ini", 0x11, 0x20}, {"pcie/pelkoflash.ini", 0x12, 0x20},
                    {"pcie/pelkoflash.ini", 0x13, 0x20},     // zbusy served only by pcie: unknown
                    {"mpelko/pelkoflash.ini", 0x14, 0x20}};  // zbusf served only by mpelko: unknown
    // Vomb EANs are keyed by channel alone, so no driver name takes part in the zbusl lookup.
    vomb.eans[7] = {70, 0, 0};
    vomb.eans[8] = {80, 0, 0};
    vomb.listed = {{"sarn/vombflash.ini", 70}, {"sarnv2/vombflash.ini", 80}};

    EXPECT_EQ(catalogue.FirmwareFolderFor("zbusy", 1), "currentdir");
    EXPECT_EQ(catalogue.FirmwareFolderFor("zbusyr", 2), "mpelko");
    EXPECT_EQ(catalogue.FirmwareFolderFor("zbusf", 3), "pcie");
    EXPECT_EQ(catalogue.FirmwareFolderFor("zbusy", 4), "unknown");
    EXPECT_EQ(catalogue.FirmwareFolderFor("zbusf", 5), "unknown");
    EXPECT_EQ(catalogue.FirmwareFolderFor("zbusl", 7), "sarn");
    EXPECT_EQ(catalogue.FirmwareFolderFor("zbusl", 8), "sarnv2");
    // Channel 9 has no EAN entry in the vomb fake, so no index can list it.
    EXPECT_EQ(catalogue.FirmwareFolderFor("zbusl", 9), "unknown");
    EXPECT_EQ(catalogue.FirmwareFolderFor("qzdll", 0), "qz_firm");
    EXPECT_EQ(catalogue.FirmwareFolderFor("other", 0), "unknown");
    EXPECT_TRUE(pelko.log.Has("GetEanPelko zbusyr 2"));  // the marker is the driver name passed on
}

// WriteImage stores an EAN pair and a packed version. 0x05120123 prints as major 0x05, minor 0x12
// and build 0x0123, each as upper-case hex without padding, giving "5.12.123". The image that is
// too short and the image for another device are skipped, and the upper-case .IMG extension still
// matches.
TEST_F(CatalogueTest, OfferedVersionComesFromTheFirstMatchingImageInUpperCaseHex) {
    WriteImage("mpelko/short.img", 0x20, 0x10, 0x05120123, 20);  // too short: skipped
    WriteImage("mpelko/other.img", 0x20, 0x99, 0x01010001);      // another device
    WriteImage("mpelko/match.IMG", 0x20, 0x10, 0x05120123);
    WriteFile("mpelko/pelkoflash.ini",
              "[default]\nMajorVersion=9\nMinorVersion=9\nBuildNumber=9\n");
    // The index's [default] 9.9.9 loses to the matching image.
    EXPECT_EQ(catalogue.OfferedFirmwareVersion("mpelko", 0x10, 0x20), "5.12.123");
    WriteImage("pcie/zero.img", 0, 0, 0x0A000000);
    // An all-zero EAN pair still matches an image that carries zero ids. 0x0A shows the upper-case
    // hex digit as "A".
    EXPECT_EQ(catalogue.OfferedFirmwareVersion("pcie", 0, 0), "A.0.0");
}

// With no matching image, the [default] section of the folder's index is used. Section and key
// names match whatever their case, blanks around '=' are allowed, "0x1" is read as hex and the
// quoted "120" is accepted. All three keys are needed for a version.
TEST_F(CatalogueTest, OfferedVersionFallsBackToTheIndexDefaultsOfSubfolders) {
    WriteFile("sarn/vombflash.ini",
              "[Default]\nmajorversion = 3\nMinorVersion=0x1\nBuildNumber=\"120\"\n");
    EXPECT_EQ(catalogue.OfferedFirmwareVersion("sarn", 1, 2), "3.1.120");
    WriteFile("pcie/pelkoflash.ini", "[default]\nMajorVersion=3\nMinorVersion=1\n");
    EXPECT_EQ(catalogue.OfferedFirmwareVersion("pcie", 1, 2), "");  // no BuildNumber: no version
    WriteFile("pelkoflash.ini", "[default]\nMajorVersion=3\nMinorVersion=1\nBuildNumber=2\n");
    EXPECT_EQ(catalogue.OfferedFirmwareVersion("currentdir", 1, 2),
              "");  // no index read for currentdir
    EXPECT_EQ(catalogue.OfferedFirmwareVersion("qz_firm", 1, 2), "");
    EXPECT_EQ(catalogue.OfferedFirmwareVersion("unknown", 1, 2), "");
}

// [Index] values name the entry sections, and "Entry" finds [entry] regardless of case. An entry
// whose EanHi fails ParseIniNumber, and an empty index value, are skipped. The first matching
// entry wins, so [Later] is never used. A backslash in File is read as a separator, and the path
// is taken relative to the index's folder. Version is trimmed.
TEST_F(CatalogueTest, NetworkIndexMatchesEanHalvesAndResolvesTheFile) {
    WriteFile("qz_firm/fw/a.bin", "x");
    WriteFile("qz_firm/qz_flash.ini",
              "[Index]\n1=NoNumber\n2=\n3=Entry\n4=Later\n"
              "[NoNumber]\nEanHi=x\nEanLo=2\nFile=fw/a.bin\n"
              "[entry]\nEanHi=  0X1  \nEanLo=2\nFile=fw\\a.bin\nVersion= 2.3.4 \n"
              "[Later]\nEanHi=1\nEanLo=2\nFile=other.bin\nVersion=9\n");
    // (1 << 32) + 2 is high half 1 and low half 2, which matches [entry].
    const auto found = LookupQzFirmware(cwd.Path() / "qz_firm/qz_flash.ini", (1ULL << 32) + 2);
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.file, cwd.Path() / "qz_firm/fw/a.bin");
    EXPECT_EQ(found.version, "2.3.4");

    // Only the low 32 bits of each half count.
    WriteFile("qz_firm/qz_flash.ini", "[Index]\nA=E\n[E]\nEanHi=0x100000001\nEanLo=-1\nFile=" +
                                          (cwd.Path() / "qz_firm/fw/a.bin").string() + "\n");
    // 0x1FFFFFFFF splits into high 1 and low 0xFFFFFFFF. EanHi 0x100000001 is cut to 1 and EanLo
    // -1 to 0xFFFFFFFF, so the entry matches. An absolute File path is used as it stands.
    const auto absolute = LookupQzFirmware(cwd.Path() / "qz_firm/qz_flash.ini", 0x1FFFFFFFFULL);
    EXPECT_TRUE(absolute.found);
    EXPECT_EQ(absolute.file, cwd.Path() / "qz_firm/fw/a.bin");
}

// A match whose file is absent reports found as false but still carries its Version. A missing EAN
// and a missing index both give not found.
TEST_F(CatalogueTest, NetworkIndexEntryWithMissingFileIsNotFoundButKeepsItsVersion) {
    WriteFile("qz_firm/qz_flash.ini",
              "[Index]\nA=E\n[E]\nEanHi=0\nEanLo=5\nFile=gone.bin\nVersion=1.2\n");
    const auto missing = LookupQzFirmware(cwd.Path() / "qz_firm/qz_flash.ini", 5);
    EXPECT_FALSE(missing.found);
    EXPECT_EQ(missing.version, "1.2");
    EXPECT_FALSE(LookupQzFirmware(cwd.Path() / "qz_firm/qz_flash.ini", 6).found);
    EXPECT_FALSE(LookupQzFirmware(cwd.Path() / "nothing.ini", 5).found);
}

// Only the program folder's index lists EAN 7, so 7 is found beside the program. EAN 8 is listed
// only in the working directory, where its file is absent, and the program folder's index does not
// list it.
TEST_F(CatalogueTest, FindLooksInTheWorkingDirectoryThenBesideTheProgram) {
    WriteFile("program/qz_firm/fw.bin", "x");
    WriteFile("program/qz_firm/qz_flash.ini",
              "[Index]\nA=E\n[E]\nEanHi=0\nEanLo=7\nFile=fw.bin\nVersion=7.0\n");
    WriteFile("qz_firm/qz_flash.ini", "[Index]\nA=E\n[E]\nEanHi=0\nEanLo=8\nFile=fw.bin\n");
    const auto beside = catalogue.FindQzFirmware(7);
    EXPECT_TRUE(beside.found);
    EXPECT_EQ(beside.file, cwd.Path() / "program/qz_firm/fw.bin");
    EXPECT_EQ(beside.version, "7.0");
    EXPECT_FALSE(
        catalogue.FindQzFirmware(8).found);  // listed in the working directory, file missing
}

// "currentdir" opens ReleaseNotes.txt in the working directory itself, while another folder name
// opens it in that subfolder. The desktop records the paths in call order.
TEST_F(CatalogueTest, ReleaseNotesOpenFromTheFolderThroughTheDesktop) {
    catalogue.OpenReleaseNotes("currentdir");
    catalogue.OpenReleaseNotes("qz_firm");
    const auto opened = desktop.Opened();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], cwd.Path() / "ReleaseNotes.txt");
    EXPECT_EQ(opened[1], cwd.Path() / "qz_firm/ReleaseNotes.txt");
}

}  // namespace
}  // namespace pelkoflash_gui::testing
