// After the programming run: every device programmed without an error is read again once it
// has restarted, and compared with the firmware it was offered.

#include <algorithm>
#include <array>
#include <future>
#include <thread>

#include "pelkoflash_gui/main_form.h"
#include "pelkoflash_gui/version_text.h"
#include "text_format.h"

namespace pelkoflash_gui {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kMessageStep(10);

std::string WaitingText(std::size_t count) {
    return Format("Waiting for %zu device%s to restart...", count, count == 1 ? "" : "s");
}

// Where the wait is with one network device.
struct Watch {
    const ProgrammedDevice* device = nullptr;
    bool done = false;
    bool seen_gone = false;  // a scan after the update did not list it
    std::optional<std::string> last_version;
    DeviceCheck check;
};

bool SameDevice(const ProgrammedDevice& device, const TQzDeviceInfo& info) {
    if (!info.SerialNumberKnown() || info.SerialNumber() != device.serial_number)
        return false;
    // The EAN must agree when both sides know it.
    return device.ean == "n/a" || info.EanText() == "n/a" || info.EanText() == device.ean;
}

}  // namespace

bool TMainForm::CheckProgrammedDevices(const std::vector<ProgrammedDevice>& cards,
                                       const std::vector<ProgrammedDevice>& network) {
    bool all_verified = true;
    for (const ProgrammedDevice& card : cards) {
        const DeviceCheck check = CheckCard(card);
        ReportCheck(card, check);
        all_verified = all_verified && check.outcome == DeviceCheckOutcome::Verified;
    }
    for (const DeviceCheck& check : WaitForNetworkDevices(network))
        all_verified = all_verified && check.outcome == DeviceCheckOutcome::Verified;
    return all_verified;
}

// The card is looked for by family and serial number among the cards the CAN library lists
// after its restart, and its firmware revision read.
DeviceCheck TMainForm::CheckCard(const ProgrammedDevice& card) {
    CanLibrary& can = *services_.can;
    can.canUnloadLibrary();
    can.canInitializeLibrary();
    int channels = 0;
    can.canGetNumberOfChannels(&channels);
    DeviceCheck check{DeviceCheckOutcome::NotBack, kUnknownVersion};
    for (int c = 0; c < channels; ++c) {
        std::int32_t channel_on_card = -1;
        std::int32_t serial = 0;
        std::array<char, 65> driver_name{};
        if (can.canGetChannelData(c, kChannelOnCard, &channel_on_card, sizeof channel_on_card) !=
                0 ||
            channel_on_card != 0 ||
            can.canGetChannelData(c, kDriverName, driver_name.data(), driver_name.size()) != 0 ||
            can.canGetChannelData(c, kSerialNumber, &serial, sizeof serial) != 0) {
            continue;
        }
        driver_name.back() = '\0';
        if (FamilyMarkerOf(driver_name.data()) != card.driver ||
            std::to_string(serial) != card.serial)
            continue;
        std::array<std::uint16_t, 4> revision{};
        if (can.canGetChannelData(c, kFirmwareRevision, revision.data(), sizeof revision) != 0)
            break;  // listed, but its version cannot be read: not known to be back
        check.firmware = Format("%d.%d.%d", revision[3], revision[2], revision[0]);
        check.outcome = SameVersion(check.firmware, card.offered)
                            ? DeviceCheckOutcome::Verified
                            : DeviceCheckOutcome::OtherVersion;
        break;
    }
    return check;
}

