/*
 * Declares the fakes and the fixture used by the wizard window tests. FakeCan answers channel
 * queries from a vector of FakeCard. FakePelko looks up EANs and served index files in maps and
 * records which cards were programmed and restarted. FakeVomb answers every request with a
 * failure. FakeQzWrapper lists network devices and simulates updates through the callback
 * structure. WizardWindowTest owns the fakes and hands the window pointers to them, so tests set
 * its public fields before calling open_window.
 */
#pragma once
// A wizard window over fake libraries: a CAN library with a few cards, a flash programmer that
// serves some of them, a network binding with a few devices, tones and documents recorded.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop_services/desktop_services.h"
#include "main_form_window.hpp"
#include "platform/tones/tone_player.hpp"

namespace pelkoflash_gui::window::testing {

namespace fs = std::filesystem;

struct FakeCard {
    int card_type = 48;
    int card = 0;
    int channel_on_card = 0;
    int serial = 0;
    // Words are listed w0..w3; for example, {0, 0, 1, 2} is shown as 2.1.0.
    std::uint16_t firmware[4] = {0, 0, 0, 0};  // w0..w3: shown as w3.w2.w0
    std::uint32_t ean_lo = 0;
    std::uint32_t ean_hi = 7;
    std::string description;
    std::string driver = "zbusy";
};

class FakeCan final : public CanLibrary {
public:
    std::vector<FakeCard> channels;
    int leds_flashed = 0;

    int canInitializeLibrary() override { return 0; }
    int canUnloadLibrary() override { return 0; }
    int canGetNumberOfChannels(int* count) override {
        *count = static_cast<int>(channels.size());
        return 0;
    }
    // Every item first zeroes the caller's whole buffer, then copies at most size bytes. A short
    // buffer therefore truncates the value and a long one is zero-padded. An unknown item returns
    // -1, and a channel index out of range throws std::out_of_range from at().
    int canGetChannelData(int channel, int item, void* buffer, std::size_t size) override {
        const FakeCard& c = channels.at(static_cast<std::size_t>(channel));
        const auto put = [&](const void* data, std::size_t n) {
            std::memset(buffer, 0, size);
            std::memcpy(buffer, data, std::min(n, size));
            return 0;
        };
        switch (item) {
            case kCardType:
                return put(&c.card_type, 4);
            case kCardNumber:
                return put(&c.card, 4);
            case kChannelOnCard:
                return put(&c.channel_on_card, 4);
            case kSerialNumber:
                return put(&c.serial, 4);
            case kFirmwareRevision:
                // Copies 8 bytes, which are the four 16-bit firmware words.
                return put(c.firmware, 8);
            case kEan: {
                // The low part goes first, then the high part, each as 32 bits.
                const std::uint32_t ean[2] = {c.ean_lo, c.ean_hi};
                return put(ean, 8);
            }
            case kDescription:
                // The size + 1 bytes include the string's terminating NUL.
                return put(c.description.c_str(), c.description.size() + 1);
            case kDriverName:
                return put(c.driver.c_str(), c.driver.size() + 1);
            default:
                return -1;
        }
    }
    // The returned handle is the channel index itself.
    int canOpenChannel(int channel, int) override { return channel; }
    // The comma operator counts the flash and still returns 0.
    int wdFlashLeds(int, int, int) override { return ++leds_flashed, 0; }
    int canClose(int) override { return 0; }
};

class FakePelko final : public PelkoLibrary {
public:
    std::map<int, std::pair<std::uint32_t, std::uint32_t>> ean_of_card;  // card -> (lo, hi)
    std::map<std::string, std::set<std::uint32_t>> served;               // index file -> EAN lo
    std::map<int, int> result_of_card;                                   // programming result
    std::vector<int> programmed, restarted;
    PrintfCallback sink = nullptr;

