#pragma once
// The window as the wizard's logic sees it.
//
// TMainForm (main_form.h) holds every rule of the wizard: page flow, device list, programming
// run. A window toolkit implements WizardView to show what those rules decide, and forwards the
// user's actions to TMainForm's handlers; tests implement it with a recording fake. Every call
// below is made on the thread that owns the window (the main thread).
//
// The device rows themselves live in TMainForm::List() (device_list.h); the view reads them when
// told that rows changed and asks TMainForm::CellStyleOf how to draw each cell.

#include <string>

namespace pelkoflash_gui {

// SkipWait ends the wait for restarting devices (TMainForm::SkipRestartWait); it is shown only
// during that wait.
enum class Button { Back, Next, Close, Program, SkipWait };

enum class Pointer { Normal, Busy, Hand };

// Page indexes, in order.
enum Page : int { ReadmeSheet = 0, SelectDevicesSheet = 1, UpdateSheet = 2, PageCount = 3 };

// Where the programming run left one checked device.
enum class DeviceRunStep {
    Programmed,      // programmed without an error
    EanRead,         // the card's EAN could not be read: not programmed
    FirmwareLookup,  // no index or firmware file serves the device: not programmed
    NotStarted,      // an earlier card of the run failed: not programmed
    Programming,     // programming was tried and failed
};

// How a device that was programmed without an error was found after its restart. Only
// Verified is a success.
enum class DeviceCheckOutcome {
    Verified,      // answered again and runs the offered firmware
    NotBack,       // did not answer again in time, or the wait for it was skipped
    OtherVersion,  // answered again with another firmware version
};

struct DeviceCheck {
    DeviceCheckOutcome outcome = DeviceCheckOutcome::NotBack;
    std::string firmware;  // the version read back; "unknown" when none could be read
};

class WizardView {
public:
    virtual ~WizardView() = default;

    // Pages and buttons.
    virtual void ShowPage(int index) = 0;
    virtual void SetButtonEnabled(Button button, bool enabled) = 0;
    virtual void SetButtonVisible(Button button, bool visible) = 0;
    // Makes `button` the one that Enter presses (no other button is default afterwards).
    virtual void SetDefaultButton(Button button) = 0;
    virtual void FocusButton(Button button) = 0;

    // Update page: status line and log pane.
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void ClearLog() = 0;
    virtual void AppendLogLine(const std::string& line) = 0;
    // Continues the log's last line (adds a line when the log is empty).
    virtual void AppendToLastLogLine(const std::string& text) = 0;

    // Readme page.
    virtual void ClearReadme() = 0;
    virtual void AppendReadmeLine(const std::string& line) = 0;

    // Device list: all rows were replaced, or one row's check, selection or text changed.
    virtual void DeviceRowsReset() = 0;
    virtual void DeviceRowChanged(int row) = 0;
    // Suspends (true) or resumes (false) repainting of the list during a rebuild.
    virtual void SetListRepaintSuspended(bool suspended) = 0;
    // Pointer shown while the mouse is over the list (Normal or Hand).
    virtual void SetListPointer(Pointer pointer) = 0;
    virtual void HideListTooltip() = 0;
    virtual void SetListTooltip(const std::string& text, bool enabled) = 0;

    // Whole window: Normal or Busy pointer.
    virtual void SetPointer(Pointer pointer) = 0;
    // Plays a tone and returns when it has ended.
    virtual void PlayTone(int frequency_hz, int duration_ms) = 0;
    // Modal information box with an OK button; returns when it is closed.
    virtual void ShowInformation(const std::string& text) = 0;
    // Shows the text of an error that ended an operation (the program's general error report).
    virtual void ReportError(const std::string& text) = 0;
    // Lets the window repaint now.
    virtual void Repaint() = 0;
    // Handles the window messages that are waiting, then returns.
    virtual void ProcessPendingMessages() = 0;
    // Closes the window, which ends the program.
    virtual void CloseWindow() = 0;

    // The programming run turns to the checked device in `row`, and is done with it. The window
    // shows the run through the log alone; a front end without one reports each device.
    virtual void DeviceRunStarted(int /*row*/) {}
    virtual void DeviceRunEnded(int /*row*/, DeviceRunStep /*step*/) {}
    // After the restarts: how a device that `DeviceRunEnded` reported as Programmed came back.
    virtual void DeviceChecked(int /*row*/, const DeviceCheck& /*check*/) {}
};

}  // namespace pelkoflash_gui
