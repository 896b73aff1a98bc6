/*
 * Supplies the process clock and the fake clock's recording. process_clock chooses, once, between
 * a steady-clock wrapper and a FakeClock, from PELKO_CLOCK. FakeClock's sleeps advance its counter
 * and are logged under a mutex, so tests may read them from another thread.
 */
#include "clock/clock.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <thread>

namespace platform::clock {
namespace {

class SteadyClock final : public Clock {
public:
    std::uint32_t milliseconds() override {
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        // Truncated to 32 bits, so the count wraps after 2^32 ms (about 49.7 days).
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    void sleep(std::uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

bool virtual_clock_requested() {
    const char* value = std::getenv("PELKO_CLOCK");
    return value != nullptr && std::strcmp(value, "virtual") == 0;
}

}  // namespace

Clock& process_clock() {
    static SteadyClock steady;
    static FakeClock fake;
    // A function-local static is set once, on the first call, so later changes to PELKO_CLOCK have
    // no effect.
    static Clock& chosen = virtual_clock_requested() ? static_cast<Clock&>(fake) : steady;
    return chosen;
}

void FakeClock::sleep(std::uint32_t ms) {
    // The counter is atomic and moves outside the lock; only the list of sleeps needs the mutex.
    now_ += ms;
    std::lock_guard lock(mutex_);
    sleeps_.push_back(ms);
}

std::vector<std::uint32_t> FakeClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

std::uint64_t FakeClock::total_slept() const {
    std::lock_guard lock(mutex_);
    // Summed in 64 bits, so many long sleeps cannot overflow the total.
    return std::accumulate(sleeps_.begin(), sleeps_.end(), std::uint64_t{0});
}

void FakeClock::clear_sleeps() {
    std::lock_guard lock(mutex_);
    sleeps_.clear();
}

}  // namespace platform::clock
