/*
 * Fakes for the window and for the CAN, card-programming and network-device libraries let wizard
 * tests script what devices answer, then inspect what was shown or called. RecordingView appends
 * every view call to public vectors and counters, and can run test hooks from SetStatusText and
 * ProcessPendingMessages to throw or to do work in the middle of a run. The library fakes answer
 * from public maps and sets that the test fills, and they log each call as a string. The
 * programmer fakes keep that log in a mutex-guarded CallLog, because programming runs on a worker
 * thread. FakeQzWrapper rebuilds its device list on every scan from FakeNetworkDevice scripts and
 * remembers which devices were updated, so later scans can hide them while they restart and then
 * report a new version. TempWorkingDirectory makes a fresh temporary folder the process's working
 * directory while it lives, then restores the old one and deletes the folder.
 */
#pragma once
// Fakes of the window and of the libraries the wizard calls, for tests of the wizard's rules.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "pelkoflash_gui/can_library.h"
#include "pelkoflash_gui/flash_programmers.h"
#include "pelkoflash_gui/qzdll_wrapper.h"
#include "pelkoflash_gui/wizard_view.h"

namespace pelkoflash_gui::testing {

// Last component of the working directory. The programmer fakes append it to their log lines to
// show which folder a call was made in.
inline std::string CurrentFolderName() {
    return std::filesystem::current_path().filename().string();
}

// Records what the wizard shows.
class RecordingView : public WizardView {
public:
    std::vector<std::string> log;
    std::vector<std::string> readme;
    std::vector<std::string> statuses;
    std::vector<std::pair<int, int>> tones;
    // DeviceRunStarted appends NotStarted, and DeviceRunEnded overwrites the step of the last
    // entry.
    std::vector<std::pair<int, DeviceRunStep>> run_steps;  // row, where the run left it
    std::vector<std::pair<int, DeviceCheck>> checks;       // row, how it came back
    std::vector<std::string> informations;
    std::vector<std::string> errors;
    std::vector<Pointer> pointers;
    std::vector<Pointer> list_pointers;
    std::vector<std::pair<std::string, bool>> tooltips;
    int tooltip_hides = 0;
    // Stays -1 until ShowPage is called.
    int page = -1;
    int closes = 0;
    int resets = 0;
    int processed_messages = 0;
    // Only buttons the wizard has set appear in these maps; Enabled and Visible supply the
    // defaults for the rest.
    std::map<Button, bool> enabled;
    std::map<Button, bool> visible;
    std::optional<Button> default_button;
    std::optional<Button> focused;
    std::function<void()> on_process_messages;
    std::function<void(const std::string&)> on_status;  // may throw, as a failing window would

    // Last status shown, or empty if none was.
    std::string Status() const { return statuses.empty() ? "" : statuses.back(); }
    // A button never set counts as disabled.
    bool Enabled(Button b) const {
        auto it = enabled.find(b);
        return it != enabled.end() && it->second;
    }
    // A button never set counts as visible, the opposite default to Enabled.
    bool Visible(Button b) const {
        auto it = visible.find(b);
        return it == visible.end() || it->second;
    }
    bool Logged(const std::string& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    void ShowPage(int index) override { page = index; }
    void SetButtonEnabled(Button b, bool e) override { enabled[b] = e; }
    void SetButtonVisible(Button b, bool v) override { visible[b] = v; }
    void SetDefaultButton(Button b) override { default_button = b; }
    void FocusButton(Button b) override { focused = b; }
    // The text is recorded before the hook runs, so a hook that throws still leaves it in
    // statuses.
    void SetStatusText(const std::string& text) override {
        statuses.push_back(text);
        if (on_status)
            on_status(text);
    }
    void ClearLog() override { log.clear(); }
    void AppendLogLine(const std::string& line) override { log.push_back(line); }
    // On an empty log it first starts an empty line, so back() always has a line to extend.
    void AppendToLastLogLine(const std::string& text) override {
        if (log.empty())
            log.emplace_back();
        log.back() += text;
    }
    void ClearReadme() override { readme.clear(); }
    void AppendReadmeLine(const std::string& line) override { readme.push_back(line); }
    void DeviceRowsReset() override { ++resets; }
    void DeviceRowChanged(int) override {}
    void SetListRepaintSuspended(bool) override {}
    void SetListPointer(Pointer p) override { list_pointers.push_back(p); }
    void HideListTooltip() override { ++tooltip_hides; }
    void SetListTooltip(const std::string& text, bool e) override {
        tooltips.emplace_back(text, e);
    }
    void SetPointer(Pointer p) override { pointers.push_back(p); }
    void PlayTone(int hz, int ms) override { tones.emplace_back(hz, ms); }
    void ShowInformation(const std::string& text) override { informations.push_back(text); }
    void ReportError(const std::string& text) override { errors.push_back(text); }
    void Repaint() override {}
    // The counter is bumped before the hook runs, so a throwing hook still counts.
    void ProcessPendingMessages() override {
        ++processed_messages;
        if (on_process_messages)
            on_process_messages();
    }
    void CloseWindow() override { ++closes; }
    void DeviceRunStarted(int row) override {
        run_steps.emplace_back(row, DeviceRunStep::NotStarted);
    }
    void DeviceChecked(int row, const DeviceCheck& check) override {
        checks.emplace_back(row, check);
    }
    // ASSERT_ macros in a void function record a test failure and return at once, leaving the step
    // unwritten. An end must match the most recently started row.
    void DeviceRunEnded(int row, DeviceRunStep step) override {
        ASSERT_FALSE(run_steps.empty());
        ASSERT_EQ(run_steps.back().first, row) << "ended a device that was not started";
        run_steps.back().second = step;
    }
};

// One channel of the CAN library; an item left empty fails to read.
struct FakeChannel {
    // The four int items read as 0 by default, and driver reads as "zbusy". Revision, ean and
    // description fail to read until the test sets them.
    std::optional<std::int32_t> card_type = 0;
    std::optional<std::int32_t> card_number = 0;
    std::optional<std::int32_t> channel_on_card = 0;
    std::optional<std::int32_t> serial = 0;
    std::optional<std::array<std::uint16_t, 4>> revision;
    std::optional<std::array<std::uint32_t, 2>> ean;  // low, high
    std::optional<std::string> description;
    std::optional<std::string> driver = "zbusy";
};

class FakeCanLibrary : public CanLibrary {
public:
    std::vector<FakeChannel> channels;
    // Records init, unload, open, flash and close calls in order; channel reads are not recorded.
    std::vector<std::string> calls;