    void register_printf_callback_pelko(PrintfCallback callback) override { sink = callback; }
    // A card with no entry returns 1 and leaves lo and hi unwritten.
    int GetEanPelko(const char*, int card, std::uint32_t* lo, std::uint32_t* hi) override {
        const auto it = ean_of_card.find(card);
        if (it == ean_of_card.end())
            return 1;
        *lo = it->second.first;
        *hi = it->second.second;
        return 0;
    }
    int matchIniPelko(const char* index_file, std::uint32_t lo, std::uint32_t) override {
        const auto it = served.find(index_file);
        // Returns 0 only when the index file is listed and its set holds this EAN low part; the
        // high part is ignored.
        return it != served.end() && it->second.contains(lo) ? 0 : -1;
    }
    void SetFilenamePelko(const char*) override {}
    // Records the card and sends the log text in two pieces through the registered callback, if
    // one is set. It then returns that card's configured result, which defaults to 0.
    int DoProgramPelko(const char*, int card) override {
        programmed.push_back(card);
        if (sink != nullptr) {
            sink("Programming ");
            sink("card\n");
        }
        const auto it = result_of_card.find(card);
        return it == result_of_card.end() ? 0 : it->second;
    }
    std::function<void(int card)> on_restart;  // what the card does when it restarts
    // Returns 1 in every case, after recording the card and running on_restart if it is set.
    int cleanup_and_reset_pelko(const char*, int card) override {
        restarted.push_back(card);
        if (on_restart)
            on_restart(card);
        return 1;
    }
};

class FakeVomb final : public VombLibrary {
public:
    void register_printf_callback(PrintfCallback) override {}
    // Every query reports failure or no match, so no device is ever handled through this library.
    int GetEan(int, std::uint32_t*, std::uint32_t*, std::uint32_t*) override { return 1; }
    int matchIni(const char*, std::uint32_t, std::uint32_t, std::uint32_t) override { return -1; }
    void SetFilename(const char*) override {}
    int DoProgram(int) override { return 1; }
    int cleanup_and_reset(int) override { return 0; }
};

struct FakeNetworkDevice {
    std::string name;
    std::uint64_t firmware_ean = 0;
    std::string firmware_version;
    // What it answers with once it has restarted after an update; none: it never answers.
    std::optional<std::string> version_after = "1.4.0";
};

// A network binding that finds the given devices and updates them without a library.
class FakeQzWrapper final : public TQzDllWrapper {
public:
    FakeQzWrapper(fs::path folder, std::vector<FakeNetworkDevice> devices, int* identified)
        : TQzDllWrapper(std::move(folder)), devices_(std::move(devices)), identified_(identified) {}

    // Rebuilds FDevices on every scan. A device that has been updated is listed with
    // version_after, or left out when version_after is empty. index counts only the listed
    // devices. The handle 0x1000 + i keeps the position in devices_, so it stays stable when an
    // earlier device is skipped. The serial is 42 + i, so the first device is 42.
    bool ScanDevices(std::uint32_t) override {
        ClearDevices();
        int index = 0;
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            const auto& d = devices_[i];
            const bool restarted = updated_.contains(i);
            if (restarted && !d.version_after)
                continue;
            // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle the fake never dereferences
            auto* handle = reinterpret_cast<qz_device_t>(0x1000 + i);
            FDevices.push_back(std::make_unique<TQzDeviceInfo>(
                handle, index++, d.name, restarted ? *d.version_after : d.firmware_version,
                "0007330012345001", d.firmware_ean, QzHexText(d.firmware_ean), 42 + i,
                std::to_string(42 + i)));
        }
        return true;
    }
    // Increments the counter the fixture shares with every wrapper it makes.
    int IdentifyDevice(const TQzDeviceInfo*) override { return ++*identified_, 0; }
    int UpdateDeviceFromPath(const TQzDeviceInfo* device, const std::string&,
                             const TqzFirmwareUpdateCallbacks* cb) override {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the handle carries the device's position
        updated_.insert(reinterpret_cast<std::uintptr_t>(device->DeviceHandle()) - 0x1000);
        // Calls the callbacks in this order: start with a total of 1000, progress at 0, 500 and
        // 1000, finalize, then finish with status 0.
        cb->update_starting(cb->user_data, 1000);
        for (std::uint32_t sent : {0u, 500u, 1000u})
            cb->report_progress(cb->user_data, sent);
        cb->start_finalizing(cb->user_data);
        cb->update_finished(cb->user_data, 0);
        return 0;
    }

private:
    std::vector<FakeNetworkDevice> devices_;
    std::set<std::size_t> updated_;
    int* identified_;
};

// Returns the QApplication that main() created; defined in wizard_fixture.cpp.
QApplication& application();

// Working folder with firmware for the first two cards (mpelko) and the first network device.
class WizardWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the window and shows it (start-up runs: scan, readme).
    void open_window();
    MainFormWindow& window() { return *window_; }
    MainFormWidgets& ui() { return window_->widgets(); }
    TMainForm& form() { return window_->form(); }

    QPoint row_centre(int row, int column = 0) const;
    QPoint check_box_of(int row) const;
    void click_check_box(int row);
    bool checked(int row) const;
    int current_page() const { return window_->widgets().PageControl->currentIndex(); }
    QStringList log_lines() const;
    void write_file(const fs::path& relative, const std::string& text);

    fs::path dir_;
    fs::path previous_dir_;
    FakeCan can_;
    FakePelko pelko_;
    FakeVomb vomb_;
    desktop_services::RecordingDesktopServices desktop_;
    // make_qz_wrapper copies this vector each time it builds a wrapper, so edits made before
    // open_window reach every wrapper.
    std::vector<FakeNetworkDevice> network_;
    int identified_ = 0;
    platform::tones::RecordingTonePlayer* tones_ = nullptr;
    // open_window copies this value into the services, so a test must change it before opening the
    // window.
    std::chrono::milliseconds restart_timeout_{2000};
    // Declared after the fakes, so it is destroyed before them even apart from the explicit reset
    // in TearDown.
    std::unique_ptr<MainFormWindow> window_;
};

}  // namespace pelkoflash_gui::window::testing
