// The wizard's rules against the real libraries: the CAN library and vomb programmer stand-ins
// and the pelko programmer over the device lab, and the network library over simulated network
// devices reached by direct connection.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "fakes.h"
#include "pelko_lab/lab.h"
#include "pelkoflash_gui/linked_libraries.h"
#include "pelkoflash_gui/main_form.h"
#include "qz_device_sim/simulated_device.h"
#include "test_files.h"

namespace pelkoflash_gui::testing {
namespace {

namespace fs = std::filesystem;

// Shared by every lab card and index entry, so the entries differ only in their EAN low half.
constexpr std::uint32_t kEanHi = 7;
// Split into its high and low 32-bit halves for the qz index. FirmwareEanText later shows it as
// the 16 hex digits "0007331453000024".
constexpr std::uint64_t kNetworkFirmwareEan = 0x7331453000024ULL;

// An image's version word: each field's decimal digits one per nibble (3.0.12 is 0x03000012).
std::uint32_t VersionWord(std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
    // Packs each decimal digit into its own nibble, lowest first. For 12, the digit 2 goes to
    // shift 0 and 1 to shift 4, giving 0x12; with major 3 the word is 0x03000012. A value of 0
    // packs to 0.
    auto nibbles = [](std::uint32_t number) {
        std::uint32_t packed = 0;
        for (int shift = 0; number > 0; shift += 4, number /= 10)
            packed |= (number % 10) << shift;
        return packed;
    };
    return nibbles(major) << 24 | nibbles(minor) << 16 | nibbles(build);
}

// Fixes the EAN high half, sets the serial to 1000 + card and sets firmware 1.0.0. For example,
// card 3 gets serial 1003, which the "Pelko Orphan" row shows.
pelko_lab::DeviceConfig Card(const std::string& driver, int card, std::uint32_t ean_lo,
                             const std::string& description, std::uint32_t card_type,
                             std::uint32_t channels = 1) {
    pelko_lab::DeviceConfig device;
    device.driver = driver;
    device.card = card;
    device.ean_hi = kEanHi;
    device.ean_lo = ean_lo;
    device.description = description;
    device.card_type = card_type;
    device.channels = channels;
    device.serial = 1000 + static_cast<std::uint32_t>(card);
    device.firmware = {1, 0, 0};
    return device;
}

// An index file offering `version` and listing one image per EAN low half.
void WriteIndex(const fs::path& path,
                const std::vector<std::pair<std::uint32_t, std::string>>& images,
                std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
    // Two images produce F0=Entry0 and F1=Entry1 under [index], then [Entry0] and [Entry1]
    // sections holding the decimal EAN low, the shared EAN high and the file name.
    std::string text = "[default]\nMajorVersion=" + std::to_string(major) +
                       "\nMinorVersion=" + std::to_string(minor) +
                       "\nBuildNumber=" + std::to_string(build) + "\n[index]\n";
    for (std::size_t i = 0; i < images.size(); ++i)
        text += "F" + std::to_string(i) + "=Entry" + std::to_string(i) + "\n";
    for (std::size_t i = 0; i < images.size(); ++i) {
        text += "[Entry" + std::to_string(i) + "]\nEanLo=" + std::to_string(images[i].first) +
                "\nEanHi=" + std::to_string(kEanHi) + "\nFile=" + images[i].second + "\n";
    }
    WriteFile(path, text);
}

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Firmware folders: mpelko for zbusy and zbusyr, pcie for zbusf, sarn for zbusl.
        WriteProgrammableImage("mpelko/duo.img", kEanHi, 0x30007001, VersionWord(2, 2, 5));
        WriteProgrammableImage("mpelko/solo.img", kEanHi, 0x30007002, VersionWord(1, 9, 0));
        WriteIndex("mpelko/pelkoflash.ini", {{0x30007001, "duo.img"}, {0x30007002, "solo.img"}}, 2,
                   2, 5);
        WriteProgrammableImage("pcie/quad.img", kEanHi, 0x30007003, VersionWord(3, 0, 12));
        WriteIndex("pcie/pelkoflash.ini", {{0x30007003, "quad.img"}}, 3, 0, 12);
        WriteProgrammableImage("sarn/legacy.img", kEanHi, 0x30007004, VersionWord(4, 0, 1));
        WriteIndex("sarn/vombflash.ini", {{0x30007004, "legacy.img"}}, 4, 0, 1);
        WriteFile("mpelko/ReleaseNotes.txt", "notes");
        // Network firmware for the first simulated device's firmware EAN.
        WriteFile("qz_firm/qz_5_0_0.bin", "QZFW5.0.0\n" + std::string(5000, 'q'));
        WriteFile(
            "qz_firm/qz_flash.ini",
            "[Index]\nF0=Gateway\n[Gateway]\nEanHi=" + std::to_string(kNetworkFirmwareEan >> 32) +
                "\nEanLo=" + std::to_string(kNetworkFirmwareEan & 0xFFFFFFFFu) +
                "\nFile=qz_5_0_0.bin\nVersion=5.0.0\n");