    int canInitializeLibrary() override {
        calls.emplace_back("init");
        return 0;
    }
    int canUnloadLibrary() override {
        calls.emplace_back("unload");
        return 0;
    }
    // The channel count is simply the size of channels.
    int canGetNumberOfChannels(int* count) override {
        *count = static_cast<int>(channels.size());
        return 0;
    }
    // An out-of-range channel makes at() throw std::out_of_range. put zero-fills the whole buffer
    // and copies at most size bytes; for example, description "ab" into a 16-byte buffer copies 3
    // bytes, terminator included, and leaves 13 zeros.
    int canGetChannelData(int channel, int item, void* buffer, std::size_t size) override {
        const FakeChannel& c = channels.at(static_cast<std::size_t>(channel));
        auto put = [&](const void* data, std::size_t n) {
            std::memset(buffer, 0, size);
            std::memcpy(buffer, data, std::min(n, size));
            return 0;
        };
        switch (item) {
            case kCardType:
                // Int items are 4 bytes. The revision is four uint16 values (8 bytes), and the EAN
                // is two uint32 values, low word first (8 bytes).
                return c.card_type ? put(&*c.card_type, 4) : -1;
            case kCardNumber:
                return c.card_number ? put(&*c.card_number, 4) : -1;
            case kChannelOnCard:
                return c.channel_on_card ? put(&*c.channel_on_card, 4) : -1;
            case kSerialNumber:
                return c.serial ? put(&*c.serial, 4) : -1;
            case kFirmwareRevision:
                return c.revision ? put(c.revision->data(), 8) : -1;
            case kEan:
                return c.ean ? put(c.ean->data(), 8) : -1;
            case kDescription:
                return c.description ? put(c.description->c_str(), c.description->size() + 1) : -1;
            case kDriverName:
                return c.driver ? put(c.driver->c_str(), c.driver->size() + 1) : -1;
            default:
                return -1;
        }
    }
    // The handle is 100 plus the channel, so channel 2 gives 102; later flash and close calls log
    // that number.
    int canOpenChannel(int channel, int flags) override {
        calls.push_back("open " + std::to_string(channel) + " " + std::to_string(flags));
        return 100 + channel;
    }
    int wdFlashLeds(int handle, int action, int timeout) override {
        calls.push_back("flash " + std::to_string(handle) + " " + std::to_string(action) + " " +
                        std::to_string(timeout));
        return 0;
    }
    int canClose(int handle) override {
        calls.push_back("close " + std::to_string(handle));
        return 0;
    }
};

// Calls of the flash programmers, in order, with the folder they were made in; thread-safe
// because programming runs on a worker.
class CallLog {
public:
    // Locked because the wizard programs on a worker while the test reads on the main thread.
    void Add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // Returns a copy made under the lock, so callers iterate without holding it.
    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool Has(const std::string& call) const {
        const auto calls = Calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// EAN per card and the index files that list each EAN.
class FakePelko : public PelkoLibrary {
public:
    std::map<std::pair<std::string, int>, std::pair<std::uint32_t, std::uint32_t>>
        eans;  // (driver, card) -> lo, hi
    std::set<std::tuple<std::string, std::uint32_t, std::uint32_t>> listed;  // index file, lo, hi
    std::map<int, int> program_results;                                      // card -> result
    std::vector<std::string> program_output;  // texts printed while programming
    CallLog log;
    PrintfCallback callback = nullptr;

    void register_printf_callback_pelko(PrintfCallback cb) override { callback = cb; }
    // For an unknown (driver, card), returns 1 without writing lo or hi and without printing.
    // Otherwise it writes both words and, if a callback is registered, prints "EAN read\n".
    int GetEanPelko(const char* driver, int card, std::uint32_t* lo, std::uint32_t* hi) override {
        log.Add("GetEanPelko " + std::string(driver) + " " + std::to_string(card));
        auto it = eans.find({driver, card});
        if (it == eans.end())
            return 1;
        *lo = it->second.first;
        *hi = it->second.second;
        if (callback)
            callback("EAN read\n");
        return 0;
    }
    // Returns 0 only if the exact (index file, lo, hi) triple is listed, otherwise -1. The file
    // name is matched exactly as passed, so "mpelko/pelkoflash.ini" and "pelkoflash.ini" are
    // different entries.
    int matchIniPelko(const char* index_file, std::uint32_t lo, std::uint32_t hi) override {
        log.Add("matchIniPelko " + std::string(index_file));
        return listed.contains({index_file, lo, hi}) ? 0 : -1;
    }
    void SetFilenamePelko(const char* name) override {
        log.Add("SetFilenamePelko " + std::string(name) + " in " + CurrentFolderName());
    }
    // Prints every program_output text through the callback, then returns the card's scripted
    // result, or 0 if none is set.
    int DoProgramPelko(const char* driver, int card) override {
        log.Add("DoProgramPelko " + std::string(driver) + " " + std::to_string(card) + " in " +
                CurrentFolderName());
        for (const auto& text : program_output) {
            if (callback)
                callback(text.c_str());
        }
        auto it = program_results.find(card);
        return it == program_results.end() ? 0 : it->second;
    }
    std::function<void()> on_reset;  // what the device does when it restarts
    // on_reset runs before "restarted\n" is printed. The return value is always 1.
    int cleanup_and_reset_pelko(const char* driver, int card) override {
        log.Add("cleanup_and_reset_pelko " + std::string(driver) + " " + std::to_string(card));
        if (on_reset)
            on_reset();
        if (callback)
            callback("restarted\n");
        return 1;
    }
};

class FakeVomb : public VombLibrary {
public:
    // Three EAN words per card. matchIni compares only the first word with listed and ignores the
    // other two.
    std::map<int, std::array<std::uint32_t, 3>> eans;
    std::set<std::pair<std::string, std::uint32_t>> listed;  // index file, first EAN value
    std::map<int, int> program_results;
    CallLog log;
    PrintfCallback callback = nullptr;

    void register_printf_callback(PrintfCallback cb) override { callback = cb; }
    int GetEan(int card, std::uint32_t* a, std::uint32_t* b, std::uint32_t* c) override {
        log.Add("GetEan " + std::to_string(card));
        auto it = eans.find(card);
        if (it == eans.end())
            return 1;
        *a = it->second[0];
        *b = it->second[1];
        *c = it->second[2];
        return 0;
    }
    int matchIni(const char* index_file, std::uint32_t a, std::uint32_t, std::uint32_t) override {
        log.Add("matchIni " + std::string(index_file));
        return listed.contains({index_file, a}) ? 0 : -1;
    }
    void SetFilename(const char* name) override {
        log.Add("SetFilename " + std::string(name) + " in " + CurrentFolderName());
    }
    int DoProgram(int card) override {
        log.Add("DoProgram " + std::to_string(card) + " in " + CurrentFolderName());
        if (callback)
            callback("vomb programming\n");
        auto it = program_results.find(card);
        return it == program_results.end() ? 0 : it->second;
    }
    // Unlike the Pelko fake, this prints nothing and runs no hook; it always returns 1.
    int cleanup_and_reset(int card) override {
        log.Add("cleanup_and_reset " + std::to_string(card));
        return 1;
    }
};

// A network device as the fake binding reports it, and what an update of it does.
struct FakeNetworkDevice {
    std::string name = "QZ One";
    std::uint64_t firmware_ean = 0x100000002ULL;
    std::string firmware_version = "1.0.0";
    std::uint64_t serial = 42;
    // Update script: the calls the library makes to the callbacks, then its status.
    std::vector<std::uint32_t> progress;  // transferred byte counts
    std::uint32_t total = 1000;
    bool call_starting = true;
    bool call_finalizing = true;
    // Empty means update_finished is never called.
    std::optional<std::uint32_t> finished_result = 0;
    // Returned by UpdateDeviceFromPath as the call's status.
    std::int32_t status = 0;
    // After a successful update: the scans that do not list it (it is restarting), then the
    // version it answers with; none: it never answers again. An unknown version answers the
    // version query with an error.
    int scans_gone = 1;
    std::optional<std::string> version_after = "2.0.0";
    bool version_known_after = true;
};

class FakeQzWrapper : public TQzDllWrapper {
public:
    // The base is given a path that does not exist. The overrides below serve scans, identify
    // requests and updates from devices_.
    explicit FakeQzWrapper(std::vector<FakeNetworkDevice> devices, bool scan_ok = true)
        : TQzDllWrapper(std::filesystem::path("/nonexistent")),
          devices_(std::move(devices)),
          scan_ok_(scan_ok) {}

    std::vector<int> identified;
    std::vector<std::pair<int, std::string>> updates;

    int scans = 0;
    // Runs at the start of every scan, on the thread that scans.
    std::function<void()> during_scan;

    // Each scan first empties FDevices, so a failed scan leaves the list empty. An updated device
    // is skipped while scans_gone is above zero, and skipped for good if version_after is empty.
    // Otherwise it reports version_after, or "0.0.0" marked unknown when version_known_after is
    // false. For example, with scans_gone 1 and version_after "2.0.0", the first scan after the
    // update omits the device and the second lists it as 2.0.0.
    bool ScanDevices(std::uint32_t) override {
        ClearDevices();
        ++scans;
        if (during_scan)
            during_scan();
        if (!scan_ok_)
            return false;
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            auto& d = devices_[i];
            std::string version = d.firmware_version;
            bool version_known = true;
            if (updated_.contains(i)) {
                if (d.scans_gone > 0) {
                    --d.scans_gone;
                    continue;
                }
                if (!d.version_after)
                    continue;
                version = d.version_known_after ? *d.version_after : "0.0.0";
                version_known = d.version_known_after;
            }
            // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle the fake never dereferences
            auto* handle = reinterpret_cast<qz_device_t>(0x1000 + i);
            FDevices.push_back(std::make_unique<TQzDeviceInfo>(
                handle, static_cast<int>(FDevices.size()), d.name, version,
                QzHexText(0x7331453000017ULL), d.firmware_ean, QzHexText(d.firmware_ean), d.serial,
                std::to_string(d.serial), version_known));
        }
        return true;
    }
    // Records the index and always succeeds.
    int IdentifyDevice(const TQzDeviceInfo* device) override {
        identified.push_back(device->DeviceIndex());
        return 0;
    }
    // Calls the callbacks in script order: starting, each progress count, finalizing, finished. cb
    // and every callback the script reaches must be set. The device counts as updated only when
    // status is 0 and finished_result holds 0; an empty optional compares unequal to 0u.
    int UpdateDeviceFromPath(const TQzDeviceInfo* device, const std::string& path,
                             const TqzFirmwareUpdateCallbacks* cb) override {
        updates.emplace_back(device->DeviceIndex(), path);
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the handle carries the device's position
        const auto position = reinterpret_cast<std::uintptr_t>(device->DeviceHandle()) - 0x1000;
        const FakeNetworkDevice& d = devices_.at(position);
        if (d.call_starting)
            cb->update_starting(cb->user_data, d.total);
        for (auto bytes : d.progress)
            cb->report_progress(cb->user_data, bytes);
        if (d.call_finalizing)
            cb->start_finalizing(cb->user_data);
        if (d.finished_result)
            cb->update_finished(cb->user_data, *d.finished_result);
        if (d.status == 0 && d.finished_result == 0u)
            updated_.insert(position);
        return d.status;
    }

private:
    std::vector<FakeNetworkDevice> devices_;
    // Positions in devices_ of successfully updated devices. Nothing removes them, so they stay
    // updated for every later scan.
    std::set<std::size_t> updated_;
    bool scan_ok_;
};

// A fresh folder that is the working directory while the object lives.
class TempWorkingDirectory {
public:
    // saved_ is taken before the directory changes. mkdtemp fills in the XXXXXX of the pattern in
    // place, and pattern.data() gives it a writable buffer.
    TempWorkingDirectory() : saved_(std::filesystem::current_path()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "wizard_test_XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        std::filesystem::current_path(path_);
    }
    // Not copyable, since each copy's destructor would restore the directory and delete the
    // folder.
    TempWorkingDirectory(const TempWorkingDirectory&) = delete;
    TempWorkingDirectory& operator=(const TempWorkingDirectory&) = delete;
    // The old directory is restored before deleting, so the folder removed is not the current one.
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~TempWorkingDirectory() {
        std::filesystem::current_path(saved_);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path saved_;
    std::filesystem::path path_;
};

}  // namespace pelkoflash_gui::testing
