#pragma once
// Auto-reset events and the synchronous hand-over of work from a worker to the main thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace pelkoflash_gui {

// An event that stays signalled until one wait sees it, then resets itself; several Set calls
// before a wait count as one.
class AutoResetEvent {
public:
    AutoResetEvent();
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;
    ~AutoResetEvent();

    void Set();
    // Waits until the event is signalled (true) or `timeout` has passed (false); no timeout
    // waits for ever.
    bool Wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Consumes the signal when it is set, without waiting.
    bool TryConsume();
    int Descriptor() const { return fd_; }

private:
    int fd_;
};

// Runs functions that workers hand over on the main thread. The worker blocks until the
// function has run there, so a worker's hand-overs reach the main thread one at a time and in
// order.
class MainThreadSync {
public:
    // Worker side: runs `work` on the main thread and returns when it has run.
    void Synchronize(const std::function<void()>& work);
    // Main side: runs the function waiting to be run, if any.
    void RunPending();
    // Becomes signalled whenever a hand-over is posted.
    AutoResetEvent& PostedEvent() { return posted_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::function<void()>* pending_ = nullptr;
    bool running_ = false;
    unsigned long long completed_ = 0;
    AutoResetEvent posted_;
};

// Waits up to `timeout` for `event`, running every hand-over of `sync` that arrives meanwhile
// at once; true when `event` was seen.
bool WaitForEventServingHandOvers(AutoResetEvent& event, MainThreadSync& sync,
                                  std::chrono::milliseconds timeout);

}  // namespace pelkoflash_gui