// Follows discovery, one scan after the other, until every device answers again with a version,
// each at most the restart time-out after its update, or the wait is skipped. Each device's
// outcome is reported as soon as it is settled. The rows' network snapshots belong to the scan
// that listed them, so they are let go first; the list is rebuilt after the run.
std::vector<DeviceCheck> TMainForm::WaitForNetworkDevices(
    const std::vector<ProgrammedDevice>& devices) {
    std::vector<Watch> watches(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        watches[i].device = &devices[i];
        watches[i].check = {DeviceCheckOutcome::NotBack, kUnknownVersion};
        watches[i].done = !devices[i].serial_known;  // it could never be recognised
        if (watches[i].done)
            ReportCheck(devices[i], watches[i].check);
    }
    auto pending = [&watches] {
        return static_cast<std::size_t>(
            std::count_if(watches.begin(), watches.end(), [](const Watch& w) { return !w.done; }));
    };
    for (int i = 0; i < list_.Count(); ++i)
        list_.Row(i)->network_device = nullptr;

    skip_restart_wait_ = services_.restart_timeout.count() <= 0;
    waiting_for_restart_ = true;
    if (pending() > 0 && !skip_restart_wait_) {
        view_.SetButtonEnabled(Button::SkipWait, true);
        view_.SetButtonVisible(Button::SkipWait, true);
    }
    const auto round = std::max(services_.restart_scan_round, std::chrono::milliseconds(1));
    while (pending() > 0 && FQzWrapper && !skip_restart_wait_) {
        const auto started = Clock::now();
        const bool any_time_left = std::any_of(watches.begin(), watches.end(), [&](const Watch& w) {
            return !w.done && started < w.device->programmed_at + services_.restart_timeout;
        });
        if (!any_time_left)
            break;
        view_.SetStatusText(WaitingText(pending()));
        view_.ProcessPendingMessages();
        if (skip_restart_wait_)
            break;
        const bool scanned = ScanWhileProcessingMessages(round);
        const auto now = Clock::now();
        for (Watch& watch : watches) {
            if (watch.done || !scanned)
                continue;
            const ProgrammedDevice& device = *watch.device;
            // The device answers when a device of its serial number does; with its version
            // when one of those gives it (the one with the offered version first).
            bool listed = false;
            const TQzDeviceInfo* found = nullptr;
            for (int d = 0; d < FQzWrapper->DeviceCount(); ++d) {
                const TQzDeviceInfo* info = FQzWrapper->GetDevice(d);
                if (info == nullptr || !SameDevice(device, *info))
                    continue;
                listed = true;
                if (!info->FirmwareVersionKnown())
                    continue;
                if (found == nullptr || SameVersion(info->FirmwareVersion(), device.offered))
                    found = info;
            }
            if (!listed) {
                watch.seen_gone = true;
                continue;
            }
            if (found == nullptr)
                continue;  // it answers, but not yet with its version
            watch.last_version = found->FirmwareVersion();
            if (SameVersion(found->FirmwareVersion(), device.offered)) {
                watch.check = {DeviceCheckOutcome::Verified, found->FirmwareVersion()};
                watch.done = true;
            } else if (watch.seen_gone || now - device.programmed_at >= kRestartSettle) {
                watch.check = {DeviceCheckOutcome::OtherVersion, found->FirmwareVersion()};
                watch.done = true;
            }
            if (watch.done)
                ReportCheck(device, watch.check);
        }
        // A scan that ended early (it failed) does not make the wait spin.
        while (!skip_restart_wait_ && Clock::now() - started < round) {
            view_.ProcessPendingMessages();
            std::this_thread::sleep_for(kMessageStep);
        }
    }
    waiting_for_restart_ = false;
    view_.SetButtonVisible(Button::SkipWait, false);
    std::vector<DeviceCheck> checks;
    checks.reserve(watches.size());
    for (Watch& watch : watches) {
        if (!watch.done) {
            // Seen with another version but not yet settled when the time ran out: that
            // version.
            if (watch.last_version)
                watch.check = {DeviceCheckOutcome::OtherVersion, *watch.last_version};
            ReportCheck(*watch.device, watch.check);
        }
        checks.push_back(watch.check);
    }
    return checks;
}

// The scan runs on a thread of its own while this one handles the window's messages in short
// steps, so the window (and its Skip button) answers during the scan. Only that thread touches
// the binding until the scan has ended; a skip takes effect when it has (no new scan starts).
bool TMainForm::ScanWhileProcessingMessages(std::chrono::milliseconds duration) {
    TQzDllWrapper* wrapper = FQzWrapper.get();
    const auto timeout_ms = static_cast<std::uint32_t>(duration.count());
    std::future<bool> scan = std::async(
        std::launch::async, [wrapper, timeout_ms] { return wrapper->ScanDevices(timeout_ms); });
    while (scan.wait_for(kMessageStep) != std::future_status::ready)
        view_.ProcessPendingMessages();
    return scan.get();
}

void TMainForm::ReportCheck(const ProgrammedDevice& device, const DeviceCheck& check) {
    switch (check.outcome) {
        case DeviceCheckOutcome::Verified:
            AppendLog(Format("%s (serial %s): updated and verified, firmware %s.",
                             device.name.c_str(), device.serial.c_str(), check.firmware.c_str()));
            break;
        case DeviceCheckOutcome::OtherVersion:
            AppendLog(Format("%s (serial %s) came back with firmware %s, not %s.",
                             device.name.c_str(), device.serial.c_str(), check.firmware.c_str(),
                             device.offered.empty() ? "a known version" : device.offered.c_str()));
            ShortTone();
            break;
        case DeviceCheckOutcome::NotBack:
            if (!device.serial_known) {
                AppendLog(
                    Format("%s: its serial number is unknown, so it cannot be recognised "
                           "after its restart; its firmware was not read back.",
                           device.name.c_str()));
            } else if (skip_restart_wait_ && device.driver == "qzdll") {
                AppendLog(
                    Format("%s (serial %s): the wait for its restart was skipped; its "
                           "firmware was not read back.",
                           device.name.c_str(), device.serial.c_str()));
            } else if (device.driver == "qzdll") {
                AppendLog(Format(
                    "%s (serial %s) did not come back within %lld s; its firmware "
                    "was not read back.",
                    device.name.c_str(), device.serial.c_str(),
                    static_cast<long long>((services_.restart_timeout.count() + 999) / 1000)));
            } else {
                AppendLog(
                    Format("%s (serial %s) was not listed again after its restart, or its "
                           "firmware could not be read.",
                           device.name.c_str(), device.serial.c_str()));
            }
            ShortTone();
            break;
    }
    view_.DeviceChecked(device.row, check);
}

}  // namespace pelkoflash_gui
