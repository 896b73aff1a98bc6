// What a browse delivers when it ends or its backend fails, over a scripted event loop and
// scripted backends (no network, no privileges): nothing that was found and can be reached is
// lost, nothing is delivered twice, and a hung daemon cannot hold up the end of a browse.
#include "discovery/avahi_backend.h"
#include "discovery/service_daemon.h"
#include "discovery/service_tracker.h"

#include <arpa/inet.h>
#include <avahi-common/timeval.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qz_sdk_client::discovery::AvahiBackend;
using qz_sdk_client::discovery::BackendChoice;
using qz_sdk_client::discovery::BackendStarters;
using qz_sdk_client::discovery::EventSink;
using qz_sdk_client::discovery::EventStream;
using qz_sdk_client::discovery::ServiceEvent;
using qz_sdk_client::discovery::ServiceEventKind;
using qz_sdk_client::discovery::ServiceTracker;

// An Avahi event loop whose clock only moves when the test says so. Timers are kept with the
// delay they were armed with; advance() fires the due ones in order.
class ScriptedPoll {
public:
    // Fills the AvahiPoll table so Avahi code given api() keeps its timers in this object; the
    // watch entries stay null from api_{}, so only timeouts can be scripted.
    ScriptedPoll() {
        api_.userdata = this;
        api_.timeout_new = &ScriptedPoll::timeout_new;
        api_.timeout_update = &ScriptedPoll::timeout_update;
        api_.timeout_free = &ScriptedPoll::timeout_free;
    }
    const AvahiPoll* api() const { return &api_; }

    // Fires each armed timer due within the span, earliest first, with now_ set to that timer's
    // due time. The search restarts after every callback, because a callback may arm, rearm or
    // free timers, and one rearmed inside the span fires in the same call. From 0, with timers due
    // at 30 and 10, advance(50) fires the one at 10, then the one at 30, and leaves now_ at 50.
    void advance(long milliseconds) {
        const long until = now_ + milliseconds;
        for (;;) {
            AvahiTimeout* next = nullptr;
            for (auto& [timer, state] : timers_) {
                if (state.armed && state.due <= until && (!next || state.due < timers_[next].due))
                    next = timer;
            }
            if (next == nullptr)
                break;
            now_ = timers_[next].due;
            // Disarmed first, so a callback that rearms through timeout_update keeps its new time,
            // and one that does not rearm is not fired again on the next pass.
            timers_[next].armed = false;
            timers_[next].callback(next, timers_[next].userdata);
        }
        // Ends at `until` even when nothing fired, so timers armed later count their delay from
        // the end of the span.
        now_ = until;
    }

private:
    struct Timer {
        long due = 0;
        bool armed = false;
        AvahiTimeoutCallback callback = nullptr;
        void* userdata = nullptr;
    };

    // The delay a caller meant, from the absolute time it computed with the real clock.
    long due_of(const timeval* when) const {
        if (when == nullptr)
            return 0;
        return now_ + std::max<long>(0, static_cast<long>(-avahi_age(when) / 1000));
    }

    // Handles are counter values cast to pointers and never dereferenced. owners_ leads from a
    // handle back to its poll, since timeout_update and timeout_free receive only the handle.
    static AvahiTimeout* timeout_new(const AvahiPoll* api, const timeval* when,
                                     AvahiTimeoutCallback callback, void* userdata) {
        auto* self = static_cast<ScriptedPoll*>(api->userdata);
        // NOLINTNEXTLINE(performance-no-int-to-ptr): tokens the poll never dereferences
        auto* handle = reinterpret_cast<AvahiTimeout*>(++next_handle_);
        self->timers_[handle] = {self->due_of(when), when != nullptr, callback, userdata};
        owners_[handle] = self;
        return handle;
    }
    // A null time disarms the timer; otherwise the delay counts from the scripted now_ at this
    // update.
    static void timeout_update(AvahiTimeout* timeout, const timeval* when) {
        ScriptedPoll* self = owner_of(timeout);
        self->timers_[timeout].due = self->due_of(when);
        self->timers_[timeout].armed = when != nullptr;
    }
    // Once a handle is freed, a later update or free of it makes owners_.at throw.
    static void timeout_free(AvahiTimeout* timeout) {
        ScriptedPoll* self = owner_of(timeout);
        self->timers_.erase(timeout);
        owners_.erase(timeout);
    }
    static ScriptedPoll* owner_of(AvahiTimeout* timeout) { return owners_.at(timeout); }

    AvahiPoll api_{};
    long now_ = 0;
    // Static, so handles stay unique across every ScriptedPoll that shares owners_.
    static inline std::uintptr_t next_handle_ = 0x1000;
    std::map<AvahiTimeout*, Timer> timers_;
    static inline std::map<AvahiTimeout*, ScriptedPoll*> owners_;
};

