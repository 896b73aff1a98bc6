#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform::clock {

// A wrapping milliseconds tick count and sleeps. Code that pauses or measures elapsed time
// takes a Clock so tests can run it without waiting.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint32_t milliseconds() = 0;
    virtual void sleep(std::uint32_t ms) = 0;
};

// The process clock: the monotonic system clock, unless the environment variable PELKO_CLOCK
// is "virtual" when the process starts; then sleeps return at once and advance the clock.
Clock& process_clock();

// A clock that only moves when asked: sleep() advances it and is recorded.
class FakeClock final : public Clock {
public:
    std::uint32_t milliseconds() override { return now_.load(); }
    void sleep(std::uint32_t ms) override;
    void advance(std::uint32_t ms) { now_ += ms; }

    std::vector<std::uint32_t> sleeps() const;
    std::uint64_t total_slept() const;
    void clear_sleeps();

private:
    std::atomic<std::uint32_t> now_{1000};
    mutable std::mutex mutex_;
    std::vector<std::uint32_t> sleeps_;
};

}  // namespace platform::clock
