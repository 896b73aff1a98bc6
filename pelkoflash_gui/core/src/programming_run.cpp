// The programming run behind the Start button.

#include <cstdlib>
#include <exception>
#include <filesystem>

#include "pelkoflash_gui/firmware_image_check.h"
#include "pelkoflash_gui/main_form.h"
#include "text_format.h"

namespace pelkoflash_gui {
namespace {

// Shown after a successful run in which any device was matched through the pcie firmware folder.
constexpr const char* kPowerCycleNotice =
    "When updating PCIe or Mini PCIe devices, a complete shutdown of the computer is required in "
    "order to "
    "power cycle the device.";
// The length of each wait slice between two rounds of window messages while a worker runs.
constexpr std::chrono::milliseconds kWaitStep(10);

int CardNumberOf(const DeviceRow& row) {
    if (row.sub_items.empty())
        return 0;
    // strtol reads the leading decimal number and gives 0 when there is none: "3" gives 3, "x"
    // gives 0.
    return static_cast<int>(std::strtol(row.sub_items[kSubCardNumber].c_str(), nullptr, 10));
}

// The row shows a firmware version that its folder offers.
bool OffersVersion(const DeviceRow& row) {
    // The column must exist and hold something other than spaces and tabs: "  " fails, "2.1"
    // passes.
    return row.sub_items.size() > kSubNewFirmwareVersion &&
           row.sub_items[kSubNewFirmwareVersion].find_first_not_of(" \t") != std::string::npos;
}

// Goes back to the working directory of its making when it ends.
class WorkingDirectoryScope {
public:
    // The directory is saved when the scope is made; restoring it uses the error_code overload, so
    // the destructor never throws and a failed restore is ignored.
    WorkingDirectoryScope() : saved_(std::filesystem::current_path()) {}
    WorkingDirectoryScope(const WorkingDirectoryScope&) = delete;
    WorkingDirectoryScope& operator=(const WorkingDirectoryScope&) = delete;
    ~WorkingDirectoryScope() {
        std::error_code ec;
        std::filesystem::current_path(saved_, ec);
    }

private:
    std::filesystem::path saved_;
};

// Makes a worker the current one for as long as it exists.
class CurrentWorkerScope {
public:
    // While set, texts handed to ProgramLog are shown; after the destructor clears it they are no
    // longer shown.
    explicit CurrentWorkerScope(TProgramThread& worker) {
        ProgramLog::Instance().SetCurrentProgramThread(&worker);
    }
    CurrentWorkerScope(const CurrentWorkerScope&) = delete;
    CurrentWorkerScope& operator=(const CurrentWorkerScope&) = delete;
    ~CurrentWorkerScope() { ProgramLog::Instance().SetCurrentProgramThread(nullptr); }
};

// What the check after the run needs to know of a row it programmed.
ProgrammedDevice ProgrammedDeviceOf(int index, const DeviceRow& row) {
    ProgrammedDevice device;
    device.row = index;
    device.name = row.caption;
    device.driver = DriverNameOf(&row);
    device.card = CardNumberOf(row);
    // Serial and offered version are taken only when the row reaches the new-version column;
    // otherwise they stay empty.
    if (row.sub_items.size() > kSubNewFirmwareVersion) {
        device.serial = row.sub_items[kSubSerial];
        device.offered = row.sub_items[kSubNewFirmwareVersion];
    }
    if (const TQzDeviceInfo* info = NetworkDeviceOf(&row)) {
        device.serial_known = info->SerialNumberKnown();
        device.serial_number = info->SerialNumber();
        device.ean = info->EanText();
    }
    // The time is taken when the record is made, just after programming returned.
    device.programmed_at = std::chrono::steady_clock::now();
    return device;
}

}  // namespace

// Both CAN libraries get the same setting: their text reaches the log only while a CAN device is
// programmed, as the run turns it off before each network device.
void TMainForm::SetProgrammerLogging(bool enable) {
    const PrintfCallback callback = enable ? ProgrammerPrintfCallback : nullptr;
    services_.pelko->register_printf_callback_pelko(callback);
    services_.vomb->register_printf_callback(callback);
}

// Programs every checked row in list order, network rows through ProgramNetworkDevice and the rest
// through ProgramCanDevice, then restarts each checked CAN row, reads back what was programmed and
// reports success or failure with tones.
void TMainForm::ProgramBtnClick() {
    DoNotUpdateList_ = true;
    try {
        view_.SetButtonEnabled(Button::Close, false);
        view_.SetPointer(Pointer::Busy);
        view_.SetStatusText("Programming...");
        view_.ClearLog();
        // The first text of this run starts a new log line rather than continuing one an earlier
        // run left open.
        ProgramLog::Instance().SetLastLineOpen(false);
        bool ok = true;
        bool power_cycle = false;
        std::vector<ProgrammedDevice> programmed_cards;
        std::vector<ProgrammedDevice> programmed_network;
        skip_restart_wait_ = false;

        for (int i = 0; i < list_.Count(); ++i) {
            if (!list_.Row(i)->checked)
                continue;
            // The copy keeps this row's values as they were when its turn began, while window
            // messages are processed during programming.
            const DeviceRow row = *list_.Row(i);
            const std::string drv = DriverNameOf(&row);
            view_.DeviceRunStarted(i);
            if (drv == "qzdll") {
                SetProgrammerLogging(false);
                DeviceRunStep step = DeviceRunStep::Programmed;
                try {
                    const std::int32_t rc = ProgramNetworkDevice(row);
                    if (rc == 0)
                        programmed_network.push_back(ProgrammedDeviceOf(i, row));
                    if (rc != 0) {
                        // ProgramNetworkDevice adds 10000 to a failed update result, so 10003 is
                        // shown as result 3, "firmware corrupt"; smaller codes are library or
                        // wrapper statuses, and the wrapper's own 1 shows as "unknown status".
                        if (rc >= 10000) {
                            const std::int32_t n = rc - 10000;
                            AppendLog(Format(
                                "QZ firmware update failed: %s (%d).",
                                QzUpdateResultText(static_cast<std::uint32_t>(n)).c_str(), n));
                        } else {
                            AppendLog(Format("QZ firmware update failed: %s (%d).",
                                             QzStatusText(rc).c_str(), rc));
                        }
                        ok = false;
                        step = DeviceRunStep::Programming;
                        ShortTone();
                    }
                } catch (const std::exception& error) {
                    AppendLog(Format("QZ firmware update failed: %s", error.what()));
                    ok = false;
                    step = DeviceRunStep::Programming;
                    ShortTone();
                }
                view_.DeviceRunEnded(i, step);
                continue;
            }
            SetProgrammerLogging(true);
            const int card = CardNumberOf(row);
            view_.SetStatusText(Format("Programming device %d...", card));
            // ok and power_cycle are updated through references. Once ok is false, later CAN rows
            // are not programmed, while network rows are still attempted.
            const DeviceRunStep step = ProgramCanDevice(row, ok, power_cycle);
            if (step == DeviceRunStep::Programmed)
                programmed_cards.push_back(ProgrammedDeviceOf(i, row));
            view_.DeviceRunEnded(i, step);
        }

        // Every checked CAN-library device leaves programming mode and restarts, whatever happened
        // to it above.
        for (int i = 0; i < list_.Count(); ++i) {
            const DeviceRow* row = list_.Row(i);
            if (!row->checked || IsNetworkRow(row))
                continue;
            const int card = CardNumberOf(*row);
            view_.SetStatusText(Format("Restarting device %d...", card));
            const std::string drv = DriverNameOf(row);
            // zbusl goes to the vomb library; every other driver name, including ones
            // ProgramCanDevice turned away, goes to the pelko library with its name.
            if (drv == "zbusl") {
                services_.vomb->cleanup_and_reset(card);
            } else {
                services_.pelko->cleanup_and_reset_pelko(drv.c_str(), card);
            }
        }

        // Only a device read back with the offered firmware counts as updated.
        if (!CheckProgrammedDevices(programmed_cards, programmed_network))
            ok = false;

        // Finished_ makes the Next button close the window, and Close becomes the default, focused
        // button.
        if (ok) {
            view_.SetStatusText("Success!");
            view_.Repaint();
            view_.PlayTone(523, 200);
            view_.PlayTone(659, 200);
            view_.PlayTone(784, 200);
            view_.PlayTone(1046, 400);
            view_.SetButtonVisible(Button::Back, false);
            view_.SetButtonVisible(Button::Next, false);
            view_.SetDefaultButton(Button::Close);
            view_.SetButtonEnabled(Button::Close, true);
            view_.SetButtonVisible(Button::Close, true);
            view_.FocusButton(Button::Close);
            Finished_ = true;
            if (power_cycle)
                view_.ShowInformation(kPowerCycleNotice);
        } else {
            view_.SetStatusText("Failure!");
            view_.Repaint();
            view_.PlayTone(262, 400);
        }
    } catch (...) {
        // An error outside the per-device handling ends the run without outcome texts or tones.
    }
    // These steps run after both success and a caught exception, so the window always leaves the
    // busy state and the list is rebuilt.
    view_.SetPointer(Pointer::Normal);
    DoNotUpdateList_ = false;
    view_.SetButtonEnabled(Button::Close, true);
    RefreshDeviceList();
}

// Looks the firmware of one CAN-library device up, makes its folder the working directory and
// programs it, unless an earlier device of the run failed.
DeviceRunStep TMainForm::ProgramCanDevice(const DeviceRow& row, bool& ok, bool& power_cycle) {
    const std::string drv = DriverNameOf(&row);
    const int card = CardNumberOf(row);
    // A driver outside both families returns FirmwareLookup without clearing ok or sounding a
    // tone.
    const bool pelko_family = drv == "zbusy" || drv == "zbusyr" || drv == "zbusf";
    if (!pelko_family && drv != "zbusl")
        return DeviceRunStep::FirmwareLookup;

    // The working directory is restored on every return below, including after a change into a
    // firmware folder.
    WorkingDirectoryScope working_directory;
    bool matched = false;
    std::optional<std::string> image_problem;
    if (pelko_family) {
        PelkoLibrary& pelko = *services_.pelko;
        std::uint32_t lo = 0;
        std::uint32_t hi = 0;
        // A device whose EAN cannot be read is skipped: no lookup with a stale or empty EAN.
        if (pelko.GetEanPelko(drv.c_str(), card, &lo, &hi) != 0) {
            AppendLog(Format("Unable to read the EAN of device %d; it was not programmed.", card));
            ok = false;
            ShortTone();
            return DeviceRunStep::EanRead;
        }
        std::string index;
        // The first index that matches wins, in this order; the mpelko index is never taken for
        // zbusf.
        if (pelko.matchIniPelko("pelkoflash.ini", lo, hi) == 0) {
            index = "pelkoflash.ini";
        } else if (pelko.matchIniPelko("mpelko/pelkoflash.ini", lo, hi) == 0 && drv != "zbusf") {
            index = "mpelko/pelkoflash.ini";
        } else if (pelko.matchIniPelko("pcie/pelkoflash.ini", lo, hi) == 0) {
            index = "pcie/pelkoflash.ini";
        }
        matched = !index.empty();
        // The image the index names is checked as every front end checks an image before it is
        // sent: a card is not put into programming mode for a file that cannot be programmed.
        if (matched)
            image_problem = PelkoImageProblem(index, lo, hi);
        if (matched && !image_problem) {
            // "pelkoflash.ini" has an empty parent, so the directory stays; "pcie/pelkoflash.ini"
            // gives "pcie", which also asks for a power cycle at the end.
            const std::filesystem::path folder = std::filesystem::path(index).parent_path();
            if (!folder.empty())
                std::filesystem::current_path(folder);
            power_cycle = power_cycle || folder == "pcie";
            // The index is named without a folder, after the working directory has become the
            // index's folder.
            pelko.SetFilenamePelko("pelkoflash.ini");
        }
    } else {
        VombLibrary& vomb = *services_.vomb;
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        std::uint32_t third = 0;
        vomb.GetEan(card, &first, &second, &third);
        if (vomb.matchIni("vombflash.ini", first, second, third) == 0) {
            matched = true;
        } else if (vomb.matchIni("sarn/vombflash.ini", first, second, third) == 0) {
            // The throwing overload is used: if the change fails, the error leaves this method and
            // ends the whole run in ProgramBtnClick's outer catch.
            std::filesystem::current_path("sarn");
            matched = true;
        } else if (vomb.matchIni("sarnv2/vombflash.ini", first, second, third) == 0) {
            std::filesystem::current_path("sarnv2");
            matched = true;
        }
        if (matched)
            vomb.SetFilename("vombflash.ini");
    }
    // No index knows the device's EAN, so it counts as a failure.
    if (!matched) {
        ok = false;
        ShortTone();
        return DeviceRunStep::FirmwareLookup;
    }
    // Without an offered version nothing says what the device would run afterwards, so it could
    // never be verified: it is not programmed either.
    if (image_problem || !OffersVersion(row)) {
        AppendLog(image_problem
                      ? Format("Firmware file for device %d cannot be programmed: %s.", card,
                               image_problem->c_str())
                      : Format("The firmware folder offers no version for device %d; it was not "
                               "programmed.",
                               card));
        ok = false;
        ShortTone();
        return DeviceRunStep::FirmwareLookup;
    }
    // After an earlier failure the lookup and checks still run and log for this device, but it is
    // not programmed.
    if (!ok)
        return DeviceRunStep::NotStarted;

    std::unique_ptr<TProgramThread> worker;
    if (pelko_family) {
        worker =
            std::make_unique<TPelkoThread>(*services_.pelko, drv, static_cast<std::uint32_t>(card));
    } else {
        worker = std::make_unique<TVombThread>(*services_.vomb, static_cast<std::uint32_t>(card));
    }
    // Declared after the worker, the scope ends first, so the worker stops being current before it
    // is destroyed and joined.
    CurrentWorkerScope current(*worker);
    if (ProgramNonblocking(*worker) != 0) {
        ok = false;
        ShortTone();
        return DeviceRunStep::Programming;
    }
    return DeviceRunStep::Programmed;
}

std::int32_t TMainForm::ProgramNonblocking(TProgramThread& worker) {
    // Back and Program stay disabled once the run has started.
    view_.SetButtonEnabled(Button::Back, false);
    view_.SetButtonEnabled(Button::Program, false);
    worker.Resume();
    // The start is released only after the worker has reported that it is running.
    worker.DoneEvent.Wait();
    worker.StartEvent.Set();
    MainThreadSync& sync = ProgramLog::Instance().Sync();
    // The worker is waited for in 10 ms slices, with window messages processed after each slice so
    // the window keeps responding.
    for (;;) {
        const bool done = WaitForEventServingHandOvers(worker.DoneEvent, sync, kWaitStep);
        view_.ProcessPendingMessages();
        if (done)
            break;
    }
    return worker.Status;
}

// Returns 1 when there is no device, no firmware or an unusable image, otherwise the library
// status. A final result other than 0 becomes 10000 plus the result, so 2 gives 10002; a missing
// final report gives 11, which QzStatusText shows as "operation failed".
std::int32_t TMainForm::ProgramNetworkDevice(const DeviceRow& row) {
    const TQzDeviceInfo* info = NetworkDeviceOf(&row);
    if (info == nullptr) {
        AppendLog("No QZ device handle is associated with the selected row.");
        return 1;
    }
    view_.SetStatusText(Format("Programming QZ device %s...", info->Name().c_str()));
    const QzFirmwareLookup firmware = catalogue_.FindQzFirmwareFile(info->FirmwareEan());
    if (!firmware.found) {
        AppendLog(Format("No QZ firmware file found for firmware EAN %s in %s.",
                         info->FirmwareEanText().c_str(), kQzFirmwareIndex));
        return 1;
    }
    // The details are logged before the image check, so they appear even when the file is refused.
    LogNetworkDeviceDetails(info, firmware.file.string(), "");
    if (const auto problem = FirmwareImageProblem(firmware.file)) {
        AppendLog(Format("QZ firmware file cannot be sent: %s.", problem->c_str()));
        return 1;
    }

    TQzThread worker(static_cast<std::uint32_t>(info->DeviceIndex()));
    // A null wrapper is passed on as is; ProgramBlocking then sets Status 1 without calling the
    // library.
    worker.QzWrapper = FQzWrapper.get();
    worker.DeviceInfo = info;
    worker.FirmwarePath = firmware.file.string();
    CurrentWorkerScope current(worker);
    std::int32_t code = ProgramNonblocking(worker);
    // The final callback is consulted only when the library call itself returned 0.
    if (code == 0) {
        if (worker.FirmwareUpdateFinished) {
            if (worker.FirmwareUpdateResult != 0) {
                code = static_cast<std::int32_t>(
                    static_cast<std::uint32_t>(worker.FirmwareUpdateResult) + 10000u);
            }
        } else {
            AppendLog("QZ firmware update did not report a final result callback.");
            code = 11;
        }
    }
    return code;
}

}  // namespace pelkoflash_gui