        // The lab's devices are configured only after the index and image files are written.
        pelko_lab::LabConfig config;
        config.devices = {
            Card("zbusy", 0, 0x30007001, "Pelko Duo", 48, 2),
            Card("zbusyr", 1, 0x30007002, "Pelko Solo", 56),
            Card("zbusf", 2, 0x30007003, "Pelko Quad", 62),
            Card("zbusl", 0, 0x30007004, "Vomb Legacy", 76),
            Card("zbusy", 3, 0x30007005, "Pelko Orphan", 50),  // no folder offers firmware
            Card("zbusy", 4, 0x30006348, "Hidden", 50),        // never listed
        };
        lab_ = std::make_unique<pelko_lab::Lab>((cwd_.Path() / "dev").string(), config);
        ::setenv("PELKO_DEVICE_NAMESPACE", lab_->namespace_dir().c_str(), 1);

        qz_device_sim::DeviceConfig gateway;
        gateway.name = "Sim Gateway";
        gateway.serial_number = 1;
        gateway.firmware_ean = kNetworkFirmwareEan;
        gateway.firmware_version = "4.0.0";
        gateway.chunk_size = 1000;
        // Copies the gateway and changes its name, serial and EAN to one the qz index does not
        // list, so its row shows "missing".
        qz_device_sim::DeviceConfig unmapped = gateway;
        unmapped.name = "Sim Unmapped";
        unmapped.serial_number = 2;
        unmapped.firmware_ean = 0x7331453000999ULL;
        for (const auto& device : {gateway, unmapped}) {
            network_.push_back(std::make_unique<qz_device_sim::SimulatedDevice>(device));
            network_.back()->start();
        }
        // A comma-separated list of both simulators' loopback ports, set in the environment before
        // the form is built or shown.
        const std::string addresses = "127.0.0.1:" + std::to_string(network_[0]->port()) +
                                      ",127.0.0.1:" + std::to_string(network_[1]->port());
        ::setenv("QZ_API_STATIC_DEVICES", addresses.c_str(), 1);

        WizardServices services;
        services.can = &can_;
        services.pelko = &pelko_;
        services.vomb = &vomb_;
        services.desktop = &desktop_;
        services.program_folder = library_loader::ExecutableFolder();
        // The sleep does nothing, so LED blinking and other waits cost no time.
        services.sleep = [](std::chrono::milliseconds) {};
        form_ = std::make_unique<TMainForm>(view_, std::move(services));
    }

    void TearDown() override {
        // Destroys the form before the simulators stop, then clears the environment so the next
        // test sets its own values.
        form_.reset();
        for (auto& device : network_)
            device->stop();
        ::unsetenv("QZ_API_STATIC_DEVICES");
        ::unsetenv("PELKO_DEVICE_NAMESPACE");
    }

