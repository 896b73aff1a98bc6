/*
 * Runs one device's programming on a worker thread and carries the text it produces back to the
 * window. A TProgramThread signals DoneEvent once running, waits on StartEvent, calls its
 * subclass's ProgramBlocking, which stores the library result in Status, and signals DoneEvent
 * again. The QZ update handlers receive the worker as user data, keep its progress fields up to
 * date and post log lines. ProgramLog is one process-wide object: HandOver keeps the latest text
 * under a mutex and, while a current program thread is set, shows it in the attached view,
 * directly on the main thread or through sync_ from any other.
 */
#include "pelkoflash_gui/program_thread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "pelkoflash_gui/wizard_view.h"
#include "text_format.h"

namespace pelkoflash_gui {

// ---- Workers ---------------------------------------------------------------------------------

TProgramThread::TProgramThread(std::string driver_name, std::uint32_t index)
    : Index(index), DriverName(std::move(driver_name)) {}

// Each derived destructor joins too, so the thread ends while the derived object, whose
// ProgramBlocking it calls, is still whole; a second Join finds nothing joinable and returns.
TProgramThread::~TProgramThread() {
    Join();
}

// Starts the thread at most once; a call while it is still joinable does nothing.
void TProgramThread::Resume() {
    if (!thread_.joinable())
        thread_ = std::thread([this] { Execute(); });
}

void TProgramThread::Join() {
    if (!thread_.joinable())
        return;
    // terminated_ and the start signal let a thread still waiting for its start leave without
    // programming; one already in ProgramBlocking is waited for until it ends.
    terminated_ = true;
    StartEvent.Set();
    thread_.join();
}

void TProgramThread::Execute() {
    // The first signal only tells the caller the thread is running; the second, after
    // ProgramBlocking, marks the end of the work.
    DoneEvent.Set();
    if (!StartEvent.Wait() || terminated_)
        return;
    ProgramBlocking();
    DoneEvent.Set();
}

TPelkoThread::TPelkoThread(PelkoLibrary& library, std::string driver_name, std::uint32_t card)
    : TProgramThread(std::move(driver_name), card), library_(library) {}

TPelkoThread::~TPelkoThread() {
    Join();
}

void TPelkoThread::ProgramBlocking() {
    Status = library_.DoProgramPelko(DriverName.c_str(), static_cast<int>(Index));
}

TVombThread::TVombThread(VombLibrary& library, std::uint32_t card)
    : TProgramThread("", card), library_(library) {}

TVombThread::~TVombThread() {
    Join();
}

void TVombThread::ProgramBlocking() {
    Status = library_.DoProgram(static_cast<int>(Index));
}

TQzThread::TQzThread(std::uint32_t device_index) : TProgramThread("qzdll", device_index) {}

TQzThread::~TQzThread() {
    Join();
}

namespace {

// True for empty text and for text of spaces and control bytes only; reading bytes as unsigned
// keeps bytes of 0x80 and above non-blank.
bool IsBlankText(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' '; });
}

// Size of the firmware file, opened for reading the way the library will read it; 0 when it
// cannot be opened.
std::uint32_t FirmwareFileSize(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat info {};
    const bool ok = ::fstat(fd, &info) == 0;
    ::close(fd);
    if (!ok || info.st_size <= 0)
        return 0;
    // Only the low 32 bits are kept: a 5,368,709,120-byte file gives 1,073,741,824.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(info.st_size) & 0xFFFFFFFFu);
}

}  // namespace

void TQzThread::ProgramBlocking() {
    // The progress fields are reset before each run; -10 lets the first 0% step count as a rise.
    TotalTransferBytes = 0;
    FirmwareUpdateFinished = false;
    FirmwareUpdateResult = -1;
    LastReportedProgressPercent = -10;
    // Without a wrapper, a device or a usable path the library is not called and Status is 1.
    if (QzWrapper == nullptr || DeviceInfo == nullptr || IsBlankText(FirmwarePath)) {
        Status = 1;
        return;
    }
    // The file size is only a first total; the starting handler replaces it with the library's own
    // count.
    TotalTransferBytes = FirmwareFileSize(FirmwarePath);

    TqzFirmwareUpdateCallbacks callbacks{};
    callbacks.user_data = this;
    callbacks.update_starting = QzUpdateStarting;
    callbacks.report_progress = QzUpdateProgress;
    callbacks.start_finalizing = QzStartFinalizing;
    callbacks.update_finished = QzUpdateFinished;
    Status = QzWrapper->UpdateDeviceFromPath(DeviceInfo, FirmwarePath, &callbacks);
}

// ---- Update handlers -------------------------------------------------------------------------

