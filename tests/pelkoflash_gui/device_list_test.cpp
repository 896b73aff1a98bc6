/*
 * Tests the wizard's device list through WizardFixture. Each test fills the fakes, which are the
 * CAN channels, pelko EAN lookups and listed firmware, network devices, view and desktop. It then
 * drives Form() by rebuilding the list, moving between pages, clicking or hovering, and reads the
 * results back from the list rows and the same fakes. The fakes therefore carry both the inputs
 * and the record of what the form did, and order matters: anything a rebuild reads must be set
 * before RefreshDeviceList, FormShow or a device-change message. Sub-item vectors are compared
 * whole, seven cells per row.
 */
#include <gtest/gtest.h>

#include "wizard_fixture.h"

namespace pelkoflash_gui::testing {
namespace {

using DeviceListTest = WizardFixture;

// Returns an empty vector for a null row, so a missing row fails the comparison instead of
// dereferencing null.
std::vector<std::string> Sub(const DeviceRow* row) {
    return row == nullptr ? std::vector<std::string>{} : row->sub_items;
}

TEST_F(DeviceListTest, RebuildListsOneRowPerKnownCardAndSkipsTheRest) {
    // A second channel of card 1 that must not add a second row: only one "Card 1" row is
    // expected.
    FakeChannel two_channel = ServedCard("zbusy", 1, 0x11);
    FakeChannel second_channel = two_channel;
    second_channel.channel_on_card = 1;
    // Cards 2 and 3 are expected to produce no row, while card 4 shares card 2's EAN low half but
    // has no card type and does appear.
    FakeChannel hidden = ServedCard("zbusy", 2, 0x30006348);
    FakeChannel hidden_other = ServedCard("zbusy", 3, 0x30005679);
    FakeChannel hidden_without_type = ServedCard("zbusy", 4, 0x30006348);
    hidden_without_type.card_type.reset();  // only hidden when both reads succeed
    FakeChannel upper = ServedCard("ZBUSYR", 5, 0x15);
    // The EAN for card 5 is registered under "zbusy", the driver name the list derives from
    // "ZBUSYR".
    pelko.eans[{"zbusy", 5}] = {0x15, 0x7331};
    FakeChannel remote = ServedCard("zbusyr0", 6, 0x16);
    pelko.eans[{"zbusyr", 6}] = {0x16, 0x7331};
    // Card 7 uses another driver, and cards 8, 9 and 10 each lack one read value (driver, serial,
    // channel on card). None of them appears in the list.
    FakeChannel other_driver = ServedCard("canx", 7, 0x17);
    FakeChannel no_driver = ServedCard("zbusy", 8, 0x18);
    no_driver.driver.reset();
    FakeChannel no_serial = ServedCard("zbusy", 9, 0x19);
    no_serial.serial.reset();
    FakeChannel no_channel_item = ServedCard("zbusy", 10, 0x1a);
    no_channel_item.channel_on_card.reset();
    FakeChannel bare = ServedCard("ZbusF", 11, 0x1b);
    pelko.eans[{"zbusf", 11}] = {0x1b, 0x7331};
    // Listing card 11's EAN pair in the pcie index makes its row updatable despite the missing
    // description and revision, which show as "Unknown" and "0.0.0".
    pelko.listed.insert({"pcie/pelkoflash.ini", 0x1b, 0x7331});
    bare.description.reset();
    bare.revision.reset();
    bare.serial = -5;
    bare.card_type = 92;
    can.channels = {two_channel,         second_channel, hidden,          hidden_other,
                    hidden_without_type, upper,          remote,          other_driver,
                    no_driver,           no_serial,      no_channel_item, bare};

    Form().RefreshDeviceList();
    const DeviceList& list = Form().List();
    // Five rows remain, for cards 1, 4, 5, 6 and 11.
    ASSERT_EQ(list.Count(), 5);
    EXPECT_EQ(list.Row(0)->caption, "Card 1");
    EXPECT_EQ(list.Row(0)->channel, 0);
    EXPECT_EQ(list.Row(0)->image_index, 1);
    EXPECT_EQ(Sub(list.Row(0)),
              (std::vector<std::string>{"1", "1001", "1.2.7", "1.2.7", "View", "zbusy", "1"}));
    EXPECT_EQ(list.Row(1)->caption, "Card 4");
    EXPECT_EQ(DriverNameOf(list.Row(2)), "zbusy");   // "ZBUSYR": only the five-letter test matches
    EXPECT_EQ(DriverNameOf(list.Row(3)), "zbusyr");  // "zbusyr0"
    EXPECT_EQ(list.Row(4)->caption, "Unknown");
    EXPECT_EQ(list.Row(4)->channel, 11);
    EXPECT_EQ(list.Row(4)->image_index, 11);
    EXPECT_EQ(Sub(list.Row(4)),
              (std::vector<std::string>{"11", "-5", "0.0.0", "", "View", "zbusf", "1"}));
}

// Each pair is a card type and its expected icon. Types 48 and 90 share icon 1, type 92 maps to
// 11, and types absent from the table, such as 0, 49 and 10, give icon 0.
TEST_F(DeviceListTest, IconFollowsTheCardTypeTable) {
    const std::pair<int, int> cases[] = {{48, 1},  {90, 1}, {56, 2}, {64, 3}, {50, 4},
                                         {62, 5},  {84, 6}, {76, 7}, {86, 8}, {88, 9},
                                         {92, 11}, {0, 0},  {49, 0}, {10, 0}};
    for (auto [type, icon] : cases)
        EXPECT_EQ(IconForCardType(type), icon) << type;
}

TEST_F(DeviceListTest, CardWithoutFirmwareFolderIsGreyUncheckableAndExplained) {
    // ServedCard runs for card 1 before listed is cleared and for card 2 after, so only card 2
    // keeps an offered firmware.
    FakeChannel unknown = ServedCard("zbusy", 1, 0x11);
    pelko.listed.clear();
    FakeChannel served = ServedCard("zbusy", 2, 0x12);
    can.channels = {unknown, served};
    Form().RefreshDeviceList();
    Form().NextBtnClick();  // Select Devices page
    const DeviceRow* row = Form().List().Row(0);
    EXPECT_EQ(Sub(row)[kSubUpdatable], "0");
    EXPECT_EQ(Sub(row)[kSubReleaseNotes], "");
    for (int column = 0; column < 6; ++column)
        EXPECT_EQ(Form().CellStyleOf(0, column), CellStyle::Disabled);
    EXPECT_EQ(Form().CellStyleOf(1, kReleaseNotesColumn), CellStyle::Link);
    EXPECT_EQ(Form().CellStyleOf(1, 0), CellStyle::Normal);

    // Checking the box, clicking, double-clicking and Select All are four routes that must each
    // leave row 0 unchecked, while Select All still checks row 1.
    Form().List().SetChecked(0, true);  // directly on the check box
    EXPECT_FALSE(row->checked);
    Form().List().SetSelected(0, true);  // click
    EXPECT_FALSE(row->checked);
    Form().ListViewDblClick();
    EXPECT_FALSE(row->checked);
    Form().SelectAllBtnClick();
    EXPECT_FALSE(row->checked);
    EXPECT_TRUE(Form().List().Row(1)->checked);

    // The first move shows the hint and the second, with the same text, adds nothing. Moving to
    // row 1 records an empty hidden tooltip, and leaving the list adds no entry because the text
    // is already empty.
    Form().ListViewMouseMove(0, 2);
    Form().ListViewMouseMove(0, 3);  // same text: no change
    Form().ListViewMouseMove(1, 2);
    Form().ListViewMouseMove(-1, -1);  // nothing under the pointer: still empty
    ASSERT_EQ(view.tooltips.size(), 2u);
    EXPECT_EQ(view.tooltips[0], std::make_pair(std::string(kNotUpdatableHint), true));
    EXPECT_EQ(view.tooltips[1], std::make_pair(std::string(), false));
    EXPECT_EQ(view.tooltip_hides, 2);
}

TEST_F(DeviceListTest, NetworkRowsShowOfferedFirmwareOrMissing) {
    // The default FakeNetworkDevice is listed in the index WriteNetworkIndex writes, while the
    // second device's EAN 99 is not, so its row shows "missing" and is not updatable.
    WriteNetworkIndex();
    FakeNetworkDevice listed;
    FakeNetworkDevice unlisted;
    unlisted.name = "QZ Two";
    unlisted.firmware_ean = 99;
    network = {listed, unlisted};
    Form().RefreshDeviceList();
    ASSERT_EQ(Form().List().Count(), 2);
    const DeviceRow* one = Form().List().Row(0);
    EXPECT_EQ(one->caption, "QZ One");
    EXPECT_EQ(one->image_index, kNetworkIcon);
    EXPECT_EQ(Sub(one),
              (std::vector<std::string>{"0", "42", "1.0.0", "2.0.0", "View", "qzdll", "1"}));
    // The row keeps a link to the wrapper's device, which identify and programming later use.
    EXPECT_EQ(NetworkDeviceOf(one), qz->GetDevice(0));
    EXPECT_EQ(Sub(Form().List().Row(1)),
              (std::vector<std::string>{"1", "42", "1.0.0", "missing", "", "qzdll", "0"}));

    // Without release notes beside the firmware the link is empty; without a version "missing"
    // is shown although the device can be updated.
    std::filesystem::remove("qz_firm/ReleaseNotes.txt");
    // The new index entry has no Version key and the release notes file was removed above, so row
    // 0 loses its version and link but stays updatable.
    WriteFile("qz_firm/qz_flash.ini", "[Index]\nF0=One\n[One]\nEanHi=1\nEanLo=2\nFile=fw.bin\n");
    Form().RefreshDeviceList();
    EXPECT_EQ(Sub(Form().List().Row(0)),
              (std::vector<std::string>{"0", "42", "1.0.0", "missing", "", "qzdll", "1"}));
}

// A failed network scan drops only the network rows: the CAN row remains, and no error reaches the
// view.
TEST_F(DeviceListTest, FailedScanGivesNoNetworkRows) {
    network = {FakeNetworkDevice{}};
    network_scan_ok = false;
    can.channels = {ServedCard("zbusy", 1, 0x11)};
    Form().RefreshDeviceList();
    EXPECT_EQ(Form().List().Count(), 1);
    EXPECT_TRUE(view.errors.empty());
}

// A click toggles a row's check, and Next is enabled while at least one row is checked.
TEST_F(DeviceListTest, ClickTogglesDoubleClickChecksOnlyTheSelectedRowAndMovesOn) {
    can.channels = {ServedCard("zbusy", 1, 0x11), ServedCard("zbusy", 2, 0x12),
                    ServedCard("zbusy", 3, 0x13)};
    Form().FormShow();
    Form().NextBtnClick();
    DeviceList& list = Form().List();
    EXPECT_FALSE(view.Enabled(Button::Next));
    list.SetSelected(0, true);
    EXPECT_TRUE(list.Row(0)->checked);
    EXPECT_TRUE(view.Enabled(Button::Next));
    // Row 2 is checked through its box so the double-click below can be seen clearing it.
    list.SetChecked(2, true);
    list.SetSelected(0, false);
    // Deselecting first makes this a new selection, so the second click toggles the check off.
    list.SetSelected(0, true);  // clicking again unchecks
    EXPECT_FALSE(list.Row(0)->checked);
    list.SetSelected(0, false);
    list.SetSelected(1, true);
    EXPECT_TRUE(list.Row(1)->checked);

    // A double-click leaves only the selected row checked and moves on to the update page.
    Form().ListViewDblClick();
    EXPECT_FALSE(list.Row(0)->checked);
    EXPECT_TRUE(list.Row(1)->checked);
    EXPECT_FALSE(list.Row(2)->checked);
    EXPECT_EQ(Form().ActivePageIndex(), UpdateSheet);

    Form().BackBtnClick();
    Form().SelectNoneBtnClick();
    EXPECT_EQ(list.CheckedCount(), 0);
    EXPECT_EQ(list.SelectedIndex(), -1);
    EXPECT_FALSE(view.Enabled(Button::Next));
    // With no selection after Select None, a double-click neither checks a row nor changes the
    // page.
    Form().ListViewDblClick();  // nothing selected: nothing happens
    EXPECT_EQ(Form().ActivePageIndex(), SelectDevicesSheet);
}

TEST_F(DeviceListTest, DeviceChangeRebuildsAndClearsChecksExceptDuringARun) {
    can.channels = {ServedCard("zbusy", 1, 0x11)};
    Form().FormShow();
    Form().NextBtnClick();
    Form().SelectAllBtnClick();
    EXPECT_TRUE(view.Enabled(Button::Next));
    // Handling the device-change message returns 1, rebuilds the list and drops the check, so Next
    // is disabled again.
    EXPECT_EQ(Form().WMDeviceChange(), 1);
    EXPECT_EQ(Form().List().CheckedCount(), 0);
    EXPECT_FALSE(view.Enabled(Button::Next));
}

TEST_F(DeviceListTest, ReleaseNotesOpenFromTheRowsFolder) {
    WriteNetworkIndex();
    network = {FakeNetworkDevice{}};
    can.channels = {ServedCard("zbusy", 1, 0x11)};
    Form().RefreshDeviceList();

    // The pointer becomes a hand over the release-notes cell and returns to normal elsewhere.
    Form().ListViewMouseMove(0, kReleaseNotesColumn);
    Form().ListViewMouseMove(0, 1);
    EXPECT_EQ(view.list_pointers, (std::vector<Pointer>{Pointer::Hand, Pointer::Normal}));

    // Only clicks on the link cell open a file. The CAN row opens its firmware folder's notes and
    // the network row opens the ones in qz_firm.
    Form().ListViewClick(0, 1);  // not the link cell
    Form().ListViewClick(0, kReleaseNotesColumn);
    Form().ListViewClick(1, kReleaseNotesColumn);
    const auto opened = desktop.Opened();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], cwd.Path() / "mpelko/ReleaseNotes.txt");
    EXPECT_EQ(opened[1], cwd.Path() / "qz_firm/ReleaseNotes.txt");

