// The wizard's failure paths: the rebuild's error report, the run's outer guard, the per-row
// guard of network devices and a device whose EAN cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "wizard_fixture.h"

namespace pelkoflash_gui::testing {
namespace {

// Adds nothing to WizardFixture and only groups these tests under their own name.
class FailurePathTest : public WizardFixture {};

// A firmware image that cannot be opened, even by root: a write-only kernel attribute.
std::filesystem::path UnreadableFile() {
    // Returns the first candidate that is a regular file, or an empty path if none is. The
    // error_code overload makes a missing path count as false instead of throwing.
    for (const char* path :
         {"/sys/bus/platform/uevent", "/sys/bus/pci/rescan", "/sys/bus/cpu/uevent"}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec))
            return path;
    }
    return {};
}

// A symlink in mpelko points at a file that cannot be opened. The rebuild must report exactly one
// error naming the link by its full path, still reset the rows and keep Next disabled. Once the
// link is gone, a rebuild adds no new error and lists the one card.
TEST_F(FailurePathTest, RebuildReportsAnUnreadableImageAndShowsWhatItHad) {
    const std::filesystem::path unreadable = UnreadableFile();
    if (unreadable.empty())
        GTEST_SKIP() << "no write-only kernel attribute to stand for an unreadable file";
    std::filesystem::create_directory("mpelko");
    can.channels = {ServedCard("zbusy", 1, 0x11)};
    // remove is harmless if the file is absent; it only returns false.
    std::filesystem::remove("mpelko/card1.img");
    std::filesystem::create_symlink(unreadable, "mpelko/broken.img");

    // Snapshot taken so the check below counts only resets from this rebuild.
    const int resets = view.resets;
    Form().RefreshDeviceList();
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0],
              "Cannot open file \"" + (cwd.Path() / "mpelko/broken.img").string() + "\".");
    EXPECT_GT(view.resets, resets) << "the list is still shown";
    EXPECT_FALSE(view.Enabled(Button::Next));

    std::filesystem::remove("mpelko/broken.img");
    Form().RefreshDeviceList();
    EXPECT_EQ(view.errors.size(), 1u) << "a good folder rebuilds without a report";
    EXPECT_EQ(Form().List().Count(), 1);
}

// The status hook throws once, at device 3's restart message, in the middle of the run. Afterwards
// the busy and normal pointers set since the click must pair up, the last pointer must be Normal,
// updates must be allowed again and Close enabled. There must be no outcome status or tones, the
// wizard must not be finished, and the rebuild's lookup must come last with nothing checked.
TEST_F(FailurePathTest, ExceptionMidRunRestoresTheWindowThenRebuilds) {
    std::filesystem::create_directory("mpelko");
    can.channels = {ServedCard("zbusy", 3, 0x11)};
    Select({"Card 3"});
    // Cleared so the log holds only this run and the rebuild after it.
    pelko.log.Clear();
    bool thrown = false;
    // The thrown flag makes only the first matching status throw; a repeat of that text later goes
    // through.
    view.on_status = [&](const std::string& text) {
        if (text == "Restarting device 3..." && !thrown) {
            thrown = true;
            throw std::runtime_error("window gone");
        }
    };
    // Pointer changes from before the click are left out of the balance check.
    const std::size_t pointers_before = view.pointers.size();
    Form().ProgramBtnClick();

    ASSERT_TRUE(thrown);
    // The run's busy pointer is put back by the run itself, not only by the rebuild's own pair.
    const std::vector<Pointer> pointers(
        view.pointers.begin() + static_cast<std::ptrdiff_t>(pointers_before), view.pointers.end());
    EXPECT_EQ(std::count(pointers.begin(), pointers.end(), Pointer::Busy),
              std::count(pointers.begin(), pointers.end(), Pointer::Normal));
    EXPECT_EQ(view.pointers.back(), Pointer::Normal);
    EXPECT_FALSE(Form().DoNotUpdateList());
    EXPECT_TRUE(view.Enabled(Button::Close));
    EXPECT_NE(view.Status(), "Success!");
    EXPECT_NE(view.Status(), "Failure!");
    EXPECT_TRUE(view.tones.empty()) << "no outcome tones";
    EXPECT_FALSE(Form().Finished());
    // Rebuilt after the run: the lookup of the rebuild follows the programming.
    const auto calls = pelko.log.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "matchIniPelko mpelko/pelkoflash.ini");
    EXPECT_EQ(Form().List().CheckedCount(), 0);
}

// The hook throws while the first row is being programmed. The failure is logged with the
// exception text, the second device is still updated, and the run ends in Failure with a short 262
// Hz tone for the failed row.
TEST_F(FailurePathTest, ExceptionOnANetworkRowIsLoggedAndTheNextRowStillRuns) {
    WriteNetworkIndex();
    FakeNetworkDevice broken;
    broken.name = "Broken";
    FakeNetworkDevice good;
    good.name = "Good";
    network = {broken, good};
    Select({"Broken", "Good"});
    view.on_status = [](const std::string& text) {
        if (text == "Programming QZ device Broken...")
            throw std::runtime_error("lost the device handle");
    };
    Form().ProgramBtnClick();

    EXPECT_TRUE(view.Logged("QZ firmware update failed: lost the device handle"));
    ASSERT_EQ(qz->updates.size(), 1u);
    // Index 1 is Good, because Broken is listed first.
    EXPECT_EQ(qz->updates[0].first, 1) << "the good device is still programmed";
    EXPECT_EQ(view.Status(), "Failure!");
    EXPECT_EQ(view.tones.front(), std::make_pair(262, 100)) << "a short tone for the row";
}

TEST_F(FailurePathTest, PelkoDeviceWhoseEanCannotBeReadIsSkipped) {
    std::filesystem::create_directory("mpelko");
    can.channels = {ServedCard("zbusy", 3, 0x11)};
    Select({"Card 3"});
    // Without the (driver, card) entry, FakePelko::GetEanPelko returns 1 and writes nothing.
    pelko.eans.erase({"zbusy", 3});  // the read fails from now on
    pelko.log.Clear();
    Form().ProgramBtnClick();

    const auto calls = pelko.log.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "DoProgramPelko zbusy 3 in mpelko"), 0);
    EXPECT_EQ(calls.front(), "GetEanPelko zbusy 3");
    // The second call must not be an index lookup, since no EAN was read to look up.
    EXPECT_NE(calls.at(1), "matchIniPelko pelkoflash.ini") << "no lookup with an EAN not read";
    EXPECT_TRUE(view.Logged("Unable to read the EAN of device 3; it was not programmed."));
    // The only row started is row 0, and it ends at the EAN-read step.
    EXPECT_EQ(view.run_steps,
              (std::vector<std::pair<int, DeviceRunStep>>{{0, DeviceRunStep::EanRead}}));
    EXPECT_EQ(view.Status(), "Failure!");
}

}  // namespace
}  // namespace pelkoflash_gui::testing
