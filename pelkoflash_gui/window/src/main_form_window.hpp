#pragma once

#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>
#include <memory>

#include "main_form_widgets.hpp"
#include "pelkoflash_gui/main_form.h"
#include "pelkoflash_gui/wizard_view.h"
#include "platform/device_watch/device_watch.hpp"
#include "platform/tones/tone_player.hpp"

namespace pelkoflash_gui::window {

// The wizard window: shows what the wizard core (TMainForm) decides and forwards the user's
// actions to its handlers. The core owns every rule; this class owns widgets only.
class MainFormWindow : public QDialog, public WizardView {
    Q_OBJECT

public:
    // `services` are the wizard core's collaborators; `tones` plays the outcome tones.
    MainFormWindow(WizardServices services, std::unique_ptr<platform::tones::TonePlayer> tones,
                   QWidget* parent = nullptr);
    ~MainFormWindow() override;

    TMainForm& form() { return *form_; }
    MainFormWidgets& widgets() { return ui_; }

    // Starts listening for devices coming and going in `directory` (the device namespace).
    // Answers false, and the window works on without it, when the folder cannot be watched.
    bool watch_devices(const std::filesystem::path& directory);

    // WizardView
    void ShowPage(int index) override;
    void SetButtonEnabled(Button button, bool enabled) override;
    void SetButtonVisible(Button button, bool visible) override;
    void SetDefaultButton(Button button) override;
    void FocusButton(Button button) override;
    void SetStatusText(const std::string& text) override;
    void ClearLog() override;
    void AppendLogLine(const std::string& line) override;
    void AppendToLastLogLine(const std::string& text) override;
    void ClearReadme() override;
    void AppendReadmeLine(const std::string& line) override;
    void DeviceRowsReset() override;
    void DeviceRowChanged(int row) override;
    void SetListRepaintSuspended(bool suspended) override;
    void SetListPointer(Pointer pointer) override;
    void HideListTooltip() override;
    void SetListTooltip(const std::string& text, bool enabled) override;
    void SetPointer(Pointer pointer) override;
    void PlayTone(int frequency_hz, int duration_ms) override;
    void ShowInformation(const std::string& text) override;
    void ReportError(const std::string& text) override;
    void Repaint() override;
    void ProcessPendingMessages() override;
    void CloseWindow() override;

signals:
    // The window has been painted for the first time (after the start-up scan).
    void firstPainted();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPushButton* button_of(Button button) const;
    void fill_row(QTreeWidgetItem* item, int row);
    void sync_rows();
    void show_popup(QPoint viewport_point);
    void connect_handlers();
    // Runs a core handler; an error that escapes it is shown like any other error report.
    template <typename Handler>
    void guarded(Handler&& handler);

    MainFormWidgets ui_;
    std::unique_ptr<platform::tones::TonePlayer> tones_;
    std::unique_ptr<TMainForm> form_;
    std::unique_ptr<platform::device_watch::DeviceWatch> device_watch_;
    QPointer<QSocketNotifier> device_notifier_;
    bool shown_once_ = false;
    bool painted_once_ = false;
    QString list_tooltip_;
};

}  // namespace pelkoflash_gui::window
