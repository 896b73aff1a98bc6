/*
 * Tests the wizard's page rules through WizardFixture's fake CAN cards, network devices and
 * recording view. Showing the form resets the CAN library, goes to the readme page and loads
 * readme.txt from the working directory, refusing anything that is not a regular file. On the
 * device page, Next depends on at least one checked row. Moving to the update page describes each
 * checked device and sets the status and the Program button by what kind of selection it is.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wizard_fixture.h"

namespace pelkoflash_gui::testing {
namespace {

using PageRulesTest = WizardFixture;

// Each FormShow is recorded as one library unload followed by two inits. On the first page Back is
// disabled.
TEST_F(PageRulesTest, StartUpRebuildsInitialisesShowsTheFirstPageAndLoadsTheReadme) {
    can.channels = {ServedCard("zbusy", 1, 0x11)};
    Form().FormShow();
    EXPECT_EQ(can.calls, (std::vector<std::string>{"unload", "init", "init"}));
    EXPECT_EQ(view.page, ReadmeSheet);
    EXPECT_FALSE(view.Enabled(Button::Back));
    EXPECT_TRUE(view.Enabled(Button::Next));
    EXPECT_EQ(view.readme,
              std::vector<std::string>{"No instructions were found - cannot find readme.txt"});

    // CRLF and LF endings both split lines, and the empty middle line is kept.
    WriteFile("readme.txt", "First line\r\n\r\nThird line\n");
    Form().FormShow();
    EXPECT_EQ(view.readme, (std::vector<std::string>{"First line", "", "Third line"}));
}

// A FIFO would block the window's thread and /dev/zero would fill memory: both are refused at
// once, with the reason.
TEST_F(PageRulesTest, ReadmeThatIsNotARegularFileIsRefused) {
    // The FIFO is made in the fixture's working directory, where the form looks for readme.txt.
    ASSERT_EQ(::mkfifo("readme.txt", 0600), 0);
    Form().FormShow();
    EXPECT_EQ(view.readme,
              (std::vector<std::string>{"No instructions were found - cannot find readme.txt",
                                        "readme.txt is not a regular file."}));
    ASSERT_EQ(::unlink("readme.txt"), 0);
    // The symbolic link's target is what gets judged, so a link to a device file is refused just
    // as the FIFO was.
    ASSERT_EQ(::symlink("/dev/zero", "readme.txt"), 0);
    Form().FormShow();
    EXPECT_EQ(view.readme,
              (std::vector<std::string>{"No instructions were found - cannot find readme.txt",
                                        "readme.txt is not a regular file."}));
}

// Next turns on as soon as any row is checked, stays on while one remains checked, and turns off
// when none is.
TEST_F(PageRulesTest, NextFollowsTheChecksOnTheSelectDevicesPage) {
    can.channels = {ServedCard("zbusy", 1, 0x11), ServedCard("zbusy", 2, 0x12)};
    Form().FormShow();
    Form().NextBtnClick();
    EXPECT_EQ(view.page, SelectDevicesSheet);
    EXPECT_TRUE(view.Enabled(Button::Back));
    EXPECT_FALSE(view.Enabled(Button::Next));
    Form().List().SetChecked(0, true);
    Form().List().SetChecked(1, true);
    EXPECT_TRUE(view.Enabled(Button::Next));
    Form().List().SetChecked(0, false);
    EXPECT_TRUE(view.Enabled(Button::Next));
    Form().List().SetChecked(1, false);
    EXPECT_FALSE(view.Enabled(Button::Next));
    Form().BackBtnClick();
    // A second Back on the first page leaves the wizard where it is.
    Form().BackBtnClick();  // never below the first page
    EXPECT_EQ(Form().ActivePageIndex(), ReadmeSheet);
}

// Row 0 is Card 1, row 1 is the mapped network device and row 2 is the unmapped one. Checking a
// card and a network device is a mixed selection, which gets its own status and closing log line.
TEST_F(PageRulesTest, UpdatePageDescribesTheSelectionAndSummarisesIt) {
    WriteNetworkIndex();
    FakeNetworkDevice unmapped;
    unmapped.name = "QZ Unmapped";
    unmapped.firmware_ean = 0x99;
    network = {FakeNetworkDevice{}, unmapped};
    can.channels = {ServedCard("zbusy", 1, 0x11)};
    Form().FormShow();
    Form().NextBtnClick();
    Form().List().SetChecked(0, true);
    Form().List().SetChecked(1, true);
    Form().NextBtnClick();

    EXPECT_EQ(view.page, UpdateSheet);
    EXPECT_FALSE(view.Enabled(Button::Next));
    EXPECT_EQ(view.Status(), "Ready to program selected devices sequentially.");
    EXPECT_TRUE(view.Enabled(Button::Program));
    const std::vector<std::string> expected = {
        "Selected Halvo device: Card 1",
        "  Serial: 1001",
        "  Current firmware: 1.2.7",
        "Selected QZ device: QZ One",
        "  Serial number: 42",
        "  Device EAN: 0007331453000017",
        "  Firmware EAN: 0000000100000002",
        "  Current firmware: 1.0.0",
        "  Firmware file: " + (cwd.Path() / "qz_firm/fw.bin").string(),
        "",
        "Mixed selection detected. Devices will be updated one after the other.",
    };
    EXPECT_EQ(view.log, expected);

    // A network device without a mapping is described with the index it was looked up in.
    Form().DescribeSelectedDevice(*Form().List().Row(2));
    // The index path is given relative to the working directory.
    EXPECT_EQ(view.log.back(), "  Firmware file: no mapping found in qz_firm/qz_flash.ini");

    // With only the CAN card checked, the status changes, but Program stays enabled.
    Form().BackBtnClick();
    Form().List().SetChecked(1, false);
    Form().NextBtnClick();
    EXPECT_EQ(view.Status(), "Ready to start programming...");
    EXPECT_TRUE(view.Enabled(Button::Program));

    // Nothing is checked, and a device change rebuilds the list. Two direct Next calls then reach
    // the update page anyway, which shows the "no devices" status, disables Program and leaves the
    // log empty.
    Form().BackBtnClick();
    Form().List().SetChecked(0, false);
    Form().WMDeviceChange();
    Form().NextBtnClick();  // what a double-click or a stale Next could still do
    Form().NextBtnClick();
    EXPECT_EQ(view.Status(), "No devices are selected.");
    EXPECT_FALSE(view.Enabled(Button::Program));
    EXPECT_TRUE(view.log.empty());
}

}  // namespace
}  // namespace pelkoflash_gui::testing
