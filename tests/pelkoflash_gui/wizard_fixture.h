#pragma once
// A wizard over fake libraries and a recording view, in a fresh working directory.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes.h"
#include "pelkoflash_gui/main_form.h"
#include "test_files.h"

namespace pelkoflash_gui::testing {

class WizardFixture : public ::testing::Test {
protected:
    TempWorkingDirectory cwd;
    RecordingView view;
    FakeCanLibrary can;
    FakePelko pelko;
    FakeVomb vomb;
    desktop_services::RecordingDesktopServices desktop;
    std::vector<FakeNetworkDevice> network;
    bool network_scan_ok = true;
    FakeQzWrapper* qz = nullptr;  // made by the form on its first rebuild
    std::vector<int> sleeps;
    // The wait for restarting network devices: short, with scans that take no time.
    std::chrono::milliseconds restart_timeout{400};
    std::unique_ptr<TMainForm> form;

    TMainForm& Form() {
        if (!form) {
            WizardServices services;
            services.can = &can;
            services.pelko = &pelko;
            services.vomb = &vomb;
            services.desktop = &desktop;
            services.program_folder = cwd.Path() / "program";
            services.make_qz_wrapper = [this] {
                auto wrapper = std::make_unique<FakeQzWrapper>(network, network_scan_ok);
                qz = wrapper.get();
                return wrapper;
            };
            services.sleep = [this](std::chrono::milliseconds ms) {
                sleeps.push_back(static_cast<int>(ms.count()));
            };
            services.restart_timeout = restart_timeout;
            services.restart_scan_round = std::chrono::milliseconds(1);
            form = std::make_unique<TMainForm>(view, std::move(services));
        }
        return *form;
    }

    // A CAN-library card served by the working directory's folder of its family, whose image
    // offers the version the card runs (1.2.7), so that it is read back as verified after a run.
    FakeChannel ServedCard(const std::string& driver, int card, std::uint32_t ean_lo) {
        FakeChannel c;
        c.driver = driver;
        c.card_number = card;
        c.serial = 1000 + card;
        c.ean = std::array<std::uint32_t, 2>{ean_lo, 0x7331};
        c.revision = std::array<std::uint16_t, 4>{7, 99, 2, 1};
        c.description = "Card " + std::to_string(card);
        c.card_type = 48;
        const char* folder = driver == "zbusl" ? "sarn" : driver == "zbusf" ? "pcie" : "mpelko";
        WriteImage(std::filesystem::path(folder) / ("card" + std::to_string(card) + ".img"), 0x7331,
                   ean_lo, 0x01020007);
        if (driver == "zbusl") {
            vomb.eans[card] = {ean_lo, 0, 0};
            vomb.listed.insert({"sarn/vombflash.ini", ean_lo});
        } else if (driver == "zbusf") {
            pelko.eans[{driver, card}] = {ean_lo, 0x7331};
            pelko.listed.insert({"pcie/pelkoflash.ini", ean_lo, 0x7331});
        } else {
            pelko.eans[{driver, card}] = {ean_lo, 0x7331};
            pelko.listed.insert({"mpelko/pelkoflash.ini", ean_lo, 0x7331});
        }
        return c;
    }

    // A network firmware index in the working directory listing firmware EAN 2^32 + 2.
    void WriteNetworkIndex(bool with_release_notes = true) {
        WriteFile("qz_firm/fw.bin", std::string(1000, 'f'));
        WriteFile("qz_firm/qz_flash.ini",
                  "[Index]\nF0=One\n[One]\nEanHi=1\nEanLo=2\nFile=fw.bin\nVersion=2.0.0\n");
        if (with_release_notes)
            WriteFile("qz_firm/ReleaseNotes.txt", "notes");
    }

    int RowNamed(const std::string& caption) {
        for (int i = 0; i < Form().List().Count(); ++i) {
            if (Form().List().Row(i)->caption == caption)
                return i;
        }
        return -1;
    }

    // Shows the wizard, checks the rows with the given captions and enters the Update page.
    void Select(const std::vector<std::string>& captions) {
        Form().FormShow();
        Form().NextBtnClick();
        for (const auto& caption : captions) {
            const int row = RowNamed(caption);
            ASSERT_GE(row, 0) << caption;
            Form().List().SetChecked(row, true);
        }
        Form().NextBtnClick();
    }
};

}  // namespace pelkoflash_gui::testing
