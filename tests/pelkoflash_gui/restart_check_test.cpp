// After the run: every programmed device is read again once it has restarted, and only a device
// that then runs the offered firmware counts as updated.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pelkoflash_gui/version_text.h"
#include "wizard_fixture.h"

namespace pelkoflash_gui::testing {
namespace {

// By these cases, fields compare as numbers, so leading zeros do not matter, and the field counts
// must agree. Letters compare without regard to case, and "unknown" or an empty text never
// matches, not even itself.
TEST(VersionText, CardAndImageTextsOfOneVersionCompareEqual) {
    struct Case {
        const char* current;
        const char* offered;
        bool same;
    };
    const Case cases[] = {
        {"3.0.12", "3.0.12", true},  // decimal fields of 10 and more
        {"3.0.12", "3.0.C", false},  // a nibble above 9 is no decimal digit
        {"3.0.18", "3.0.12", false},      {"5.12.123", "5.12.123", true},
        {"2.0.0", "2.00.000", true},      {"2.0.0", "2.0", false},
        {"1.0.0-rc1", "1.0.0-RC1", true}, {"0.0.0", "", false},
        {"unknown", "unknown", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SameVersion(c.current, c.offered), c.same) << c.current << " / " << c.offered;
}

// The version word packs one decimal digit per nibble: 0x03000012 gives 3 from the top byte, 0
// from the next and 12 from the low two bytes. ScanImageFiles takes the EAN low word before the
// high word, the reverse of WriteImage.
TEST(VersionText, ImageVersionWordReadsAsTheDecimalVersionItPacks) {
    TempWorkingDirectory cwd;
    // Version 3.0.12: decimal digits one per nibble.
    WriteImage("fw.img", 0x7331, 0x11, 0x03000012);
    const std::string offered = ScanImageFiles(cwd.Path(), 0x11, 0x7331);
    EXPECT_EQ(offered, "3.0.12");
    EXPECT_TRUE(SameVersion("3.0.12", offered));
}

class RestartCheck : public WizardFixture {
protected:
    // The outcomes come back in the order in which the checks were reported to the view.
    std::vector<DeviceCheckOutcome> Outcomes() const {
        std::vector<DeviceCheckOutcome> outcomes;
        for (const auto& [row, check] : view.checks)
            outcomes.push_back(check.outcome);
        return outcomes;
    }
};

// The timeout of 400 ms is reported as "within 1 s". A device that is back but whose version query
// fails counts as not back rather than as running another version. A device that never went away
// but still runs 1.0.0 counts as another version. A zero timeout skips the wait and gives the
// skipped text.
TEST_F(RestartCheck, NetworkDeviceEndsAsWhatItAnswersAfterItsRestart) {
    struct Case {
        const char* name;
        int scans_gone;
        std::optional<std::string> version_after;
        bool version_known_after;
        std::chrono::milliseconds timeout;
        DeviceCheckOutcome outcome;
        const char* firmware;
        const char* line;
    };
    using std::chrono::milliseconds;
    const Case cases[] = {
        {"back with the offered version", 3, "2.0.0", true, milliseconds(400),
         DeviceCheckOutcome::Verified, "2.0.0",
         "QZ One (serial 42): updated and verified, firmware 2.0.0."},
        {"never back", 0, std::nullopt, true, milliseconds(400), DeviceCheckOutcome::NotBack,
         "unknown",
         "QZ One (serial 42) did not come back within 1 s; its firmware was not read back."},
        {"back with another version", 1, "9.9.9", true, milliseconds(400),
         DeviceCheckOutcome::OtherVersion, "9.9.9",
         "QZ One (serial 42) came back with firmware 9.9.9, not 2.0.0."},
        {"never gone, still the old version", 0, "1.0.0", true, milliseconds(400),
         DeviceCheckOutcome::OtherVersion, "1.0.0",
         "QZ One (serial 42) came back with firmware 1.0.0, not 2.0.0."},
        {"back, but its version query fails", 1, "2.0.0", false, milliseconds(400),
         DeviceCheckOutcome::NotBack, "unknown",
         "QZ One (serial 42) did not come back within 1 s; its firmware was not read back."},
        {"wait skipped", 0, "2.0.0", true, milliseconds(0), DeviceCheckOutcome::NotBack, "unknown",
         "QZ One (serial 42): the wait for its restart was skipped; its firmware was not read "
         "back."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh working directory, so the index files of one case do not carry
        // over into the next.
        TempWorkingDirectory dir;
        WriteNetworkIndex();
        FakeNetworkDevice device;
        device.scans_gone = c.scans_gone;
        device.version_after = c.version_after;
        device.version_known_after = c.version_known_after;
        network = {device};
        // The form copies restart_timeout into its services when Form() builds it, so the value is
        // set before the reset that makes the next call rebuild it.
        restart_timeout = c.timeout;
        view = RecordingView();
        form.reset();
        Select({"QZ One"});
        Form().ProgramBtnClick();

        ASSERT_EQ(view.checks.size(), 1u);
        EXPECT_EQ(view.checks[0].first, 0);
        EXPECT_EQ(view.checks[0].second.outcome, c.outcome);
        EXPECT_EQ(view.checks[0].second.firmware, c.firmware);
        EXPECT_TRUE(view.Logged(c.line)) << ::testing::PrintToString(view.log);
        const bool verified = c.outcome == DeviceCheckOutcome::Verified;
        // Only a verified device gives "Success!" and a finished wizard; every other outcome fails
        // the run.
        EXPECT_EQ(view.Status(), verified ? "Success!" : "Failure!");
        EXPECT_EQ(Form().Finished(), verified);
        // A waiting status is expected only when there is a wait; with a zero timeout there is
        // none.
        if (c.timeout.count() > 0) {
            EXPECT_NE(std::find(view.statuses.begin(), view.statuses.end(),
                                "Waiting for 1 device to restart..."),
                      view.statuses.end());
        }
    }
}

TEST_F(RestartCheck, TwoDevicesAreAwaitedTogetherAndListedWithTheirNewFirmware) {
    WriteNetworkIndex();
    FakeNetworkDevice first;
    first.scans_gone = 2;
    // The second device is a copy, so it offers the same versions and differs only in name, serial
    // and how many scans it stays away.
    FakeNetworkDevice second = first;
    second.name = "QZ Two";
    second.serial = 43;
    second.scans_gone = 4;
    network = {first, second};
    Select({"QZ One", "QZ Two"});
    Form().ProgramBtnClick();

    EXPECT_EQ(Outcomes(),
              (std::vector{DeviceCheckOutcome::Verified, DeviceCheckOutcome::Verified}));
    const auto waiting = std::find(view.statuses.begin(), view.statuses.end(),
                                   "Waiting for 2 devices to restart...");
    ASSERT_NE(waiting, view.statuses.end());
    EXPECT_EQ(view.Status(), "Success!");
    // The list rebuilt after the run shows both with the firmware they came back with.
    ASSERT_EQ(Form().List().Count(), 2);
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(Form().List().Row(row)->sub_items[kSubFirmwareVersion], "2.0.0");
}

TEST_F(RestartCheck, EachDeviceIsReportedAsSoonAsItIsBack) {
    WriteNetworkIndex();
    FakeNetworkDevice quick;
    quick.scans_gone = 1;
    FakeNetworkDevice slow = quick;
    slow.name = "QZ Two";
    slow.serial = 43;
    slow.scans_gone = 6;
    network = {quick, slow};
    // A long timeout makes sure the slow device's six absent scans end within the wait.
    restart_timeout = std::chrono::seconds(60);
    Select({"QZ One", "QZ Two"});
    // Once the wait goes on for the slow device alone, the quick one has its line and its row.
    std::vector<std::pair<int, DeviceCheck>> reported_while_waiting;
    bool quick_logged_while_waiting = false;
    // The first switch to waiting for a single device marks the moment the quick device is back.
    // The checks and the log are captured there to show that it was reported before the wait
    // ended.
    view.on_status = [&](const std::string& status) {
        if (status != "Waiting for 1 device to restart..." || !reported_while_waiting.empty())
            return;
        reported_while_waiting = view.checks;
        quick_logged_while_waiting =
            view.Logged("QZ One (serial 42): updated and verified, firmware 2.0.0.");
    };
    Form().ProgramBtnClick();

    ASSERT_EQ(reported_while_waiting.size(), 1u);
    EXPECT_EQ(reported_while_waiting[0].first, RowNamed("QZ One"));
    EXPECT_EQ(reported_while_waiting[0].second.outcome, DeviceCheckOutcome::Verified);
    EXPECT_TRUE(quick_logged_while_waiting) << ::testing::PrintToString(view.log);
    EXPECT_EQ(Outcomes(),
              (std::vector{DeviceCheckOutcome::Verified, DeviceCheckOutcome::Verified}));
    EXPECT_TRUE(view.Logged("QZ Two (serial 43): updated and verified, firmware 2.0.0."));
    EXPECT_EQ(view.Status(), "Success!");
}

TEST_F(RestartCheck, SkipDuringAScanEndsTheWaitWhenThatScanEnds) {
    WriteNetworkIndex();
    FakeNetworkDevice device;
    device.version_after = std::nullopt;  // never comes back
    network = {device};
    restart_timeout = std::chrono::minutes(10);
    Select({"QZ One"});
    // The wait's scans hold on until Skip is pressed (5 s at most); the window's thread presses
    // it while a scan of the wait runs.
    std::atomic<bool> waiting{false};
    std::atomic<bool> in_scan{false};
    std::atomic<bool> skip_pressed{false};
    std::atomic<bool> pressed_during_scan{false};
    std::atomic<int> wait_scans{0};
    view.on_status = [&](const std::string& status) {
        waiting = status.starts_with("Waiting for");
    };
    // Only scans made during the wait block, polling every 10 ms up to 500 times, which is 5 s at
    // most, until Skip is pressed.
    qz->during_scan = [&] {
        if (!waiting)
            return;
        ++wait_scans;
        in_scan = true;
        for (int i = 0; i < 500 && !skip_pressed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pressed_during_scan = pressed_during_scan || skip_pressed;
        in_scan = false;
    };
    // Skip is pressed from the window's message processing, and only once the wait is running and
    // a wait scan has started.
    view.on_process_messages = [&] {
        if (Form().WaitingForRestart() && (in_scan || wait_scans > 0)) {
            skip_pressed = true;
            Form().SkipRestartWait();
        }
    };
    Form().ProgramBtnClick();

    EXPECT_TRUE(pressed_during_scan);
    // The skip ends the wait when the running scan returns, and no further scan is started.
    EXPECT_EQ(wait_scans, 1);  // no scan after the skip
    EXPECT_EQ(Outcomes(), std::vector{DeviceCheckOutcome::NotBack});
    EXPECT_TRUE(
        view.Logged("QZ One (serial 42): the wait for its restart was skipped; its "
                    "firmware was not read back."))
        << ::testing::PrintToString(view.log);
    EXPECT_EQ(view.Status(), "Failure!");
}

// The other device runs the offered firmware, and its serial 420 begins with the same digits as
// 42. A wait that accepted it would report the updated device as verified.
TEST_F(RestartCheck, DeviceOfAnotherSerialNumberIsNotTakenForTheRestartedOne) {
    WriteNetworkIndex();
    FakeNetworkDevice updated;
    updated.version_after = std::nullopt;  // never comes back
    FakeNetworkDevice other;
    other.name = "QZ Other";
    other.serial = 420;
    other.firmware_version = "2.0.0";  // runs the offered firmware already
    network = {updated, other};
    Select({"QZ One"});
    Form().ProgramBtnClick();
    EXPECT_EQ(Outcomes(), std::vector{DeviceCheckOutcome::NotBack});
    EXPECT_EQ(view.Status(), "Failure!");
}

TEST_F(RestartCheck, CardIsReadAgainAfterItsRestart) {
    struct Case {
        const char* name;
        std::optional<std::array<std::uint16_t, 4>> revision_after;  // none: the card is gone
        DeviceCheckOutcome outcome;
        const char* firmware;
    };
    // A revision reads as its last element, then its third, then its first: {7,0,2,1} gives 1.2.7.
    // The second element does not count, as ServedCard's {7,99,2,1} also reads as 1.2.7.
    const Case cases[] = {
        {"runs the offered version", std::array<std::uint16_t, 4>{7, 0, 2, 1},
         DeviceCheckOutcome::Verified, "1.2.7"},
        {"runs another version", std::array<std::uint16_t, 4>{8, 0, 2, 1},
         DeviceCheckOutcome::OtherVersion, "1.2.8"},
        {"not listed again", std::nullopt, DeviceCheckOutcome::NotBack, "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkingDirectory dir;
        view = RecordingView();
        form.reset();
        can.channels = {ServedCard("zbusy", 3, 0x11)};
        can.channels[0].revision = std::array<std::uint16_t, 4>{6, 0, 2, 1};  // runs 1.2.6
        Select({"Card 3"});
        // Programming changes what the card reports, and the restart pass ends programming mode.
        pelko.on_reset = [&] {
            if (c.revision_after)
                can.channels[0].revision = c.revision_after;
            else
                can.channels.clear();
        };
        Form().ProgramBtnClick();
        // The callback refers to the loop's case, so it is cleared before that case goes out of
        // scope.
        pelko.on_reset = nullptr;
        ASSERT_EQ(view.checks.size(), 1u);
        EXPECT_EQ(view.checks[0].second.outcome, c.outcome);
        EXPECT_EQ(view.checks[0].second.firmware, c.firmware);
        EXPECT_EQ(view.Status(),
                  c.outcome == DeviceCheckOutcome::Verified ? "Success!" : "Failure!");
    }
}

TEST_F(RestartCheck, FailedProgrammingIsNotCheckedAndAnEmptyImageIsNeverSent) {
    WriteNetworkIndex();
    // This overwrites the image that WriteNetworkIndex wrote, so the index names an empty file.
    WriteFile("qz_firm/fw.bin", "");
    network = {FakeNetworkDevice()};
    Select({"QZ One"});
    Form().ProgramBtnClick();
    EXPECT_TRUE(qz->updates.empty());
    EXPECT_TRUE(view.checks.empty());
    EXPECT_TRUE(view.Logged("QZ firmware file cannot be sent: the firmware image " +
                            (cwd.Path() / "qz_firm/fw.bin").string() + " is empty."))
        << ::testing::PrintToString(view.log);
    // The device reaches only the programming step and gets no restart check.
    EXPECT_EQ(view.run_steps,
              (std::vector<std::pair<int, DeviceRunStep>>{{0, DeviceRunStep::Programming}}));
    EXPECT_EQ(view.Status(), "Failure!");
}

}  // namespace
}  // namespace pelkoflash_gui::testing
