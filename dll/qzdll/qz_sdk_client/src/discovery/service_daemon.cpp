#include "discovery/service_daemon.h"

#include "discovery/avahi_backend.h"
#include "discovery/engine_log.h"

#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace qz_sdk_client::discovery {
namespace {

// "_wd-command-api._tcp.local." -> ("_wd-command-api._tcp", "local").
std::pair<std::string, std::string> split_service_type(std::string_view full) {
    while (!full.empty() && full.back() == '.')
        full.remove_suffix(1);
    constexpr std::string_view local = ".local";
    if (full.size() > local.size() && full.substr(full.size() - local.size()) == local) {
        return {std::string(full.substr(0, full.size() - local.size())), "local"};
    }
    return {std::string(full), "local"};
}

constexpr const char* system_daemon_name = "system daemon";
constexpr const char* embedded_engine_name = "embedded engine";

// Serves a browse from one backend: the system daemon or the embedded engine. When the system
// daemon goes away during the browse (and the choice allows it), an embedded engine takes over
// the rest of it; what the daemon had already delivered is not delivered a second time, and what
// it had found but not yet resolved is resolved by the engine.
//
// Shared by its handle and by the thread that stops and releases the backends, which may outlive
// the handle when the daemon hangs.
class AvahiServiceDaemon final : public std::enable_shared_from_this<AvahiServiceDaemon> {
public:
    AvahiServiceDaemon(BackendChoice choice, BackendStarters starters)
        : choice_(choice), starters_(std::move(starters)) {}

    ~AvahiServiceDaemon() {
        if (stopper_.joinable())
            stopper_.join();
    }

    bool start() {
        std::string error;
        if (choice_ != BackendChoice::EmbeddedEngine) {
            primary_ = starters_.system_daemon(
                primary_sink_, [this] { daemon_lost(); }, error);
            if (primary_) {
                name_ = system_daemon_name;
                return true;
            }
            debug_line(error);
            if (choice_ == BackendChoice::SystemDaemon)
                return false;
        }
        primary_ = starters_.embedded_engine(primary_sink_, error);
        if (!primary_) {
            debug_line(error);
            return false;
        }
        name_ = embedded_engine_name;
        return true;
    }

    std::shared_ptr<EventStream> browse(std::string_view service_type) {
        std::lock_guard lock(mutex_);
        if (browsing_ || shut_down_ || !primary_)
            return nullptr;
        std::tie(type_, domain_) = split_service_type(service_type);
        std::string error;
        if (!primary_->browse(type_, domain_, error)) {
            debug_line(error);
            if (choice_ != BackendChoice::Automatic || name_ != system_daemon_name)
                return nullptr;
            // The daemon answered but cannot browse: the engine may still do it.
            primary_.reset();
            primary_ = starters_.embedded_engine(primary_sink_, error);
            if (!primary_ || !primary_->browse(type_, domain_, error)) {
                debug_line(error);
                return nullptr;
            }
            name_ = embedded_engine_name;
        }
        debug_line("browsing " + type_ + " in " + domain_ + " with the " + name_);
        browsing_ = true;
        return stream_;
    }

    // Stops the backends on a thread of its own and waits for that within the release budget;
    // then the stream ends. What the backends deliver while stopping (services that were still
    // settling) comes before the end.
    void shutdown() {
        {
            std::lock_guard lock(mutex_);
            if (shut_down_)
                return;
            shut_down_ = true;
            deadline_ = std::chrono::steady_clock::now() + release_budget;
        }
        std::future<void> stopped = stopped_.get_future();
        released_ = released_promise_.get_future();
        try {
            stopper_ = std::thread([self = shared_from_this()] { self->stop_and_release(); });
        } catch (const std::system_error&) {
            stop_and_release();
        }
        stopped.wait_until(deadline_);
        stream_->push({ServiceEventKind::SearchStopped, {}, {}});
        stream_->close();
    }

    // For the handle's end: waits (within the release budget) until the backends are released;
    // a thread still releasing them after that is left to finish with its own reference.
    void finish() {
        shutdown();
        if (!stopper_.joinable())
            return;  // stopped and released on this thread (no thread could be started)
        if (released_.wait_until(deadline_) == std::future_status::ready) {
            stopper_.join();
        } else {
            debug_line("the mDNS backend is slow to stop; leaving it to finish on its own");
            stopper_.detach();
        }
    }

    std::string backend_name() const {
        std::lock_guard lock(mutex_);
        return name_;
    }

private:
    // On the stopper thread. Outside the lock: a backend's loop thread may be waiting for it in
    // daemon_lost().
    void stop_and_release() {
        AvahiBackend* primary = nullptr;
        AvahiBackend* fallback = nullptr;
        {
            std::lock_guard lock(mutex_);
            primary = primary_.get();
            fallback = fallback_.get();
        }
        if (primary != nullptr)
            primary->stop();
        if (fallback != nullptr)
            fallback->stop();
        stopped_.set_value();
        // Destroying a backend joins its thread; the sinks outlive both.
        std::unique_ptr<AvahiBackend> primary_owned;
        std::unique_ptr<AvahiBackend> fallback_owned;
        {
            std::lock_guard lock(mutex_);
            primary_owned = std::move(primary_);
            fallback_owned = std::move(fallback_);
        }
        primary_owned.reset();
        fallback_owned.reset();
        released_promise_.set_value();
    }