// Keeps every pushed event; lines() renders each one as a word plus instance name, so a whole
// delivery compares as one vector.
struct RecordedEvents final : EventSink {
    void push(ServiceEvent event) override { events.push_back(std::move(event)); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& event : events) {
            switch (event.kind) {
                case ServiceEventKind::SearchStarted:
                    out.emplace_back("started");
                    break;
                case ServiceEventKind::ServiceFound:
                    out.push_back("found " + event.instance_name);
                    break;
                case ServiceEventKind::ServiceResolved:
                    out.push_back("resolved " + event.instance_name);
                    break;
                case ServiceEventKind::ServiceRemoved:
                    out.push_back("removed " + event.instance_name);
                    break;
                case ServiceEventKind::SearchStopped:
                    out.emplace_back("stopped");
                    break;
            }
        }
        return out;
    }
    std::vector<ServiceEvent> events;
};

// A tracker whose lookups only record that they were asked for.
class ScriptedTracker final : public ServiceTracker {
public:
    ScriptedTracker(const AvahiPoll* poll, EventSink& events) : ServiceTracker(poll, events) {}
    // Stopping here, while the object is still a ScriptedTracker, lets any resolver or lookup call
    // made by stop() reach the overrides below.
    ~ScriptedTracker() override { stop(); }

private:
    // These do nothing and report success, so the tracker's own bookkeeping and timers run with no
    // network behind them.
    bool start_resolver(const std::string&, const Sighting&) override { return true; }
    void stop_resolver(const std::string&, const Sighting&) override {}
    bool start_address_lookups(const std::string&, const std::string&) override { return true; }
    void cancel_lookups(const std::string&) override {}
};

AvahiAddress ipv4(std::uint8_t last) {
    AvahiAddress address{};
    address.proto = AVAHI_PROTO_INET;
    address.data.ipv4.address = htonl(0xA9FE0100u | last);  // 169.254.1.x
    return address;
}

constexpr ServiceTracker::Sighting on_lab{2, AVAHI_PROTO_INET};

// Each case gets a fresh poll and tracker. The tracker dies at the end of the inner block, so
// whatever its destructor delivers is part of what is compared.
TEST(Tracker, WhatHasAnAddressWhenTheSearchStopsIsDeliveredOnceAndNothingElse) {
    // Each case: what happened before the stop, the time that passed, and what is delivered.
    struct Case {
        const char* name;
        bool resolved;
        long elapsed_ms;
        std::vector<std::string> expected;
    };
    // settle_ms + 10 lets the settle timer fire before the stop. Both resolved cases expect the
    // same lines, so the resolution is delivered once either way. A service that was only found
    // yields no resolved line.
    const Case cases[] = {
        {"resolved, still settling", true, 20, {"started", "found dev", "resolved dev", "stopped"}},
        {"resolved and settled before the stop",
         true,
         ServiceTracker::settle_ms + 10,
         {"started", "found dev", "resolved dev", "stopped"}},
        {"found, resolver has not answered", false, 20, {"started", "found dev", "stopped"}},
    };
    for (const Case& c : cases) {
        ScriptedPoll poll;
        RecordedEvents events;
        {
            ScriptedTracker tracker(poll.api(), events);
            tracker.search_started();
            tracker.service_appeared("dev", on_lab.first, on_lab.second);
            if (c.resolved)
                tracker.service_resolved("dev", on_lab, "dev.local", ipv4(7), 4000);
            poll.advance(c.elapsed_ms);
            tracker.stop();
            // A timer the stop left armed would fire within these 5000 ms and add lines the
            // expectations lack.
            poll.advance(5000);  // nothing may follow the stop
        }
        EXPECT_EQ(events.lines(), c.expected) << c.name;
        for (const auto& event : events.events) {
            if (event.kind == ServiceEventKind::ServiceResolved) {
                ASSERT_EQ(event.service.addresses.size(), 1u) << c.name;
                EXPECT_EQ(event.service.addresses[0].to_string(), "169.254.1.7") << c.name;
                EXPECT_EQ(event.service.port, 4000) << c.name;
            }
        }
    }
}

// Backends driven by the test: it pushes their events and reports the daemon lost. A backend's
// stop() may be held (a hung daemon) until the test lets it go.
struct BackendScript {
    // The mutex guards hold_daemon_stop and the destructor's change of alive, and it pairs with
    // `changed`. The starters fill in the sinks and daemon_lost.
    std::mutex mutex;
    std::condition_variable changed;
    EventSink* daemon_sink = nullptr;
    EventSink* engine_sink = nullptr;
    std::function<void()> daemon_lost;
    bool hold_daemon_stop = false;
    int released = 0;
    std::atomic<int> alive{0};

    // Cleared under the lock before notifying, so a waiting stop() sees the new value when it
    // wakes.
    void let_go() {
        {
            std::lock_guard lock(mutex);
            hold_daemon_stop = false;
        }
        changed.notify_all();
    }
    bool wait_all_released(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [this] { return alive == 0; });
    }
};

