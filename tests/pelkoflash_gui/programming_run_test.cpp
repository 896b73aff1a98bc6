/*
 * Tests the programming run that ProgramBtnClick starts over the checked rows of the device list.
 * The tests check the order of calls into the fake drivers and how driver output is joined into
 * log lines. They also check the status texts, the tones, each row's final run step and the button
 * state the run leaves behind. A failed CAN device stops the CAN devices after it, yet every
 * selected card is still reset. A failed network device does not stop the ones after it. The list
 * is rebuilt once the run ends, and the window keeps handling messages during the run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "wizard_fixture.h"

namespace pelkoflash_gui::testing {
namespace {

// The melody is expected after a run with no failures. A short tone is expected for each failed
// device, and one failure tone at the end of a failed run.
class ProgrammingRunTest : public WizardFixture {
protected:
    const std::vector<std::pair<int, int>> kMelody = {
        {523, 200}, {659, 200}, {784, 200}, {1046, 400}};
    const std::pair<int, int> kShortTone = {262, 100};
    const std::pair<int, int> kFailureTone = {262, 400};
};

// The mpelko folder must exist for the lookup to settle on it. The run looks up the card's EAN,
// sets the index file and programs inside mpelko. It then resets the card, and the list rebuild
// repeats the lookup.
TEST_F(ProgrammingRunTest, PelkoDeviceIsProgrammedFromItsFolderThenRestarted) {
    std::filesystem::create_directory("mpelko");
    can.channels = {ServedCard("zbusy", 3, 0x11)};
    // The pieces join into lines: "abc" and "def\n" make "abcdef". "Programming ", "50%", "\r" and
    // " done\n" make one line that keeps its carriage return.
    pelko.program_output = {"abc", "def\n", "Programming ", "50%", "\r", " done\nnext line\n"};
    Select({"Card 3"});
    pelko.log.Clear();
    Form().ProgramBtnClick();

    EXPECT_EQ(pelko.log.Calls(), (std::vector<std::string>{
                                     "GetEanPelko zbusy 3",
                                     "matchIniPelko pelkoflash.ini",
                                     "matchIniPelko mpelko/pelkoflash.ini",
                                     "SetFilenamePelko pelkoflash.ini in mpelko",
                                     "DoProgramPelko zbusy 3 in mpelko",
                                     "cleanup_and_reset_pelko zbusy 3",
                                     // the rebuild after the run
                                     "GetEanPelko zbusy 3",
                                     "matchIniPelko pelkoflash.ini",
                                     "matchIniPelko mpelko/pelkoflash.ini",
                                 }));
    // The run programs inside the firmware folder, yet the working directory is back where it was
    // afterwards.
    EXPECT_EQ(std::filesystem::current_path(), cwd.Path());
    // Texts in pieces make whole lines; lookup and restart texts never reach the log.
    EXPECT_EQ(view.log,
              (std::vector<std::string>{"abcdef", "Programming 50%\r done", "next line",
                                        "Card 3 (serial 1003): updated and verified, firmware "
                                        "1.2.7."}));
    EXPECT_EQ(view.statuses, (std::vector<std::string>{"Ready to start programming...",
                                                       "Programming...", "Programming device 3...",
                                                       "Restarting device 3...", "Success!"}));
    EXPECT_EQ(view.tones, kMelody);
    // After success, Back and Next are hidden, Program is disabled and Close is the default,
    // focused button. The rebuilt list has no checked rows, and the pointer is normal again.
    EXPECT_FALSE(view.Visible(Button::Back));
    EXPECT_FALSE(view.Visible(Button::Next));
    EXPECT_FALSE(view.Enabled(Button::Program));
    EXPECT_TRUE(view.Enabled(Button::Close));
    EXPECT_EQ(view.default_button, Button::Close);
    EXPECT_EQ(view.focused, Button::Close);
    EXPECT_TRUE(view.informations.empty());
    EXPECT_TRUE(Form().Finished());
    EXPECT_FALSE(Form().DoNotUpdateList());
    EXPECT_EQ(Form().List().CheckedCount(), 0);  // rebuilt
    EXPECT_EQ(view.pointers.back(), Pointer::Normal);

    // Pressing Enter after a successful run closes the form exactly once.
    Form().NextBtnClick();  // Enter after success
    EXPECT_EQ(view.closes, 1);
}

// The image a card's index names is checked before the card is touched, as network images
// are; and a card whose folder offers no version is not programmed, for nothing could verify it.
// Every card after the first failure still ends at the lookup, not as "not started".
TEST_F(ProgrammingRunTest, CardWhoseImageCannotBeProgrammedEndsAtTheFirmwareLookup) {
    namespace fs = std::filesystem;
    fs::path unreadable;  // a write-only kernel attribute: not even root can read it
    // The first attribute that exists is used. If neither exists, card6 links to /nonexistent and
    // expects "is missing" instead.
    for (const char* path : {"/sys/bus/platform/uevent", "/sys/bus/pci/rescan"}) {
        std::error_code ec;
        if (unreadable.empty() && fs::is_regular_file(path, ec))
            unreadable = path;
    }
    struct Case {
        const char* image;
        std::function<void(const fs::path&)> spoil;  // after the list was built; none: good
        const char* problem;                         // empty: programmed
    };
    // Each case spoils its image after the list was built, so the damage is only found when the
    // run checks the file before touching the card.
    const std::vector<Case> cases = {
        {"card1.img", nullptr, ""},
        {"card2.img", [](const fs::path& file) { fs::remove(file); }, "is missing"},
        {"card3.img", [](const fs::path& file) { WriteFile(file, ""); }, "is empty"},
        {"card4.img",
         [](const fs::path& file) {
             fs::remove(file);
             // The FIFO takes the image's name, so the file is present but not regular.
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         },
         "is not a regular file"},
        {"card5.img",
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_directory(file);
         },
         "is not a regular file"},
        {"card6.img",
         [&unreadable](const fs::path& file) {
             fs::remove(file);
             fs::create_symlink(unreadable.empty() ? fs::path("/nonexistent") : unreadable, file);
         },
         unreadable.empty() ? "is missing" : "cannot be opened"},
        // Named by the index, but no image of the folder tells its version.
        {"card7.bin", nullptr, "offers no version"},
    };
    // Card N gets EanLo 0x10 + N, written in decimal, so card 3 is listed as "EanLo=19", together
    // with EanHi 0x7331. Index keys F0 to F6 point to sections entry1 to entry7.
    fs::create_directory("mpelko");
    std::string index = "[index]\n";
    std::string entries;
    std::vector<std::string> captions;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const int card = static_cast<int>(i) + 1;
        const auto ean_lo = static_cast<std::uint32_t>(0x10 + card);
        can.channels.push_back(ServedCard("zbusy", card, ean_lo));
        index += "F" + std::to_string(i) + "=entry" + std::to_string(card) + "\n";
        entries += "[entry" + std::to_string(card) + "]\nEanLo=" + std::to_string(ean_lo) +
                   "\nEanHi=0x7331\nFile=" + cases[i].image + "\n";
        captions.push_back("Card " + std::to_string(card));
    }
    WriteFile("mpelko/pelkoflash.ini", index + entries);
    // The index names card7.bin for card 7, and the rename gives that name to card 7's file. The
    // case table expects this card to end with "offers no version".
    fs::rename("mpelko/card7.img", "mpelko/card7.bin");
    // Select runs while every image is still good, so every card enters the run as checked.
    Select(captions);
    for (const auto& c : cases) {
        if (c.spoil)
            c.spoil(cwd.Path() / "mpelko" / c.image);
    }
    pelko.log.Clear();
    Form().ProgramBtnClick();

    const auto calls = pelko.log.Calls();
    std::vector<std::pair<int, DeviceRunStep>> steps;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const int card = static_cast<int>(i) + 1;
        const bool good = std::string(cases[i].problem).empty();
        // Run steps are keyed by row index, which is card - 1.
        steps.emplace_back(card - 1,
                           good ? DeviceRunStep::Programmed : DeviceRunStep::FirmwareLookup);
        const std::string programmed =
            "DoProgramPelko zbusy " + std::to_string(card) + " in mpelko";
        // Only the good card reaches DoProgramPelko. Each bad card must log a line that names
        // "device N" together with its problem.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), programmed), good ? 1 : 0) << card;
        if (good)
            continue;
        const std::string lead = "device " + std::to_string(card);
        const bool logged = std::any_of(view.log.begin(), view.log.end(), [&](const auto& l) {
            return l.find(lead) != std::string::npos &&
                   l.find(cases[i].problem) != std::string::npos;
        });
        EXPECT_TRUE(logged) << cases[i].problem << ::testing::PrintToString(view.log);
    }
    EXPECT_TRUE(view.Logged("Firmware file for device 2 cannot be programmed: the firmware image " +
                            (cwd.Path() / "mpelko/card2.img").string() +
                            " is missing (named by mpelko/pelkoflash.ini)."))
        << ::testing::PrintToString(view.log);
    EXPECT_TRUE(
        view.Logged("The firmware folder offers no version for device 7; it was not programmed."));
    EXPECT_EQ(view.run_steps, steps);
    EXPECT_EQ(view.Status(), "Failure!");
}

// Card 1's program result of 1 fails it. The vomb card 2 is then never programmed, although its
// lookup, SetFilename and reset still happen. Card 1 is left at Programming and card 2 at
// NotStarted, the form is not finished and only Close stays enabled.
TEST_F(ProgrammingRunTest, FailedDeviceStopsLaterCanDevicesButEveryOneIsRestarted) {
    std::filesystem::create_directories("sarn");
    std::filesystem::create_directories("mpelko");
    can.channels = {ServedCard("zbusy", 1, 0x11), ServedCard("zbusl", 2, 0x12)};
    // The key 1 is card 1's channel; the nonzero result 1 is what makes its programming fail.
    pelko.program_results[1] = 1;
    Select({"Card 1", "Card 2"});
    pelko.log.Clear();
    vomb.log.Clear();
    Form().ProgramBtnClick();

    EXPECT_TRUE(pelko.log.Has("DoProgramPelko zbusy 1 in mpelko"));
    EXPECT_EQ(vomb.log.Calls(),
              (std::vector<std::string>{
                  "GetEan 2", "matchIni vombflash.ini", "matchIni sarn/vombflash.ini",
                  "SetFilename vombflash.ini in sarn", "cleanup_and_reset 2",
                  // rebuild
                  "GetEan 2", "matchIni vombflash.ini", "matchIni sarn/vombflash.ini"}));
    EXPECT_TRUE(pelko.log.Has("cleanup_and_reset_pelko zbusy 1"));
    EXPECT_EQ(view.run_steps,
              (std::vector<std::pair<int, DeviceRunStep>>{{0, DeviceRunStep::Programming},
                                                          {1, DeviceRunStep::NotStarted}}));
    EXPECT_EQ(view.Status(), "Failure!");
    EXPECT_EQ(view.tones, (std::vector<std::pair<int, int>>{kShortTone, kFailureTone}));
    EXPECT_FALSE(Form().Finished());
    EXPECT_TRUE(view.Enabled(Button::Close));
    EXPECT_FALSE(view.Enabled(Button::Back));
    EXPECT_FALSE(view.Enabled(Button::Program));
}

TEST_F(ProgrammingRunTest, DeviceWithoutFirmwareLookupFailsWithAShortTone) {
    can.channels = {ServedCard("zbusl", 2, 0x12)};
    std::filesystem::create_directories("sarn");
    Select({"Card 2"});
    // The index is emptied after the list was built, so the lookup made at run time fails. The
    // card is not programmed, but it is still reset.
    vomb.listed.clear();  // the index changed after the list was built
    Form().ProgramBtnClick();
    EXPECT_FALSE(vomb.log.Has("DoProgram 2 in " + cwd.Path().filename().string()));
    EXPECT_TRUE(vomb.log.Has("cleanup_and_reset 2"));
    EXPECT_EQ(view.run_steps,
              (std::vector<std::pair<int, DeviceRunStep>>{{0, DeviceRunStep::FirmwareLookup}}));
    EXPECT_EQ(view.tones, (std::vector<std::pair<int, int>>{kShortTone, kFailureTone}));
}

// A successful pcie run adds one information message asking for a full shutdown.
TEST_F(ProgrammingRunTest, PcieDeviceAsksForAPowerCycleAfterSuccess) {
    std::filesystem::create_directories("pcie");
    can.channels = {ServedCard("zbusf", 4, 0x14)};
    Select({"Card 4"});
    Form().ProgramBtnClick();
    EXPECT_TRUE(pelko.log.Has("DoProgramPelko zbusf 4 in pcie"));
    EXPECT_EQ(view.run_steps,
              (std::vector<std::pair<int, DeviceRunStep>>{{0, DeviceRunStep::Programmed}}));
    EXPECT_EQ(view.Status(), "Success!");
    EXPECT_EQ(view.informations,
              std::vector<std::string>{
                  "When updating PCIe or Mini PCIe devices, a complete shutdown of the computer "
                  "is required in order to power cycle the device."});
}

// Select({}) leaves every row unchecked, and the empty run still counts as a success with the
// melody.
TEST_F(ProgrammingRunTest, RunWithoutCheckedRowsSucceeds) {
    can.channels = {ServedCard("zbusy", 1, 0x11)};
    Select({});
    Form().ProgramBtnClick();
    EXPECT_EQ(view.Status(), "Success!");
    EXPECT_EQ(view.tones, kMelody);
}

// The reported byte counts are 0, 95, 100, 550 and 1000 of 1000. The percent is cut down to a
// multiple of ten, so 95 gives 0% and is not repeated, and 550 gives 50%. The final 100% line is
// logged again after "finalizing".
TEST_F(ProgrammingRunTest, NetworkUpdateWritesProgressInTenPercentSteps) {
    WriteNetworkIndex();
    FakeNetworkDevice device;
    device.progress = {0, 95, 100, 550, 1000};
    network = {device};
    Select({"QZ One"});
    Form().ProgramBtnClick();

    ASSERT_EQ(qz->updates.size(), 1u);
    EXPECT_EQ(qz->updates[0].second, (cwd.Path() / "qz_firm/fw.bin").string());
    const std::vector<std::string> expected = {
        "QZ device: QZ One",
        "Serial number: 42",
        "Device EAN: 0007331453000017",
        "Firmware EAN: 0000000100000002",
        "Current firmware: 1.0.0",
        "Firmware file: " + (cwd.Path() / "qz_firm/fw.bin").string(),
        "QZ firmware update starting (1000 bytes).",
        "  0% (0/1000 bytes).",
        " 10% (100/1000 bytes).",
        " 50% (550/1000 bytes).",
        "100% (1000/1000 bytes).",
        "QZ firmware update finalizing...",
        "100% (1000/1000 bytes).",
        "QZ firmware update finished: success (0).",
        "QZ One (serial 42): updated and verified, firmware 2.0.0.",
    };
    EXPECT_EQ(view.log, expected);
    EXPECT_EQ(view.Status(), "Success!");
    // The programmer's log callback stays unset when only network rows are programmed.
    EXPECT_TRUE(pelko.callback == nullptr);  // programmer logging is off for network rows
}

// Four failure kinds are covered. One device gives no final callback, one has its result rejected,
// one cannot be reached and one returns an unrecognised result. Each failure gets its own line and
// a short tone, while the last device, "Good", is still updated.
TEST_F(ProgrammingRunTest, NetworkFailuresAreLoggedAndTheNextDeviceIsStillProgrammed) {
    WriteNetworkIndex();
    struct Case {
        const char* name;
        FakeNetworkDevice device;
        std::string failure_line;
    };
    FakeNetworkDevice no_final;
    no_final.finished_result.reset();
    FakeNetworkDevice rejected;
    rejected.finished_result = 2;
    FakeNetworkDevice unreachable;
    unreachable.status = 103;
    unreachable.call_starting = false;
    unreachable.call_finalizing = false;
    unreachable.finished_result.reset();
    FakeNetworkDevice odd_result;
    odd_result.finished_result = 7;
    const std::vector<Case> cases = {
        {"No final", no_final, "QZ firmware update failed: operation failed (11)."},
        {"Rejected", rejected, "QZ firmware update failed: firmware failed signature check (2)."},
        {"Unreachable", unreachable, "QZ firmware update failed: unable to connect (103)."},
        {"Odd result", odd_result,
         "QZ firmware update failed: unknown firmware update result (7)."},
    };
    for (const auto& c : cases) {
        FakeNetworkDevice d = c.device;
        d.name = c.name;
        // The serials 100 to 103 keep the failing devices apart from each other.
        d.serial = 100 + network.size();
        network.push_back(d);
    }
    FakeNetworkDevice good;
    good.name = "Good";
    network.push_back(good);
    Select({"No final", "Rejected", "Unreachable", "Odd result", "Good"});
    Form().ProgramBtnClick();

    EXPECT_EQ(qz->updates.size(), 5u);
    for (const auto& c : cases)
        EXPECT_TRUE(view.Logged(c.failure_line)) << c.name;
    const auto no_final_line =
        std::find(view.log.begin(), view.log.end(),
                  "QZ firmware update did not report a final result callback.");
    ASSERT_NE(no_final_line, view.log.end());
    // The missing-callback note must come immediately before that device's failure line.
    EXPECT_EQ(*(no_final_line + 1), cases[0].failure_line);
    EXPECT_TRUE(view.Logged("QZ firmware update finished: success (0)."));
    EXPECT_EQ(view.run_steps,
              (std::vector<std::pair<int, DeviceRunStep>>{{0, DeviceRunStep::Programming},
                                                          {1, DeviceRunStep::Programming},
                                                          {2, DeviceRunStep::Programming},
                                                          {3, DeviceRunStep::Programming},
                                                          {4, DeviceRunStep::Programmed}}));
    EXPECT_EQ(view.Status(), "Failure!");
    EXPECT_EQ(view.tones, (std::vector<std::pair<int, int>>{kShortTone, kShortTone, kShortTone,
                                                            kShortTone, kFailureTone}));
}

// The firmware file is removed after the list was built. No update is sent, and the log names the
// firmware EAN and the index it was looked up in.
TEST_F(ProgrammingRunTest, NetworkDeviceWhoseFirmwareFileVanishedIsReported) {
    WriteNetworkIndex();
    network = {FakeNetworkDevice{}};
    Select({"QZ One"});
    std::filesystem::remove("qz_firm/fw.bin");
    Form().ProgramBtnClick();
    EXPECT_TRUE(qz->updates.empty());
    EXPECT_EQ(
        view.log,
        (std::vector<std::string>{
            "No QZ firmware file found for firmware EAN 0000000100000002 in qz_firm/qz_flash.ini.",
            "QZ firmware update failed: unknown status (1).",
        }));
}

// The hook on the view's message pump runs its body only on the first call. There it sends a
// device change, which must be answered with 1 without resetting the list or clearing the check.
TEST_F(ProgrammingRunTest, WindowKeepsServingMessagesAndRefusesRebuildsDuringTheRun) {
    std::filesystem::create_directory("mpelko");
    can.channels = {ServedCard("zbusy", 1, 0x11)};
    for (int i = 0; i < 300; ++i)
        pelko.program_output.push_back("line " + std::to_string(i) + "\n");
    Select({"Card 1"});
    int rebuild_attempts = 0;
    int resets_during_run = 0;
    view.on_process_messages = [&] {
        if (rebuild_attempts++ > 0)
            return;
        const int before = view.resets;
        EXPECT_EQ(Form().WMDeviceChange(), 1);  // a device change during the run
        resets_during_run = view.resets - before;
        EXPECT_TRUE(Form().List().Row(0)->checked);
    };
    Form().ProgramBtnClick();
    EXPECT_GT(view.processed_messages, 0);
    EXPECT_EQ(resets_during_run, 0);
    ASSERT_EQ(view.log.size(), 301u);
    EXPECT_EQ(view.log[299], "line 299");
    EXPECT_EQ(view.log.back(), "Card 1 (serial 1001): updated and verified, firmware 1.2.7.");
    EXPECT_EQ(view.Status(), "Success!");
}

}  // namespace
}  // namespace pelkoflash_gui::testing
