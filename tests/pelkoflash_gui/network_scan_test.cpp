// The wizard finding a network device by a real scan on a private multicast network (root
// only; skipped otherwise), listing it and updating its firmware.

#include <gtest/gtest.h>

#include "fakes.h"
#include "lab_fixture.h"
#include "pelkoflash_gui/main_form.h"
#include "test_files.h"

namespace pelkoflash_gui::testing {
namespace {

// Reports zero CAN channels, so the only row in the list is the scanned network device. Every
// per-channel call fails with -1.
class NoCards : public CanLibrary {
public:
    int canInitializeLibrary() override { return 0; }
    int canUnloadLibrary() override { return 0; }
    int canGetNumberOfChannels(int* count) override {
        *count = 0;
        return 0;
    }
    int canGetChannelData(int, int, void*, std::size_t) override { return -1; }
    int canOpenChannel(int, int) override { return -1; }
    int wdFlashLeds(int, int, int) override { return -1; }
    int canClose(int) override { return 0; }
};

class WizardScanLab : public discovery_lab::LabTest {};

// A real lab device is started from the JSON description, and the scan then has to find it over
// the network.
TEST_F(WizardScanLab, ScannedDeviceIsListedAndUpdated) {
    const discovery_lab::DeviceLink link = add_device_checked();
    start_devices(
        link,
        R"({"devices": [{"name": "Scanned Gateway", "ean": "7331453000017", "serial_number": 77,
                    "firmware_ean": "7331453000024", "firmware_version": "1.0.0", "port": 7701}]})",
        "any", "scanned");

    TempWorkingDirectory cwd;
    WriteFile("qz_firm/fw.bin", "QZFW6.1.0\n" + std::string(3000, 'z'));
    // The entry's two EAN halves must together match the scanned device's firmware EAN for the
    // offered-version column to read 6.1.0.
    WriteFile("qz_firm/qz_flash.ini",
              "[Index]\nF0=G\n[G]\nEanHi=0x73314\nEanLo=0x53000024\nFile=fw.bin\nVersion=6.1.0\n");

    RecordingView view;
    NoCards can;
    FakePelko pelko;
    FakeVomb vomb;
    desktop_services::RecordingDesktopServices desktop;
    // The loader folder is the test executable's folder; the two trailing members are left empty.
    WizardServices services{&can, &pelko, &vomb, &desktop, library_loader::ExecutableFolder(),
                            {},   {}};
    TMainForm form(view, services);
    form.FormShow();
    ASSERT_EQ(form.List().Count(), 1);
    EXPECT_EQ(form.List().Row(0)->caption, "Scanned Gateway");
    // In column order, the expected sub-items include the current version "1.0.0", the offered
    // version "6.1.0" and the folder "qzdll".
    EXPECT_EQ(form.List().Row(0)->sub_items,
              (std::vector<std::string>{"0", "77", "1.0.0", "6.1.0", "", "qzdll", "1"}));

    form.NextBtnClick();
    // With nothing selected, the double-click must not disturb the later steps; only after row 0
    // is selected does a double-click open the update page.
    form.ListViewDblClick();  // nothing selected yet
    form.List().SetSelected(0, true);
    form.ListViewDblClick();
    ASSERT_EQ(form.ActivePageIndex(), UpdateSheet);
    form.ProgramBtnClick();
    // The view log is printed on failure so that a failed lab update can be diagnosed.
    EXPECT_EQ(view.Status(), "Success!") << ::testing::PrintToString(view.log);
    EXPECT_TRUE(view.Logged("QZ firmware update finished: success (0)."));
    ASSERT_EQ(form.List().Count(), 1);
    // The list is rebuilt after the run, and the device now reports the version that was just
    // written.
    EXPECT_EQ(form.List().Row(0)->sub_items[kSubFirmwareVersion], "6.1.0");
}

}  // namespace
}  // namespace pelkoflash_gui::testing
