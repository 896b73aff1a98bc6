#pragma once
// The wizard's view without a window: keeps what the wizard shows that a report needs (the log,
// the devices the run reached and where it left each one, error reports and notices) and lets
// a front end follow the log as it is written.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pelkoflash_gui/wizard_view.h"

namespace pelkoflash_gui::headless {

// What the programming run did with one checked row.
struct DeviceRunRecord {
    bool started = false;
    bool ended = false;
    DeviceRunStep step = DeviceRunStep::NotStarted;
    std::vector<std::string> log;      // the log lines written while the run was at this row
    std::optional<DeviceCheck> check;  // how it came back, for a device programmed without error
};

class HeadlessView final : public WizardView {
public:
    // Called with each completed log line (the open last line is passed when it is closed or
    // at Flush).
    std::function<void(const std::string&)> on_log_line;

    const std::vector<std::string>& Log() const { return log_; }
    const std::map<int, DeviceRunRecord>& Runs() const { return runs_; }
    const std::vector<std::string>& Errors() const { return errors_; }
    const std::vector<std::string>& Notices() const { return notices_; }
    // Forgets the log and the runs of an earlier run.
    void ResetRun();
    // Passes an open last line on.
    void Flush();

    void ShowPage(int) override {}
    void SetButtonEnabled(Button, bool) override {}
    void SetButtonVisible(Button, bool) override {}
    void SetDefaultButton(Button) override {}
    void FocusButton(Button) override {}
    void SetStatusText(const std::string&) override {}
    void ClearLog() override;
    void AppendLogLine(const std::string& line) override;
    void AppendToLastLogLine(const std::string& text) override;
    void ClearReadme() override {}
    void AppendReadmeLine(const std::string&) override {}
    void DeviceRowsReset() override {}
    void DeviceRowChanged(int) override {}
    void SetListRepaintSuspended(bool) override {}
    void SetListPointer(Pointer) override {}
    void HideListTooltip() override {}
    void SetListTooltip(const std::string&, bool) override {}
    void SetPointer(Pointer) override {}
    void PlayTone(int, int) override {}
    void ShowInformation(const std::string& text) override { notices_.push_back(text); }
    void ReportError(const std::string& text) override { errors_.push_back(text); }
    void Repaint() override {}
    void ProcessPendingMessages() override {}
    void CloseWindow() override {}
    void DeviceRunStarted(int row) override;
    void DeviceRunEnded(int row, DeviceRunStep step) override;
    void DeviceChecked(int row, const DeviceCheck& check) override;

private:
    void PassOn();

    std::vector<std::string> log_;
    bool last_line_passed_ = true;
    int current_row_ = -1;
    std::map<int, DeviceRunRecord> runs_;
    std::vector<std::string> errors_;
    std::vector<std::string> notices_;
};

}  // namespace pelkoflash_gui::headless
