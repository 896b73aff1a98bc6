#pragma once
// The wizard window's logic: pages and their rules, the device list, the programming run.
//
// TMainForm decides; the WizardView shows. A toolkit window owns a TMainForm, implements
// WizardView, and forwards each user action to the handler of the same name:
//   buttons           NextBtnClick, BackBtnClick, CloseBtnClick, ProgramBtnClick,
//                     RefreshBtnClick, SelectAllBtnClick, SelectNoneBtnClick
//   list check box    List().SetChecked(row, checked)     (calls ListViewChange)
//   list selection    List().SetSelected(row, selected)   (calls ListViewSelectItem)
//   list mouse        ListViewClick, ListViewDblClick, ListViewMouseMove with the row and
//                     column under the pointer (-1 for none); CellStyleOf for drawing
//   popup menu        PopupMenu1Popup before showing it, ReadMe1Click, FlashLEDs1Click
//   window            FormShow once when first shown, WMDeviceChange on a device change,
//                     FormDestroy (or the destructor) when it is destroyed
// Everything runs on the main thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop_services/desktop_services.h"
#include "pelkoflash_gui/can_library.h"
#include "pelkoflash_gui/device_list.h"
#include "pelkoflash_gui/firmware_catalogue.h"
#include "pelkoflash_gui/flash_programmers.h"
#include "pelkoflash_gui/program_thread.h"
#include "pelkoflash_gui/qzdll_wrapper.h"
#include "pelkoflash_gui/wizard_view.h"

namespace pelkoflash_gui {

inline constexpr std::uint32_t kNetworkScanTimeoutMs = 1000;
// How long the run waits for a programmed network device to answer again after its restart.
inline constexpr std::chrono::milliseconds kRestartTimeout{120000};
// Each scan of that wait; a device that returns is seen at the end of the scan it returns in.
inline constexpr std::chrono::milliseconds kRestartScanRound{700};
// A device that still answers with another version this long after its update has not
// restarted into the new firmware (one that was seen gone and back is judged at once).
inline constexpr std::chrono::milliseconds kRestartSettle{3000};

// What the wizard works with besides its window.
struct WizardServices {
    CanLibrary* can = nullptr;
    PelkoLibrary* pelko = nullptr;
    VombLibrary* vomb = nullptr;
    desktop_services::DesktopServices* desktop = nullptr;
    // The program's own folder: where the network library and its firmware index are looked for.
    std::filesystem::path program_folder;
    // Makes the network binding on the first rebuild; by default a TQzDllWrapper that loads the
    // library from its six places.
    std::function<std::unique_ptr<TQzDllWrapper>()> make_qz_wrapper;
    // The pauses between LED blinks; by default the thread sleeps.
    std::function<void(std::chrono::milliseconds)> sleep;
    // How long each rebuild of the list scans for network devices.
    std::uint32_t network_scan_timeout_ms = kNetworkScanTimeoutMs;
    // The wait for programmed network devices to answer again (0: the wait is skipped) and
    // the length of each of its scans.
    std::chrono::milliseconds restart_timeout = kRestartTimeout;
    std::chrono::milliseconds restart_scan_round = kRestartScanRound;
};

// A device that the run programmed without an error, to be checked after its restart.
struct ProgrammedDevice {
    int row = -1;
    std::string name;
    std::string driver;  // family marker
    int card = 0;        // card number (CAN-library devices)
    std::string serial;  // serial number as listed
    bool serial_known = true;
    std::uint64_t serial_number = 0;  // network devices
    std::string ean;                  // network devices: the device EAN text ("n/a": unknown)
    std::string offered;              // the version the folder offers
    std::chrono::steady_clock::time_point programmed_at;
};

enum class CellStyle { Normal, Disabled, Link };

struct PopupMenuState {
    bool flash_leds_enabled = false;
    bool view_release_notes_enabled = false;
};

inline constexpr const char* kNotUpdatableHint =
    "Updating this device is not supported from this application.";

class TMainForm {
public:
    TMainForm(WizardView& view, WizardServices services);
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;
    ~TMainForm();

