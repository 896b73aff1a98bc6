#pragma once
// The workers of a programming run and the hand-over of their text to the log.
//
// One worker programs one device. The main thread starts it through the event pair and waits
// for it while serving window messages (TMainForm::ProgramNonblocking). Text that a library
// produces on the worker is handed to the main thread synchronously and written into the log
// there; the worker waits until it has been written.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "pelkoflash_gui/events.h"
#include "pelkoflash_gui/flash_programmers.h"
#include "pelkoflash_gui/qzdll_wrapper.h"

namespace pelkoflash_gui {

class WizardView;

class TProgramThread {
public:
    TProgramThread(std::string driver_name, std::uint32_t index);
    TProgramThread(const TProgramThread&) = delete;
    TProgramThread& operator=(const TProgramThread&) = delete;
    // Ends a worker that was never told to start, then waits for the thread.
    virtual ~TProgramThread();

    // Lets the thread, created suspended, run.
    void Resume();

    AutoResetEvent StartEvent;  // signalled once by the main thread: begin programming
    AutoResetEvent DoneEvent;   // signalled by the worker when it waits, and when it has ended
    std::int32_t Status = 0;
    const std::uint32_t Index;
    const std::string DriverName;

protected:
    // The thread body: signal DoneEvent, wait for StartEvent, ProgramBlocking, signal DoneEvent.
    virtual void Execute();
    virtual void ProgramBlocking() = 0;
    // Derived destructors call this first, so the thread never runs a half-destroyed worker.
    void Join();

private:
    std::thread thread_;
    std::atomic<bool> terminated_{false};
};

class TPelkoThread final : public TProgramThread {
public:
    TPelkoThread(PelkoLibrary& library, std::string driver_name, std::uint32_t card);
    ~TPelkoThread() override;

protected:
    void ProgramBlocking() override;

private:
    PelkoLibrary& library_;
};

class TVombThread final : public TProgramThread {
public:
    TVombThread(VombLibrary& library, std::uint32_t card);
    ~TVombThread() override;

protected:
    void ProgramBlocking() override;

private:
    VombLibrary& library_;
};

class TQzThread final : public TProgramThread {
public:
    explicit TQzThread(std::uint32_t device_index);
    ~TQzThread() override;

    TQzDllWrapper* QzWrapper = nullptr;         // not owned
    const TQzDeviceInfo* DeviceInfo = nullptr;  // not owned
    std::string FirmwarePath;
    // Maintained by the update handlers while the update runs.
    bool FirmwareUpdateFinished = false;
    std::int32_t FirmwareUpdateResult = -1;
    std::int32_t LastReportedProgressPercent = -10;
    std::uint32_t TotalTransferBytes = 0;

protected:
    void ProgramBlocking() override;
};

// The update handlers of a network firmware update; `user_data` is the TQzThread.
void QzUpdateStarting(void* user_data, std::uint32_t total_transfer_bytes);
void QzUpdateProgress(void* user_data, std::uint32_t transferred_bytes);
void QzStartFinalizing(void* user_data);
void QzUpdateFinished(void* user_data, qz_firmware_update_result_t result);

// The process-wide state of the hand-over: the current worker, the pending text and whether
// the log's last line may still be continued. One run at a time.
class ProgramLog {
public:
    static ProgramLog& Instance();

    // The window whose log receives the text; called on the main thread.
    void Attach(WizardView* view);
    void Detach(WizardView* view);

    void SetCurrentProgramThread(TProgramThread* worker) { current_.store(worker); }
    TProgramThread* CurrentProgramThread() const { return current_.load(); }
    bool LastLineOpen() const { return last_line_open_; }
    void SetLastLineOpen(bool open) { last_line_open_ = open; }
    MainThreadSync& Sync() { return sync_; }

    // Hands `text` to the main thread and returns when it is in the log; text handed over while
    // no worker is current is not shown.
    void HandOver(std::string text);
    // Main thread: writes the pending text into the log, continuing an open last line.
    void thread_display_string();

private:
    std::atomic<TProgramThread*> current_{nullptr};
    std::mutex mutex_;
    std::string PendingDisplayText;
    bool last_line_open_ = false;
    WizardView* view_ = nullptr;
    std::thread::id main_thread_;
    MainThreadSync sync_;
};

// The text sink registered with the flash programmer libraries.
void ProgrammerPrintfCallback(const char* text);
// Hands one log line over (worker side).
void PostLogLine(const std::string& text);

}  // namespace pelkoflash_gui