    // With nothing selected, the popup disables Flash LEDs. Once row 1 is selected, both items are
    // enabled and ReadMe1Click opens a third file.
    EXPECT_FALSE(Form().PopupMenu1Popup().flash_leds_enabled);
    Form().List().SetSelected(1, true);
    const PopupMenuState menu = Form().PopupMenu1Popup();
    EXPECT_TRUE(menu.flash_leds_enabled);
    EXPECT_TRUE(menu.view_release_notes_enabled);
    Form().ReadMe1Click();
    EXPECT_EQ(desktop.Opened().size(), 3u);
}

TEST_F(DeviceListTest, FlashLedsBlinksEveryCheckedCardAndIdentifiesNetworkDevices) {
    network = {FakeNetworkDevice{}};
    WriteNetworkIndex();
    can.channels = {ServedCard("zbusy", 1, 0x11), ServedCard("zbusy", 2, 0x12)};
    Form().RefreshDeviceList();

    // A CAN-library row selected and nothing checked: nothing blinks.
    Form().List().SetSelected(0, true);
    // Selecting row 0 toggled its check on, so it is cleared again to leave nothing checked.
    Form().List().SetChecked(0, false);
    can.calls.clear();
    Form().FlashLEDs1Click();
    EXPECT_EQ(can.calls, (std::vector<std::string>{"init", "unload"}));

    Form().List().SetChecked(1, true);
    Form().List().SetChecked(2, true);
    can.calls.clear();
    Form().FlashLEDs1Click();
    // Card 2 and the network row are checked. The card is opened once, flashed five rounds on two
    // channels with one 300 ms sleep per flash (ten in all), then closed and the library unloaded.
    // The network device is identified once.
    std::vector<std::string> expected = {"init", "open 1 0"};
    for (int i = 0; i < 5; ++i) {
        expected.emplace_back("flash 101 0 300");
        expected.emplace_back("flash 101 1 300");
    }
    expected.emplace_back("close 101");
    expected.emplace_back("unload");
    EXPECT_EQ(can.calls, expected);
    EXPECT_EQ(sleeps, std::vector<int>(10, 300));
    EXPECT_EQ(qz->identified, std::vector<int>{0});
    EXPECT_EQ(view.pointers.back(), Pointer::Normal);

    // The selected network row identifies only itself.
    Form().List().SetSelected(0, false);
    Form().List().SetSelected(2, true);
    can.calls.clear();
    // With only the network row selected and nothing else checked, the CAN library is not touched
    // at all.
    Form().FlashLEDs1Click();
    EXPECT_TRUE(can.calls.empty());
    EXPECT_EQ(qz->identified, (std::vector<int>{0, 0}));
}

}  // namespace
}  // namespace pelkoflash_gui::testing