    // A linear search by caption that records a non-fatal failure and returns -1 when no row
    // matches.
    int Row(const std::string& caption) {
        for (int i = 0; i < form_->List().Count(); ++i) {
            if (form_->List().Row(i)->caption == caption)
                return i;
        }
        ADD_FAILURE() << "no row " << caption;
        return -1;
    }
    // The lab sees a closed handle on its own thread: wait for it, at most two seconds.
    bool NoHandleOpen(const std::string& driver, int card) {
        // Tries 200 times, 10 ms apart, so it gives up after about two seconds.
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (lab_->report(driver, card).open_now == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::vector<std::string> Sub(const std::string& caption) {
        return form_->List().Row(Row(caption))->sub_items;
    }

    // cwd_ is declared first, so it is constructed before and destroyed after the lab, the
    // simulators and the form, which use files under it.
    TempWorkingDirectory cwd_;
    std::unique_ptr<pelko_lab::Lab> lab_;
    std::vector<std::unique_ptr<qz_device_sim::SimulatedDevice>> network_;
    RecordingView view_;
    LinkedCanLibrary can_;
    LinkedPelkoLibrary pelko_;
    LinkedVombLibrary vomb_;
    desktop_services::RecordingDesktopServices desktop_;
    std::unique_ptr<TMainForm> form_;
};

TEST_F(EndToEndTest, ListShowsEveryCardAndNetworkDeviceWithOfferedFirmware) {
    form_->FormShow();
    // The streamed message is evaluated only when the assertion fails, so front() is reached only
    // with a non-empty vector.
    ASSERT_TRUE(view_.errors.empty()) << view_.errors.front();
    std::vector<std::string> captions;
    for (const auto& row : form_->List().Rows())
        captions.push_back(row.caption);
    // The "Hidden" card never appears, and "Pelko Orphan" has an empty offered version because no
    // folder lists its EAN.
    EXPECT_EQ(captions,
              (std::vector<std::string>{"Pelko Quad", "Vomb Legacy", "Pelko Duo", "Pelko Orphan",
                                        "Pelko Solo", "Sim Gateway", "Sim Unmapped"}));
    EXPECT_EQ(Sub("Pelko Duo"),
              (std::vector<std::string>{"0", "1000", "1.0.0", "2.2.5", "View", "zbusy", "1"}));
    EXPECT_EQ(Sub("Pelko Solo"),
              (std::vector<std::string>{"1", "1001", "1.0.0", "1.9.0", "View", "zbusyr", "1"}));
    EXPECT_EQ(Sub("Pelko Quad"),
              (std::vector<std::string>{"2", "1002", "1.0.0", "3.0.12", "View", "zbusf", "1"}));
    EXPECT_EQ(Sub("Vomb Legacy"),
              (std::vector<std::string>{"0", "1000", "1.0.0", "4.0.1", "View", "zbusl", "1"}));
    EXPECT_EQ(Sub("Pelko Orphan"),
              (std::vector<std::string>{"3", "1003", "1.0.0", "", "", "zbusy", "0"}));
    EXPECT_EQ(Sub("Sim Gateway"),
              (std::vector<std::string>{"0", "1", "4.0.0", "5.0.0", "", "qzdll", "1"}));
    EXPECT_EQ(Sub("Sim Unmapped"),
              (std::vector<std::string>{"1", "2", "4.0.0", "missing", "", "qzdll", "0"}));
    // Icons follow the card-type table: type 48 gives 1 and type 62 gives 5.
    EXPECT_EQ(form_->List().Row(Row("Pelko Duo"))->image_index, 1);
    EXPECT_EQ(form_->List().Row(Row("Pelko Quad"))->image_index, 5);
    EXPECT_EQ(form_->List().Row(Row("Sim Gateway"))->image_index, kNetworkIcon);
    EXPECT_EQ(form_->CellStyleOf(Row("Pelko Orphan"), 0), CellStyle::Disabled);
    EXPECT_EQ(form_->QzWrapper()->GetDevice(0)->FirmwareEanText(), "0007331453000024");
}

TEST_F(EndToEndTest, RunProgramsEveryDeviceAndTheRebuiltListShowsTheNewFirmware) {
    form_->FormShow();
    // Moves to device selection, checks every updatable row, moves to the update page and programs
    // all of them in one run.
    form_->NextBtnClick();
    form_->SelectAllBtnClick();
    form_->NextBtnClick();
    EXPECT_EQ(view_.Status(), "Ready to program selected devices sequentially.");
    form_->ProgramBtnClick();

    EXPECT_EQ(view_.Status(), "Success!") << ::testing::PrintToString(view_.log);
    EXPECT_EQ(view_.informations.size(), 1u);  // the zbusf card came from pcie
    EXPECT_TRUE(view_.Logged("QZ firmware update finished: success (0)."));
    // The network image is the 10-byte line "QZFW5.0.0\n" plus 5000 'q' bytes, which makes 5010
    // bytes.
    EXPECT_TRUE(view_.Logged("100% (5010/5010 bytes)."));
    EXPECT_EQ(Sub("Pelko Duo")[kSubFirmwareVersion], "2.2.5");
    EXPECT_EQ(Sub("Pelko Solo")[kSubFirmwareVersion], "1.9.0");
    // A field of 10 and more: the card's decimal 3.0.12 is the image's 0x03000012.
    EXPECT_EQ(Sub("Pelko Quad")[kSubFirmwareVersion], "3.0.12");
    EXPECT_EQ(Sub("Vomb Legacy")[kSubFirmwareVersion], "4.0.1");
    // The orphan card was not updatable, so it keeps 1.0.0.
    EXPECT_EQ(Sub("Pelko Orphan")[kSubFirmwareVersion], "1.0.0");
    EXPECT_EQ(Sub("Sim Gateway")[kSubFirmwareVersion], "5.0.0");
    // Each programmed card must be committed and finished exactly once, and its handle must end
    // closed.
    for (const auto& [driver, card] : std::vector<std::pair<std::string, int>>{
             {"zbusy", 0}, {"zbusyr", 1}, {"zbusf", 2}, {"zbusl", 0}}) {
        const pelko_lab::DeviceReport report = lab_->report(driver, card);
        EXPECT_EQ(report.commits, 1u) << driver << card;
        EXPECT_EQ(report.finishes, 1u) << driver << card;  // restarted
        EXPECT_TRUE(NoHandleOpen(driver, card)) << driver << card;
    }
    // The orphan card never had programming started.
    EXPECT_EQ(lab_->report("zbusy", 3).starts, 0u);
    // The run must leave the process in the scratch directory it started in.
    EXPECT_EQ(fs::current_path(), cwd_.Path());
}

TEST_F(EndToEndTest, FailedCardStopsTheNextCardButBothAreRestarted) {
    // Replaces the lab with only the failing card and the vomb card.
    lab_.reset();
    pelko_lab::LabConfig config;
    // Listed before the vomb card (cards come in driver-name order).
    pelko_lab::DeviceConfig failing = Card("zbusf", 2, 0x30007003, "Pelko Quad", 62);
    failing.start_status = 5;  // the device refuses to start programming
    config.devices = {failing, Card("zbusl", 0, 0x30007004, "Vomb Legacy", 76)};
    lab_ = std::make_unique<pelko_lab::Lab>((cwd_.Path() / "dev").string(), config);
    // Both simulators are stopped and the static device list is emptied, so the run covers only
    // the two cards.
    network_[0]->stop();
    network_[1]->stop();
    ::unsetenv("QZ_API_STATIC_DEVICES");
    ::setenv("QZ_API_STATIC_DEVICES", "", 1);

    form_->FormShow();
    form_->NextBtnClick();
    form_->SelectAllBtnClick();
    form_->NextBtnClick();
    form_->ProgramBtnClick();

    EXPECT_EQ(view_.Status(), "Failure!");
    EXPECT_EQ(lab_->report("zbusf", 2).starts, 1u);
    EXPECT_EQ(lab_->report("zbusf", 2).finishes, 1u);
    // The vomb card comes after the failing card and is never started, while the failing card is
    // still finished once.
    EXPECT_EQ(lab_->report("zbusl", 0).starts, 0u) << ::testing::PrintToString(view_.log);
    EXPECT_FALSE(view_.log.empty());  // the programmer's own messages reached the log
    EXPECT_EQ(view_.tones.back(), std::make_pair(262, 400));
}

TEST_F(EndToEndTest, FlashLedsBlinksTheCheckedCardFiveTimes) {
    form_->FormShow();
    form_->List().SetChecked(Row("Pelko Solo"), true);
    // Only the checked card is opened; it blinks five times and its handle is closed afterwards.
    form_->FlashLedsOfCheckedDevices();
    EXPECT_EQ(lab_->report("zbusyr", 1).blinks, 5u);
    EXPECT_EQ(lab_->report("zbusy", 0).blinks, 0u);
    EXPECT_TRUE(NoHandleOpen("zbusyr", 1));
}

}  // namespace
}  // namespace pelkoflash_gui::testing
