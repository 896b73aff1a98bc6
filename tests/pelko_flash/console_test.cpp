#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "pelko_driver/requests.h"
#include "pelko_flash.h"
#include "test_support.h"

namespace pelko_flash {
namespace {

using namespace testing;
namespace rq = platform::pelko_driver::requests;

const std::string kBanner =
    "\nFirmware programmer for Doduzuvod\nhalvo 5.53 (Built on Mon Sep 21 16:33:11 2026)\n\n";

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

constexpr const char* kLab = R"([
  {"card": 0, "driver": "zbusy", "ean": "000000010000002a", "flash_procedure": 0},
  {"card": 2, "driver": "zbusy", "ean": "000000010000002a", "flash_procedure": 1, "block_size": 64},
  {"card": 2, "driver": "zbusyr", "ean": "000000010000002a"},
  {"card": 0, "driver": "zbusf", "ean": "0000000500000006"}
])";

// Runs the console front end in this process: its status, by return or by exit request.
class Console : public ::testing::Test {
protected:
    void SetUp() override {
        lab = start_lab(folder, kLab);
        ImageSpec fields;
        fields.ean_hi = 1;
        fields.ean_lo = 0x2a;
        fields.data = pattern(200);
        write_file(folder.path() / "fw.img", make_image(fields));
    }

    int run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "/usr/local/bin/pelko_flash.exe");
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        captured() = {};
        try {
            return programmer->console_main(static_cast<int>(argv.size()), argv.data());
        } catch (const ExitRequest& request) {
            return 1000 + request.status;  // marks an exit request
        }
    }
    bool programmed(const std::string& driver, int card) {
        return lab->report(driver, card).starts > 0;
    }

    ScratchFolder folder;
    TestProgrammer programmer;
    std::unique_ptr<pelko_lab::Lab> lab;
};

TEST_F(Console, UsageTextWhenThereIsNoFileOrWhenAskIsGiven) {
    EXPECT_EQ(run({"-n", "-v"}), 1001);
    EXPECT_EQ(captured().all, kBanner + kUsage);
    EXPECT_EQ(run({"-ask", "x.img"}), 1001);
    EXPECT_EQ(captured().all, kBanner + kUsage);
    EXPECT_EQ(run({}), 1001);
}

TEST_F(Console, SingleCardWithFlags) {
    EXPECT_EQ(run({"-C2", "-R", "fw.img"}), 0) << captured().all;
    EXPECT_TRUE(programmed("zbusyr", 2));
    EXPECT_EQ(open_handles(*lab, "zbusyr", 2, 0), 0) << "main ends the channel";
    EXPECT_EQ(trpdata_requests(*lab, "zbusyr", 2, rq::kFinishProgramming).size(), 1u);

    EXPECT_EQ(run({"-C2x", "fw.img"}), 0) << "-C2x is ignored: card 0";
    EXPECT_TRUE(programmed("zbusy", 0));
    EXPECT_FALSE(programmed("zbusy", 2));

    EXPECT_EQ(run({"fw.img", "-C2", "other.img"}), 1001) << "the later file name counts";
    EXPECT_NE(captured().all.find("Error: Unable to open file 'other.img'\n"), std::string::npos);
    EXPECT_EQ(captured().texts.back(), "\nThe firmware was NOT updated.\n");
    EXPECT_FALSE(programmed("zbusy", 2));
}

TEST_F(Console, DriverAndIndexMode) {
    write_text("pelkoflash.ini",
               "[default]\nMajorVersion=3\n[index]\nF0=f\n[f]\nEanLo=6\nEanHi=5\nFile=f.img\n");
    ImageSpec fields;
    fields.ean_hi = 5;
    fields.ean_lo = 6;
    write_file(folder.path() / "f.img", make_image(fields));
    EXPECT_EQ(run({"-Dzbusf", "-index", "pelkoflash.ini"}), 0) << captured().all;
    EXPECT_TRUE(programmed("zbusf", 0));
    EXPECT_EQ(lab->report("zbusf", 0).check_major, 3u);
    EXPECT_EQ(programmer->state().named_file, "./pelkoflash.ini");
}

TEST_F(Console, DryRun) {
    EXPECT_EQ(run({"-n", "fw.img"}), 0);
    EXPECT_EQ(captured().all.substr(0, kBanner.size() + 15), kBanner + "\n** DRY RUN **\n");
    EXPECT_EQ(captured().texts.back(), "This has been a DRY RUN. Device is now rebooting.\n\n");
    EXPECT_TRUE(lab->report("zbusy", 0).dry_run);
}

TEST_F(Console, EanAssertion) {
    EXPECT_EQ(run({"-assert_ean=1!2a", "x"}), 1000);
    EXPECT_FALSE(programmed("zbusy", 0));
    EXPECT_EQ(run({"-assert_ean=1!2b", "x"}), 1001);
    EXPECT_EQ(run({"-C1", "-assert_ean=1!2a", "x"}), 1001)
        << "no device on card 1: a failed programming";
    EXPECT_EQ(captured().texts.back(), "\nThe firmware was NOT updated.\n");
}

TEST_F(Console, EanAssertionWithTrailingCharacterIsIgnored) {
    EXPECT_EQ(run({"-assert_ean=1!2az", "fw.img"}), 0);
    EXPECT_TRUE(programmed("zbusy", 0));
}

TEST_F(Console, AllDevicesProgramsEveryCardFound) {
    EXPECT_EQ(run({"-all", "fw.img"}), 0) << captured().all;
    EXPECT_TRUE(programmed("zbusy", 0));
    EXPECT_TRUE(programmed("zbusy", 2));
    EXPECT_FALSE(programmed("zbusyr", 2));
    EXPECT_NE(captured().all.find(
                  "\n===========================================================================\n"
                  "Programming device 2...\n"),
              std::string::npos);
    EXPECT_EQ(open_handles(*lab, "zbusy", 0, 0) + open_handles(*lab, "zbusy", 2, 0), 0);
    EXPECT_EQ(programmer.clock.sleeps().size(), 126u) << "one pause per card that does not open";
}

TEST_F(Console, OutOfRangeCardAndOverlongDriverAreRefused) {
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
    int host(const std::string& arguments, std::string& output) {
        char self[4096];
        ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        std::string folder_of_tests(self, static_cast<std::size_t>(length));
        folder_of_tests.resize(folder_of_tests.find_last_of('/') + 1);
        std::string command =
            "PELKO_CLOCK=virtual timeout 60 " + folder_of_tests + "pelko_flash " + arguments;
        FILE* pipe = ::popen(command.c_str(), "r");
        output.clear();
        std::array<char, 4096> buffer;
        std::size_t got;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            output.append(buffer.data(), got);
        int status = ::pclose(pipe);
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

    EXPECT_EQ(host("-C5 fw.img", output), 1);
    EXPECT_EQ(output.substr(output.size() - 31), "\nThe firmware was NOT updated.\n");

    EXPECT_EQ(host("-assert_ean=1!2a x", output), 0);
    EXPECT_EQ(host("-assert_ean=1!2c x", output), 1);

    EXPECT_EQ(host("-all -n fw.img", output), 0);
    EXPECT_NE(output.find("Programming device 2...\n"), std::string::npos);
    EXPECT_EQ(lab->report("zbusy", 2).starts, 1u);
}

}  // namespace
}  // namespace pelko_flash
