/*
 * Provides an auto-reset event built on a Linux eventfd, and a hand-over through which a worker
 * thread runs a function on the main thread and blocks until it has finished. MainThreadSync posts
 * its own event. WaitForEventServingHandOvers polls that event together with the one being
 * awaited, so a worker that calls Synchronize while the main thread is waiting still gets served
 * instead of deadlocking. Deadlines use steady_clock and are fixed at the start of each wait.
 */
#include "pelkoflash_gui/events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace pelkoflash_gui {
namespace {

// With no timeout this returns -1, which poll treats as wait forever; otherwise it returns the
// milliseconds left, clamped at 0, so a deadline 250 ms away gives 250.
int PollTimeout(std::optional<std::chrono::milliseconds> timeout,
                std::chrono::steady_clock::time_point deadline) {
    if (!timeout)
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

// Without EFD_SEMAPHORE, a read returns the summed count and resets it to zero, so several Set
// calls before a wait are consumed as one. Non-blocking makes TryConsume return at once when
// nothing is set.
AutoResetEvent::AutoResetEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

AutoResetEvent::~AutoResetEvent() {
    ::close(fd_);
}

// Only interrupted writes are retried; any other write failure is ignored.
void AutoResetEvent::Set() {
    const std::uint64_t one = 1;
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Consumes and zeroes the counter. Returns false when nothing was set (the read fails with EAGAIN)
// or on any other error other than EINTR, which is retried.
bool AutoResetEvent::TryConsume() {
    std::uint64_t count = 0;
    for (;;) {
        if (::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count))
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool AutoResetEvent::Wait(std::optional<std::chrono::milliseconds> timeout) {
    // The deadline is fixed once, so retries after EINTR do not extend the wait.
    const auto deadline =
        std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    for (;;) {
        if (TryConsume())
            return true;
        pollfd descriptor{fd_, POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, PollTimeout(timeout, deadline));
        if (ready < 0 && errno != EINTR)
            return false;
        // A final TryConsume after the timeout catches a Set that arrived just as poll gave up.
        if (ready == 0)
            return TryConsume();
    }
}

// First waits until no other hand-over is pending or running, then posts a pointer to the caller's
// work and waits for its ticket. With completed_ at 4, the ticket is 5 and the caller wakes once
// RunPending has counted its run. The work object stays alive because the caller blocks until
// then.
void MainThreadSync::Synchronize(const std::function<void()>& work) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_ == nullptr && !running_; });
    pending_ = &work;
    const unsigned long long ticket = completed_ + 1;
    posted_.Set();
    changed_.wait(lock, [this, ticket] { return completed_ >= ticket; });
}

// Meant for the main thread. The work runs outside the lock, and exceptions are swallowed so that
// completed_ still advances and the waiting worker is released.
void MainThreadSync::RunPending() {
    const std::function<void()>* work = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (pending_ == nullptr)
            return;
        work = pending_;
        running_ = true;
    }
    try {
        (*work)();
    } catch (...) {
        // The hand-over only writes text to the window; a failure there must not leave the
        // worker waiting for ever.
    }
    {
        std::lock_guard lock(mutex_);
        pending_ = nullptr;
        running_ = false;
        ++completed_;
    }
    changed_.notify_all();
}

// Each turn serves a pending hand-over before checking the awaited event. Returns true once the
// event is consumed, and false on timeout or a poll error other than EINTR.
bool WaitForEventServingHandOvers(AutoResetEvent& event, MainThreadSync& sync,
                                  std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (sync.PostedEvent().TryConsume())
            sync.RunPending();
        if (event.TryConsume())
            return true;
        const int left = PollTimeout(timeout, deadline);
        if (left == 0)
            return false;
        pollfd descriptors[2] = {{event.Descriptor(), POLLIN, 0},
                                 {sync.PostedEvent().Descriptor(), POLLIN, 0}};
        if (::poll(descriptors, 2, left) < 0 && errno != EINTR)
            return false;
    }
}

}  // namespace pelkoflash_gui
