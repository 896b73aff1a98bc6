/*
 * Drives the pelko_flash console front end against a simulated lab of devices and checks the
 * status, the printed text and what each lab device saw. The Console fixture starts a lab from
 * kLab and writes fw.img with the EAN of kLab's zbusy cards before each test. Its run() calls
 * console_main in this process and turns an ExitRequest into 1000 plus its status, so an exit can
 * be told from a plain return. ConsoleHost shares that lab but starts the pelko_flash program
 * found beside the test executable through popen, so exit codes and the whole standard output come
 * from a real process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "pelko_driver/requests.h"
#include "pelko_flash.h"
#include "test_support.h"

namespace pelko_flash {
namespace {

using namespace testing;
namespace rq = platform::pelko_driver::requests;

// The opening text every run prints first; tests compare it byte for byte, both alone and as a
// prefix of longer output.
const std::string kBanner =
    "\nFirmware programmer for Doduzuvod\nhalvo 5.53 (Built on Mon Sep 21 16:33:11 2026)\n\n";

// Printed after the banner whenever arguments are refused or help is asked; several cases expect
// it to follow an error line directly.
const std::string kUsage =
    "\nUsage:\npelko_flash [flags] filename\n"
    "  -Cn           Card number n (0,1,2,...).\n"
    "  -R            Remote device.\n"
    "  -Dx          |  Use device driver x, default is \"zbusy\".\n"
    "  -index        Index mode. The specified file is an index file.\n"
    "  -ask          Ask some impertinent questions before programming.\n"
    "  -dont_ask     Skip hardware type test and try to program anyway.\n"
    "                NOTE: May still prompt for input.\n"
    "  -unattended   Don't require user input of any kind.\n"
    "                NOTE: some safety checks are skipped.\n"
    "  -all          Program all available devices.\n"
    "                NOTE: use this with caution.\n"
    "  -n            Do not actually program the device.\n"
    "  -vc           Perform a firmware version check where applicable. Index mode req'd.\n"
    "  filename:  File to download; it must have .img format.\n"
    "\n";

// zbusy cards 0 and 2 carry the EAN written into fw.img (hi 1, lo 0x2a) and differ in
// flash_procedure and block_size. zbusyr card 2 has the same EAN, and zbusf card 0 carries another
// one, used by the index mode test. No device has card number 1, which EanAssertion relies on.
constexpr const char* kLab = R"([
  {"card": 0, "driver": "zbusy", "ean": "000000010000002a", "flash_procedure": 0},
  {"card": 2, "driver": "zbusy", "ean": "000000010000002a", "flash_procedure": 1, "block_size": 64},
  {"card": 2, "driver": "zbusyr", "ean": "000000010000002a"},
  {"card": 0, "driver": "zbusf", "ean": "0000000500000006"}
])";

// Runs the console front end in this process: its status, by return or by exit request.
class Console : public ::testing::Test {
protected:
    // fw.img holds 200 bytes of pattern data and the EAN of kLab's zbusy cards, so a run with only
    // the file name programs zbusy card 0, the default driver's first card.
    void SetUp() override {
        lab = start_lab(folder, kLab);
        ImageSpec fields;
        fields.ean_hi = 1;
        fields.ean_lo = 0x2a;
        fields.data = pattern(200);
        write_file(folder.path() / "fw.img", make_image(fields));
    }

    // Puts a program path in front as argv[0]; the char pointers point into `arguments`, which
    // outlives the console_main call.
    int run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "/usr/local/bin/pelko_flash.exe");
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        // Cleared first so that captured() holds only this run's output.
        captured() = {};
        // 1000 and up means the front end asked to exit: 1000 is an exit request of status 0, 1001
        // one of status 1.
        try {
            return programmer->console_main(static_cast<int>(argv.size()), argv.data());
        } catch (const ExitRequest& request) {
            return 1000 + request.status;  // marks an exit request
        }
    }
    // Counts a device as programmed once the lab saw at least one start request on it.
    bool programmed(const std::string& driver, int card) {
        return lab->report(driver, card).starts > 0;
    }

    ScratchFolder folder;
    TestProgrammer programmer;
    // Reset and restarted inside tests whose rounds each need a lab whose reports start from zero.
    std::unique_ptr<pelko_lab::Lab> lab;
};

TEST_F(Console, UsageTextWhenThereIsNoFileOrWhenAskIsGiven) {
    // Without a file name, with -ask and with --help alike, the run ends in an exit request of
    // status 1 and prints exactly banner plus usage, with no error line.
    EXPECT_EQ(run({"-n", "-v"}), 1001);
    EXPECT_EQ(captured().all, kBanner + kUsage);
    EXPECT_EQ(run({"-ask", "x.img"}), 1001);
    EXPECT_EQ(captured().all, kBanner + kUsage);
    EXPECT_EQ(run({}), 1001);
    EXPECT_EQ(run({"--help", "fw.img"}), 1001);
    EXPECT_EQ(captured().all, kBanner + kUsage) << "--help asks for the usage, it is no error";
    // None of these refused runs may send a start request to the device.
    EXPECT_FALSE(programmed("zbusy", 0));
}

TEST_F(Console, SingleCardWithFlags) {
    // -C2 with -R selects driver zbusyr on card 2, the only zbusyr device in kLab.
    EXPECT_EQ(run({"-C2", "-R", "fw.img"}), 0) << captured().all;
    EXPECT_TRUE(programmed("zbusyr", 2));
    // No handle left open and exactly one finish-programming request show that the session was
    // ended once and the device released.
    EXPECT_EQ(open_handles(*lab, "zbusyr", 2, 0), 0) << "main ends the channel";
    EXPECT_EQ(trpdata_requests(*lab, "zbusyr", 2, rq::kFinishProgramming).size(), 1u);

    // The second file name is refused with the usage before any device is touched, so zbusy card
    // 2, chosen by -C2 without -R, gets no start.
    EXPECT_EQ(run({"fw.img", "-C2", "other.img"}), 1001) << "a second file name is refused";
    EXPECT_EQ(captured().all,
              kBanner + "Error: more than one file name: 'fw.img' and 'other.img'.\n" + kUsage);
    EXPECT_FALSE(programmed("zbusy", 2));
}

TEST_F(Console, DriverAndIndexMode) {
    // Index entry F0 points to section f, whose EAN (hi 5, lo 6) is the zbusf card's; MajorVersion
    // in [default] asks for a version check.
    write_text("pelkoflash.ini",
               "[default]\nMajorVersion=3\n[index]\nF0=f\n[f]\nEanLo=6\nEanHi=5\nFile=f.img\n");
    ImageSpec fields;
    fields.ean_hi = 5;
    fields.ean_lo = 6;
    write_file(folder.path() / "f.img", make_image(fields));
    EXPECT_EQ(run({"-Dzbusf", "-index", "pelkoflash.ini"}), 0) << captured().all;
    EXPECT_TRUE(programmed("zbusf", 0));
    // check_major 3 shows the major version from [default] reached the device with the start
    // request.
    EXPECT_EQ(lab->report("zbusf", 0).check_major, 3u);
    // The relative name given on the command line is stored with ./ in front.
    EXPECT_EQ(programmer->state().named_file, "./pelkoflash.ini");
}

// However often "-n" is given, the banner, the device and the last line agree on a dry run.
TEST_F(Console, DryRun) {
    // Counts on either side of 256 and a multiple of it: each must still give one ordinary dry
    // run.
    for (std::size_t count : {1u, 255u, 256u, 512u}) {
        // A fresh lab each round, so the dry_run flag read at the end comes from this round only.
        lab.reset();
        lab = start_lab(folder, kLab);
        std::vector<std::string> arguments(count, "-n");
        arguments.emplace_back("fw.img");
        EXPECT_EQ(run(arguments), 0) << count;
        // 15 is the length of the newline, "** DRY RUN **" and newline, so the prefix covers
        // banner and dry run marker exactly.
        EXPECT_EQ(captured().all.substr(0, kBanner.size() + 15), kBanner + "\n** DRY RUN **\n");
        EXPECT_EQ(captured().texts.back(), "This has been a DRY RUN. Device is now rebooting.\n\n")
            << count;
        EXPECT_TRUE(lab->report("zbusy", 0).dry_run) << count << " times -n";
    }
}

TEST_F(Console, EanAssertion) {
    // The assertion compares the device EAN with hi 1, lo 0x2a: a match exits with status 0
    // without programming, even though file x does not exist; a mismatch exits with 1.
    EXPECT_EQ(run({"-assert_ean=1!2a", "x"}), 1000);
    EXPECT_FALSE(programmed("zbusy", 0));
    EXPECT_EQ(run({"-assert_ean=1!2b", "x"}), 1001);
    // kLab has no card 1, so no EAN can be read and the run ends as a failed programming.
    EXPECT_EQ(run({"-C1", "-assert_ean=1!2a", "x"}), 1001)
        << "no device on card 1: a failed programming";
    EXPECT_EQ(captured().texts.back(), "\nThe firmware was NOT updated.\n");
}

TEST_F(Console, AllDevicesProgramsEveryCardFound) {
    // -all programs both zbusy cards, 0 and 2, and leaves the zbusyr device of another driver
    // alone.
    EXPECT_EQ(run({"-all", "fw.img"}), 0) << captured().all;
    EXPECT_EQ(captured().texts.back(), "\n2 of 2 devices programmed, 0 failed.\n");
    EXPECT_TRUE(programmed("zbusy", 0));
    EXPECT_TRUE(programmed("zbusy", 2));
    EXPECT_FALSE(programmed("zbusyr", 2));
    EXPECT_NE(captured().all.find(
                  "\n===========================================================================\n"
                  "Programming device 2...\n"),
              std::string::npos);
    EXPECT_EQ(open_handles(*lab, "zbusy", 0, 0) + open_handles(*lab, "zbusy", 2, 0), 0);
    // Cards are numbered 0 to 127; 128 numbers less the two zbusy cards that open leave 126
    // pauses.
    EXPECT_EQ(programmer.clock.sleeps().size(), 126u) << "one pause per card that does not open";
}

TEST_F(Console, OutOfRangeCardAndOverlongDriverAreRefused) {
    // 128 is one past the highest card; a number too long for any integer type is refused too, and
    // a 100-character driver name is one over the limit of 99.
    EXPECT_EQ(run({"-C128", "fw.img"}), 1001);
    EXPECT_EQ(captured().texts.back(),
              "Error: card number out of range; cards are numbered 0 to 127.\n");
    EXPECT_EQ(run({"-C99999999999999999999", "fw.img"}), 1001);
    EXPECT_EQ(run({"-D" + std::string(100, 'z'), "fw.img"}), 1001);
    EXPECT_EQ(captured().texts.back(), "Error: driver name longer than 99 characters.\n");
}

// The console host program, run as a child process against the same lab.
class ConsoleHost : public Console {
protected:
    // The command goes through the shell, so `arguments` is shell syntax and may quote or
    // substitute; timeout 60 ends a child that blocks, for example on a FIFO.
    int host(const std::string& arguments, std::string& output) {
        char self[4096];
        ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        std::string folder_of_tests(self, static_cast<std::size_t>(length));
        // Keeps the text up to and including the last slash, the test binary's directory, where
        // the pelko_flash program is expected.
        folder_of_tests.resize(folder_of_tests.find_last_of('/') + 1);
        std::string command =
            "PELKO_CLOCK=virtual timeout 60 " + folder_of_tests + "pelko_flash " + arguments;
        FILE* pipe = ::popen(command.c_str(), "r");
        output.clear();
        std::array<char, 4096> buffer;
        std::size_t got;
        // Reads standard output until end of file; standard error is not captured, so only stdout
        // lines can be matched.
        while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            output.append(buffer.data(), got);
        int status = ::pclose(pipe);
        // A child ended by a signal gives -1, which matches no expected status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(ConsoleHost, ExitStatusesAndOutput) {
    std::string output;
    EXPECT_EQ(host("-v fw.img", output), 0);
    EXPECT_EQ(output.substr(0, kBanner.size()), kBanner);
    EXPECT_NE(output.find("The firmware was updated successfully. Device is now rebooting.\n\n"),
              std::string::npos);

    EXPECT_EQ(host("", output), 1);
    EXPECT_EQ(output, kBanner + kUsage);

    // Card 5 has no device; the output ends with the NOT updated line, 31 characters counting its
    // leading and trailing newline.
    EXPECT_EQ(host("-C5 fw.img", output), 1);
    EXPECT_EQ(output.substr(output.size() - 31), "\nThe firmware was NOT updated.\n");

    // In the host the assertion's outcome becomes the exit status: 0 on a match, 1 on a mismatch.
    EXPECT_EQ(host("-assert_ean=1!2a x", output), 0);
    EXPECT_EQ(host("-assert_ean=1!2c x", output), 1);

    EXPECT_EQ(host("-all -n fw.img", output), 0);
    EXPECT_NE(output.find("Programming device 2...\n"), std::string::npos);
    // Even with -n, zbusy card 2 receives exactly one start request.
    EXPECT_EQ(lab->report("zbusy", 2).starts, 1u);
}

// Bad input, one row per fault that once programmed a device nobody meant to program, reported a
// failure as success or blocked: the status, the line that explains it and what the lab saw.
TEST_F(ConsoleHost, BadInputIsRefusedAndNothingUnmeantIsProgrammed) {
    // five.img and five.ini carry the EAN of kMixedLab's cards (hi 5, lo 6); folder.ini is a
    // directory named like an index file.
    ImageSpec fields;
    fields.ean_hi = 5;
    fields.ean_lo = 6;
    write_file(folder.path() / "five.img", make_image(fields));
    write_text("five.ini", "[index]\nF0=f\n[f]\nEanLo=6\nEanHi=5\nFile=five.img\n");
    std::filesystem::create_directory("folder.ini");
    // A correct image whose path is 511 characters long: what a name one longer, cut to 511,
    // would program.
    const std::string long_folder = std::string(200, 'a') + "/" + std::string(200, 'b');
    // 200 + 1 + 200 + 1 + 105 + 4 characters make the 511 asserted below.
    std::filesystem::create_directories(long_folder);
    const std::string path_511 = long_folder + "/" + std::string(105, 'f') + ".img";
    ASSERT_EQ(path_511.size(), 511u);
    ImageSpec card_0_image;
    card_0_image.ean_hi = 1;
    card_0_image.ean_lo = 0x2a;
    write_file(path_511, make_image(card_0_image));
    // path_512 names no file; cut to 511 characters it would name the image above, which matches
    // zbusy card 0.
    const std::string path_512 = path_511 + "x";
    write_text("long.ini", "[index]\nF0=f\n[f]\nEanLo=0x2a\nEanHi=1\nFile=" + path_512 + "\n");
    // Values that only fit when cut: an EAN half of 33 bits, a section name of 300 characters
    // whose first 299 name a matching entry, a build number of 17 bits.
    write_text("wrap.ini", "[index]\nF0=f\n[f]\nEanLo=0x10000002a\nEanHi=1\nFile=fw.img\n");
    // F0 names a 300-character section whose first 299 characters equal the only section that
    // exists.
    const std::string section_299(299, 's');
    write_text("section.ini", "[index]\nF0=" + section_299 + "t\n[" + section_299 +
                                  "]\nEanLo=0x2a\nEanHi=1\nFile=fw.img\n");
    write_text("build.ini",
               "[default]\nBuildNumber=65536\n[index]\nF0=f\n[f]\nEanLo=0x2a\nEanHi=1\n"
               "File=fw.img\n");
    // Opening a FIFO for reading blocks while it has no writer, so both must be refused as not
    // regular files before any read.
    ASSERT_EQ(::mkfifo("fifo.img", 0600), 0);
    ASSERT_EQ(::mkfifo("fifo.ini", 0600), 0);
    // Card 1's card information cannot be read; card 3 refuses to start.
    constexpr const char* kMixedLab = R"([
      {"card": 0, "ean_hi": 5, "ean_lo": 6},
      {"card": 1, "ean_hi": 5, "ean_lo": 6, "faults": {"card_info_fails": true}},
      {"card": 3, "ean_hi": 5, "ean_lo": 6, "start_status": 5}
    ])";
    // Each row is one run; programmed is checked against commits on each card, and opens_of_card_0
    // of 1 means only the information read opened card 0.
    const struct {
        std::string arguments;
        const char* lab;  // nullptr: the fixture's lab
        int status;
        std::vector<std::string> lines;  // each found in the output
        std::vector<int> programmed;     // zbusy cards that got a start request
        int opens_of_card_0;             // -1: not checked
    } cases[] = {
        {"-assert_ean=1234567890123456789012345678901234567890!2 fw.img",
         nullptr,
         1,
         {"Error: invalid argument '-assert_ean=1234567890123456789012345678901234567890!2'"},
         {},
         0},
        {"-assert_ean=100000001!2 fw.img",
         nullptr,
         1,
         {"Error: invalid argument '-assert_ean=100000001!2'; the EAN assertion is "
          "-assert_ean=HI!LO with two hexadecimal numbers of at most 8 digits.\n"},
         {},
         0},
        {"-assert_ean=1!2az fw.img", nullptr, 1, {"invalid argument '-assert_ean=1!2az'"}, {}, 0},
        {"-Cabc fw.img",
         nullptr,
         1,
         {"Error: invalid card number in '-Cabc'; cards are numbered 0 to 127.\n"},
         {},
         0},
        {"-C1x fw.img", nullptr, 1, {"Error: invalid card number in '-C1x'"}, {}, 0},
        {"-all five.img",
         kMixedLab,
         1,
         {"Programming device 3...", "Unable to start flash programming (r=0, status=5)",
          "\n1 of 3 devices programmed, 2 failed.\n"},
         {0},
         -1},
        {"-all -index five.ini",
         kMixedLab,
         1,
         {"Programming device 1...\nFailed to read the card information from the device.\n",
          "Programming device 3...", "\n1 of 3 devices programmed, 2 failed.\n"},
         {0},
         -1},
        {"-R -all fw.img",
         kMixedLab,
         1,
         {"\nNo device of driver zbusyr was found; nothing was programmed.\n"},
         {},
         -1},
        {"-index missing.ini",
         nullptr,
         1,
         {"Error: Index file './missing.ini' cannot be opened (No such file or directory).\n"
          "Can't find entry for EAN=000000010000002a in index file './missing.ini'.\n",
          "\nThe firmware was NOT updated.\n"},
         {},
         1},
        {"-index folder.ini",
         nullptr,
         1,
         {"Error: Index file './folder.ini' is not a regular file.\nCan't find entry"},
         {},
         1},
        {"-index fifo.ini",
         nullptr,
         1,
         {"Error: Index file './fifo.ini' is not a regular file."},
         {},
         1},
        {"fifo.img",
         nullptr,
         1,
         {"Loading image file 'fifo.img'...\nError: File 'fifo.img' is not a regular file.\n"
          "Error: Unable to open file 'fifo.img' (r=-1)\n"},
         {},
         1},
        {"/dev/zero", nullptr, 1, {"Error: File '/dev/zero' is not a regular file.\n"}, {}, 1},
        // Options that cannot be read: refused with the usage before any device is opened.
        {"-D zbusyr fw.img",
         nullptr,
         1,
         {"Error: invalid driver name in '-D'; the driver is named right after -D, as in "
          "-Dzbusyr.\n" +
          kUsage},
         {},
         0},
        {"'-Dzbusyr extra' fw.img", nullptr, 1, {"invalid driver name in '-Dzbusyr extra'"}, {}, 0},
        {"--dry-run fw.img", nullptr, 1, {"Error: unknown option '--dry-run'.\n" + kUsage}, {}, 0},
        {"-N fw.img", nullptr, 1, {"Error: unknown option '-N'.\n"}, {}, 0},
        {"-R 3 fw.img", nullptr, 1, {"Error: more than one file name: '3' and 'fw.img'.\n"}, {}, 0},
        // Names longer than the programmer reads: refused, never cut to another file.
        {path_512,
         nullptr,
         1,
         {"Error: File name '" + std::string(60, 'a') + "...' is 512 characters long; at most " +
          "511 are read.\n"},
         {},
         0},
        {"-index long.ini",
         nullptr,
         1,
         {"Error: The entry for EAN=000000010000002a in index file './long.ini' names a file of "
          "512 "
          "characters ('" +
          std::string(60, 'a') + "...'); at most 511 are read.\n"},
         {},
         -1},
        // Index values that would match or start only once cut to what fits.
        {"-index wrap.ini",
         nullptr,
         1,
         {"Can't find entry for EAN=000000010000002a in index file './wrap.ini'.\n"},
         {},
         -1},
        {"-index section.ini", nullptr, 1, {"Can't find entry for EAN=000000010000002a"}, {}, -1},
        {"-index build.ini",
         nullptr,
         1,
         {"Error: The version check 0.0.65536 from the index file does not fit the start request "
          "(at most 255.255.65535).\n"},
         {},
         -1},
        // Control characters in a name reach the terminal as text.
        {"\"$(printf 'a\\033]0;x\\007b.img')\"",
         nullptr,
         1,
         {"Loading image file 'a\\x1b]0;x\\x07b.img'...\n"},
         {},
         1},
    };
    for (const auto& c : cases) {
        lab.reset();
        // Each case gets a fresh lab, the mixed one or the fixture's, so reports count only this
        // run.
        lab = start_lab(folder, c.lab != nullptr ? c.lab : kLab);
        std::string output;
        EXPECT_EQ(host(c.arguments, output), c.status) << c.arguments << "\n" << output;
        // No raw ESC may reach the output in any case; control characters in names must print
        // escaped.
        EXPECT_EQ(output.find('\x1b'), std::string::npos)
            << c.arguments << ": ESC reached the terminal";
        for (const std::string& line : c.lines)
            EXPECT_NE(output.find(line), std::string::npos) << c.arguments << ": " << line << "\n"
                                                            << output;
        // The zbusy cards of the lab in use: 0, 1 and 3 in the mixed lab, 0 and 2 in kLab; each
        // must be committed exactly when listed.
        const std::vector<int> cards =
            c.lab != nullptr ? std::vector<int>{0, 1, 3} : std::vector<int>{0, 2};
        for (int card : cards) {
            const bool expected =
                std::find(c.programmed.begin(), c.programmed.end(), card) != c.programmed.end();
            EXPECT_EQ(lab->report("zbusy", card).commits > 0, expected)
                << c.arguments << ": card " << card;
        }
        // Rows with -1 skip this check.
        if (c.opens_of_card_0 >= 0) {
            EXPECT_EQ(lab->report("zbusy", 0).opens, static_cast<std::uint32_t>(c.opens_of_card_0))
                << c.arguments << ": only the information read opens the device";
        }
    }
}

}  // namespace
}  // namespace pelko_flash