class ScriptedBackend final : public AvahiBackend {
public:
    ScriptedBackend(std::shared_ptr<BackendScript> script, bool daemon)
        : script_(std::move(script)), daemon_(daemon) {
        ++script_->alive;
    }
    // Done under the mutex, so a wait_all_released that has just checked alive cannot miss this
    // notify and sleep out its whole limit.
    ~ScriptedBackend() override {
        std::lock_guard lock(script_->mutex);
        --script_->alive;
        script_->changed.notify_all();
    }
    bool browse(const std::string&, const std::string&, std::string&) override {
        sink()->push({ServiceEventKind::SearchStarted, {}, {}});
        return true;
    }
    // Only the daemon backend can be held. It pushes SearchStopped once let go; the engine backend
    // pushes it at once.
    void stop() override {
        if (daemon_) {
            std::unique_lock lock(script_->mutex);
            script_->changed.wait(lock, [this] { return !script_->hold_daemon_stop; });
        }
        sink()->push({ServiceEventKind::SearchStopped, {}, {}});
    }

private:
    EventSink* sink() const { return daemon_ ? script_->daemon_sink : script_->engine_sink; }
    std::shared_ptr<BackendScript> script_;
    bool daemon_;
};

// Each starter records the sink and, for the daemon, the loss callback it is handed. This lets the
// test push events and report the loss. Both lambdas keep the script alive.
BackendStarters scripted_starters(const std::shared_ptr<BackendScript>& script) {
    BackendStarters starters;
    starters.system_daemon = [script](EventSink& sink, std::function<void()> lost, std::string&) {
        script->daemon_sink = &sink;
        script->daemon_lost = std::move(lost);
        return std::make_unique<ScriptedBackend>(script, true);
    };
    starters.embedded_engine = [script](EventSink& sink, std::string&) {
        script->engine_sink = &sink;
        return std::make_unique<ScriptedBackend>(script, false);
    };
    return starters;
}

ServiceEvent event(ServiceEventKind kind, const std::string& name) {
    return {kind, name, {}};
}

// Reads until receive() returns nothing; both tests call it only after shutdown().
std::vector<std::string> drain(EventStream& stream) {
    RecordedEvents seen;
    while (auto next = stream.receive())
        seen.push(std::move(*next));
    return seen.lines();
}

// The expected lines drop the engine's repeats of "found pending", "found done" and "resolved
// done". They keep "found new" and the resolutions the daemon never gave. They hold one "started"
// and one "stopped" for the whole browse across both backends.
TEST(DaemonLoss, EngineResolvesWhatTheDaemonFoundButHadNotResolvedAndNothingTwice) {
    auto script = std::make_shared<BackendScript>();
    auto daemon = qz_sdk_client::discovery::start_service_daemon(BackendChoice::Automatic,
                                                                 scripted_starters(script));
    ASSERT_TRUE(daemon);
    auto stream = daemon->browse("_wd-command-api._tcp.local.");
    ASSERT_TRUE(stream);
    ASSERT_EQ(daemon->backend_name(), "system daemon");

    using enum ServiceEventKind;
    script->daemon_sink->push(event(ServiceFound, "pending"));
    script->daemon_sink->push(event(ServiceFound, "done"));
    script->daemon_sink->push(event(ServiceResolved, "done"));
    // The engine starter must have run by the time this returns, since its sink is checked on the
    // next line.
    script->daemon_lost();
    ASSERT_NE(script->engine_sink, nullptr) << "the engine took over";
    EXPECT_EQ(daemon->backend_name(), "embedded engine");
    for (const char* name : {"pending", "done", "new"})
        script->engine_sink->push(event(ServiceFound, name));
    for (const char* name : {"done", "pending", "new"})
        script->engine_sink->push(event(ServiceResolved, name));
    daemon->shutdown();

    EXPECT_EQ(drain(*stream), (std::vector<std::string>{
                                  "started", "found pending", "found done", "resolved done",
                                  "found new", "resolved pending", "resolved new", "stopped"}));
}

// The held stop() cannot push its SearchStopped before let_go() below. So the "stopped" drained
// here comes without it, and shutdown, drain and reset all return while that stop() still waits.
TEST(DaemonLoss, HungDaemonHoldsUpTheEndOfABrowseOnlyWithinTheReleaseBudget) {
    auto script = std::make_shared<BackendScript>();
    script->hold_daemon_stop = true;
    auto daemon = qz_sdk_client::discovery::start_service_daemon(BackendChoice::SystemDaemon,
                                                                 scripted_starters(script));
    ASSERT_TRUE(daemon);
    auto stream = daemon->browse("_wd-command-api._tcp.local.");
    ASSERT_TRUE(stream);
    script->daemon_sink->push(event(ServiceEventKind::ServiceFound, "dev"));
    script->daemon_sink->push(event(ServiceEventKind::ServiceResolved, "dev"));

    const auto started = std::chrono::steady_clock::now();
    daemon->shutdown();
    const auto lines = drain(*stream);
    daemon.reset();
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(lines, (std::vector<std::string>{"started", "found dev", "resolved dev", "stopped"}));
    // The daemon stays hung until let go below; a generous margin over the budget of 100 ms.
    EXPECT_LT(took, 2s);
    // alive counts ScriptedBackend objects, so one of them outlives the daemon's reset until
    // let_go.
    EXPECT_EQ(script->alive, 1) << "the hung backend is left to finish on its own";
    script->let_go();
    EXPECT_TRUE(script->wait_all_released(10s)) << "and it does, once the daemon answers";
}

}  // namespace
