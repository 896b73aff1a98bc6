// The auto-reset event and the hand-over of work from a worker to the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pelkoflash_gui/events.h"

namespace pelkoflash_gui {
namespace {

using std::chrono::milliseconds;

// Three Sets before any Wait leave one signal, not three. A zero-timeout Wait still succeeds on an
// already set event. The successful Wait clears the event, so the next timed Wait and TryConsume
// both fail.
TEST(AutoResetEventTest, RepeatedSignalsCountAsOneAndAWaitResetsIt) {
    AutoResetEvent event;
    EXPECT_FALSE(event.Wait(milliseconds(20))) << "times out while nothing is signalled";
    event.Set();
    event.Set();
    event.Set();
    EXPECT_TRUE(event.Wait(milliseconds(0)));
    EXPECT_FALSE(event.Wait(milliseconds(20))) << "the three signals were one";
    EXPECT_FALSE(event.TryConsume());

    // The 20 ms sleep usually lets the main thread block in Wait before the Set arrives, so the
    // signal has to wake a waiting thread rather than be found already set.
    std::thread signaller([&] {
        std::this_thread::sleep_for(milliseconds(20));
        event.Set();
    });
    EXPECT_TRUE(event.Wait(milliseconds(5000))) << "a signal from another thread wakes the wait";
    // Joined before the test ends because the thread holds the event by reference.
    signaller.join();
}

// Closure 1 throws, yet Synchronize still returns to the worker each time: returned reaches 3 and
// the later hand-over still runs.
TEST(MainThreadSyncTest, HandOversRunOnTheWaitingThreadInOrderAndSurviveAThrow) {
    MainThreadSync sync;
    AutoResetEvent done;
    const std::thread::id main_thread = std::this_thread::get_id();
    // Only the closures change this, and they run on the main thread, so it needs no lock; it is
    // read after the join.
    std::vector<int> ran;
    // Atomic because the worker increments it while the main thread may read it.
    std::atomic<int> returned{0};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            sync.Synchronize([&, i] {
                EXPECT_EQ(std::this_thread::get_id(), main_thread);
                ran.push_back(i);
                if (i == 1)
                    throw std::runtime_error("the window failed");  // must not strand the worker
            });
            ++returned;
        }
        done.Set();
    });
    // Bounded: the worker's three hand-overs and its end come well within this.
    bool seen = false;
    // Each call waits at most 100 ms while serving hand-overs, so 50 rounds give about five
    // seconds before the test gives up.
    for (int round = 0; round < 50 && !seen; ++round)
        seen = WaitForEventServingHandOvers(done, sync, milliseconds(100));
    worker.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(returned, 3);
}

TEST(MainThreadSyncTest, WaitTimesOutWhenNothingHappensAndRunsNothing) {
    MainThreadSync sync;
    AutoResetEvent never;
    // No signal and no hand-over: returns false once the 30 ms have passed.
    EXPECT_FALSE(WaitForEventServingHandOvers(never, sync, milliseconds(30)));
    sync.RunPending();  // nothing pending: no effect
    never.Set();
    // An event set beforehand is seen even with a zero timeout.
    EXPECT_TRUE(WaitForEventServingHandOvers(never, sync, milliseconds(0)));
}

}  // namespace
}  // namespace pelkoflash_gui