    // ---- Window and pages ----
    void FormShow();
    void FormDestroy();
    void NextBtnClick();
    void BackBtnClick();
    void CloseBtnClick();
    void PageControlChange();
    void UpdateNextButton();
    int WMDeviceChange();
    void LoadReadme(const std::string& file_name);

    // ---- Device list ----
    void RefreshDeviceList();
    void AddNetworkDevices();
    void AddNetworkDeviceRow(TQzDeviceInfo* info);
    void ListViewChange(int row);
    void ListViewSelectItem(int row, bool selected);
    void ListViewDblClick();
    void ListViewClick(int row, int column);
    void ListViewMouseMove(int row, int column);
    CellStyle CellStyleOf(int row, int column) const;
    void RefreshBtnClick();
    void SelectAllBtnClick();
    void SelectNoneBtnClick();
    PopupMenuState PopupMenu1Popup() const;
    void ReadMe1Click();
    void FlashLEDs1Click();
    void FlashLedsOfCheckedDevices();
    void DescribeSelectedDevice(const DeviceRow& row);
    void LogNetworkDeviceDetails(const TQzDeviceInfo* info, const std::string& firmware_file,
                                 const std::string& header);

    // ---- Programming run ----
    void ProgramBtnClick();
    std::int32_t ProgramNonblocking(TProgramThread& worker);
    std::int32_t ProgramNetworkDevice(const DeviceRow& row);
    void SetProgrammerLogging(bool enable);
    // Ends the wait for restarting devices when the scan under way ends (no new scan starts);
    // the devices not back by then are reported as not back.
    void SkipRestartWait() { skip_restart_wait_ = true; }
    bool WaitingForRestart() const { return waiting_for_restart_; }

    // ---- State ----
    DeviceList& List() { return list_; }
    const DeviceList& List() const { return list_; }
    int ActivePageIndex() const { return active_page_; }
    bool Finished() const { return Finished_; }
    bool DoNotUpdateList() const { return DoNotUpdateList_; }
    TQzDllWrapper* QzWrapper() const { return FQzWrapper.get(); }
    FirmwareCatalogue& Catalogue() { return catalogue_; }

private:
    void SetActivePage(int index);
    void AppendLog(const std::string& line);
    void ShortTone();
    void FreeNetworkBinding();
    bool ReleaseNotesCellUnderMouse(int row, int column) const;
    void OpenReleaseNotesOf(const DeviceRow& row);
    DeviceRunStep ProgramCanDevice(const DeviceRow& row, bool& ok, bool& power_cycle);
    // Reads every programmed device again after its restart and reports how each came back;
    // true when every one runs the offered firmware.
    bool CheckProgrammedDevices(const std::vector<ProgrammedDevice>& cards,
                                const std::vector<ProgrammedDevice>& network);
    DeviceCheck CheckCard(const ProgrammedDevice& card);
    // Reports each device's outcome as soon as it is settled, and returns them all.
    std::vector<DeviceCheck> WaitForNetworkDevices(const std::vector<ProgrammedDevice>& devices);
    bool ScanWhileProcessingMessages(std::chrono::milliseconds duration);
    void ReportCheck(const ProgrammedDevice& device, const DeviceCheck& check);
    void Sleep(std::chrono::milliseconds pause);

    WizardView& view_;
    WizardServices services_;
    FirmwareCatalogue catalogue_;
    DeviceList list_;
    std::unique_ptr<TQzDllWrapper> FQzWrapper;
    bool DoNotUpdateList_ = false;
    bool Finished_ = false;
    int iRelNotesIndex = kSubReleaseNotes;
    int active_page_ = ReadmeSheet;
    std::string list_tooltip_;
    bool skip_restart_wait_ = false;
    bool waiting_for_restart_ = false;
};

}  // namespace pelkoflash_gui