void QzUpdateStarting(void* user_data, std::uint32_t total_transfer_bytes) {
    // The library's byte count replaces the file size, and the step resets so progress is reported
    // again from 0%.
    if (auto* worker = static_cast<TQzThread*>(user_data)) {
        worker->TotalTransferBytes = total_transfer_bytes;
        worker->LastReportedProgressPercent = -10;
    }
    PostLogLine(Format("QZ firmware update starting (%u bytes).", total_transfer_bytes));
}

void QzUpdateProgress(void* user_data, std::uint32_t transferred_bytes) {
    auto* worker = static_cast<TQzThread*>(user_data);
    if (worker == nullptr)
        return;
    std::uint64_t percent = 0;
    if (worker->TotalTransferBytes != 0) {
        // The product is taken in 64 bits so large transfers cannot overflow: 530 of 2000 bytes
        // gives 26, shown as step 20. A zero total leaves 0%, reported once.
        percent = static_cast<std::uint64_t>(transferred_bytes) * 100 / worker->TotalTransferBytes;
    }
    percent = std::min<std::uint64_t>(percent, 100);
    const auto step = static_cast<std::int32_t>(percent / 10 * 10);
    // Only a rise to a new tens step writes a line, so repeated callbacks within one step stay
    // silent.
    if (step > worker->LastReportedProgressPercent) {
        worker->LastReportedProgressPercent = step;
        PostLogLine(
            Format("%3d%% (%u/%u bytes).", step, transferred_bytes, worker->TotalTransferBytes));
    }
}

void QzStartFinalizing(void*) {
    PostLogLine("QZ firmware update finalizing...");
}

void QzUpdateFinished(void* user_data, qz_firmware_update_result_t result) {
    std::uint32_t total = 0;
    if (auto* worker = static_cast<TQzThread*>(user_data)) {
        // These fields let ProgramNetworkDevice tell a final result apart from a run that never
        // reported one.
        worker->FirmwareUpdateFinished = true;
        worker->FirmwareUpdateResult = static_cast<std::int32_t>(result);
        total = worker->TotalTransferBytes;
    }
    // A closing 100% line is written whatever the last step was, with the total for both counts.
    PostLogLine(Format("%3d%% (%u/%u bytes).", 100, total, total));
    PostLogLine(Format("QZ firmware update finished: %s (%d).", QzUpdateResultText(result).c_str(),
                       static_cast<std::int32_t>(result)));
}

// ---- Hand-over -------------------------------------------------------------------------------

ProgramLog& ProgramLog::Instance() {
    // Built on first use; C++ makes the construction of a function-local static thread-safe.
    static ProgramLog log;
    return log;
}

void ProgramLog::Attach(WizardView* view) {
    std::lock_guard lock(mutex_);
    view_ = view;
    main_thread_ = std::this_thread::get_id();
}

void ProgramLog::Detach(WizardView* view) {
    std::lock_guard lock(mutex_);
    // Only the view that is attached can detach itself, so a later attached view stays.
    if (view_ == view)
        view_ = nullptr;
}

void ProgramLog::HandOver(std::string text) {
    {
        std::lock_guard lock(mutex_);
        // Only the latest text is kept; text arriving while no program thread is current is stored
        // but not shown.
        PendingDisplayText = std::move(text);
    }
    if (CurrentProgramThread() == nullptr)
        return;
    // The main thread shows the text at once; other threads go through sync_, the object
    // ProgramNonblocking passes to its wait loop.
    if (std::this_thread::get_id() == main_thread_) {
        thread_display_string();
    } else {
        sync_.Synchronize([this] { thread_display_string(); });
    }
}

void ProgramLog::thread_display_string() {
    std::string text;
    WizardView* view = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Text and view are copied under the lock and used outside it.
        text = PendingDisplayText;
        view = view_;
    }
    if (view == nullptr)
        return;
    // The text ends at its first NUL, or at its end when it has none.
    const std::size_t end = std::min(text.find('\0'), text.size());
    std::string piece;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] != '\n') {
            piece += text[i];
            continue;
        }
        // A line left open by earlier text is finished here: "ab" followed later by "c\n" gives
        // one line "abc".
        if (last_line_open_) {
            view->AppendToLastLogLine(piece);
            last_line_open_ = false;
        } else {
            view->AppendLogLine(piece);
        }
        piece.clear();
    }
    // Text without a final newline is shown at once and leaves its line open for the next text to
    // continue.
    if (!piece.empty()) {
        if (last_line_open_) {
            view->AppendToLastLogLine(piece);
        } else {
            view->AppendLogLine(piece);
        }
        last_line_open_ = true;
    }
}

// Library output may be a part line; it is passed on unchanged, and a null pointer is ignored.
void ProgrammerPrintfCallback(const char* text) {
    if (text == nullptr)
        return;
    ProgramLog::Instance().HandOver(std::string(text));
}

// The added newline makes each call one complete log line.
void PostLogLine(const std::string& text) {
    ProgramLog::Instance().HandOver(text + "\n");
}

}  // namespace pelkoflash_gui