    // Passes the primary backend's events on and remembers what it delivered.
    class PrimarySink final : public EventSink {
    public:
        explicit PrimarySink(AvahiServiceDaemon& owner) : owner_(owner) {}
        void push(ServiceEvent event) override {
            if (event.kind == ServiceEventKind::SearchStopped)
                return;  // sent once by shutdown()
            {
                std::lock_guard lock(owner_.delivered_mutex_);
                auto& found = owner_.found_;
                auto& resolved = owner_.resolved_;
                if (event.kind == ServiceEventKind::ServiceFound)
                    found.insert(event.instance_name);
                if (event.kind == ServiceEventKind::ServiceResolved)
                    resolved.insert(event.instance_name);
                if (event.kind == ServiceEventKind::ServiceRemoved) {
                    found.erase(event.instance_name);
                    resolved.erase(event.instance_name);
                }
            }
            owner_.stream_->push(std::move(event));
        }

    private:
        AvahiServiceDaemon& owner_;
    };

    // Passes the fallback engine's events on, except what the primary already delivered: a
    // service the daemon resolved is left alone, one it only found is resolved here (without
    // a second "found").
    class FallbackSink final : public EventSink {
    public:
        explicit FallbackSink(AvahiServiceDaemon& owner) : owner_(owner) {}
        void push(ServiceEvent event) override {
            if (event.kind == ServiceEventKind::SearchStarted ||
                event.kind == ServiceEventKind::SearchStopped)
                return;
            {
                std::lock_guard lock(owner_.delivered_mutex_);
                const std::string& name = event.instance_name;
                if (owner_.resolved_.contains(name))
                    return;
                if (event.kind == ServiceEventKind::ServiceFound && owner_.found_.contains(name))
                    return;
                if (event.kind == ServiceEventKind::ServiceRemoved)
                    owner_.found_.erase(name);
            }
            owner_.stream_->push(std::move(event));
        }

    private:
        AvahiServiceDaemon& owner_;
    };

    // On the daemon connection's loop thread, when the daemon has gone away.
    void daemon_lost() {
        std::lock_guard lock(mutex_);
        if (shut_down_ || !browsing_ || fallback_ || choice_ != BackendChoice::Automatic)
            return;
        std::string error;
        debug_line("the system daemon went away; continuing with the embedded engine");
        fallback_ = starters_.embedded_engine(fallback_sink_, error);
        if (fallback_ && !fallback_->browse(type_, domain_, error))
            fallback_.reset();
        if (!fallback_) {
            debug_line(error);
            return;
        }
        name_ = embedded_engine_name;
    }

    const BackendChoice choice_;
    const BackendStarters starters_;
    std::shared_ptr<EventStream> stream_ = std::make_shared<EventStream>();
    std::mutex delivered_mutex_;
    std::set<std::string> found_;     // found by the primary (and not removed since)
    std::set<std::string> resolved_;  // resolved by the primary (and not removed since)
    PrimarySink primary_sink_{*this};
    FallbackSink fallback_sink_{*this};

    std::promise<void> stopped_;
    std::promise<void> released_promise_;
    std::future<void> released_;
    std::thread stopper_;
    std::chrono::steady_clock::time_point deadline_;  // set by shutdown()

    mutable std::mutex mutex_;
    std::unique_ptr<AvahiBackend> primary_;
    std::unique_ptr<AvahiBackend> fallback_;
    std::string name_;
    std::string type_;
    std::string domain_;
    bool browsing_ = false;
    bool shut_down_ = false;
};

// What the scan holds: ending it ends the browse and releases the backends within the budget.
class ServiceDaemonHandle final : public ServiceDaemon {
public:
    explicit ServiceDaemonHandle(std::shared_ptr<AvahiServiceDaemon> daemon)
        : daemon_(std::move(daemon)) {}
    ~ServiceDaemonHandle() override { daemon_->finish(); }

    std::shared_ptr<EventStream> browse(std::string_view service_type) override {
        return daemon_->browse(service_type);
    }
    void shutdown() override { daemon_->shutdown(); }
    std::string backend_name() const override { return daemon_->backend_name(); }

private:
    std::shared_ptr<AvahiServiceDaemon> daemon_;
};

}  // namespace

BackendChoice backend_choice_from_environment() {
    const char* value = std::getenv(backend_environment_variable);
    if (value == nullptr)
        return BackendChoice::Automatic;
    if (std::strcmp(value, "daemon") == 0)
        return BackendChoice::SystemDaemon;
    if (std::strcmp(value, "embedded") == 0)
        return BackendChoice::EmbeddedEngine;
    return BackendChoice::Automatic;
}

std::unique_ptr<ServiceDaemon> start_service_daemon(BackendChoice choice,
                                                    const BackendStarters& starters) {
    auto daemon = std::make_shared<AvahiServiceDaemon>(choice, starters);
    if (!daemon->start())
        return nullptr;
    return std::make_unique<ServiceDaemonHandle>(std::move(daemon));
}

std::unique_ptr<ServiceDaemon> start_service_daemon(BackendChoice choice) {
    return start_service_daemon(choice, BackendStarters{});
}

std::unique_ptr<ServiceDaemon> start_service_daemon() {
    return start_service_daemon(backend_choice_from_environment());
}

}  // namespace qz_sdk_client::discovery
