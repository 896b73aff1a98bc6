#include "discovery/service_daemon.h"

#include "discovery/avahi_backend.h"
#include "discovery/engine_log.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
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
// the rest of it; instances the daemon had already delivered are not delivered a second time.
class AvahiServiceDaemon final : public ServiceDaemon {
public:
    explicit AvahiServiceDaemon(BackendChoice choice) : choice_(choice) {}

    ~AvahiServiceDaemon() override {
        shutdown();
        // Destroying a backend joins its thread; the sinks outlive both.
        std::unique_ptr<AvahiBackend> primary;
        std::unique_ptr<AvahiBackend> fallback;
        {
            std::lock_guard lock(mutex_);
            primary = std::move(primary_);
            fallback = std::move(fallback_);
        }
    }

    bool start() {
        std::string error;
        if (choice_ != BackendChoice::EmbeddedEngine) {
            primary_ = connect_system_daemon(
                primary_sink_, [this] { daemon_lost(); }, error);
            if (primary_) {
                name_ = system_daemon_name;
                return true;
            }
            debug_line(error);
            if (choice_ == BackendChoice::SystemDaemon)
                return false;
        }
        primary_ = start_embedded_engine(primary_sink_, error);
        if (!primary_) {
            debug_line(error);
            return false;
        }
        name_ = embedded_engine_name;
        return true;
    }

    std::shared_ptr<EventStream> browse(std::string_view service_type) override {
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
            primary_ = start_embedded_engine(primary_sink_, error);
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

    void shutdown() override {
        AvahiBackend* primary = nullptr;
        AvahiBackend* fallback = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (shut_down_)
                return;
            shut_down_ = true;
            primary = primary_.get();
            fallback = fallback_.get();
        }
        // Outside the lock: a backend's loop thread may be waiting for it in daemon_lost().
        if (primary != nullptr)
            primary->stop();
        if (fallback != nullptr)
            fallback->stop();
        stream_->push({ServiceEventKind::SearchStopped, {}, {}});
        stream_->close();
    }

    std::string backend_name() const override {
        std::lock_guard lock(mutex_);
        return name_;
    }

private:
    // Passes the primary backend's events on and remembers which instances it delivered.
    class PrimarySink final : public EventSink {
    public:
        explicit PrimarySink(AvahiServiceDaemon& owner) : owner_(owner) {}
        void push(ServiceEvent event) override {
            if (event.kind == ServiceEventKind::SearchStopped)
                return;  // sent once by shutdown()
            {
                std::lock_guard lock(owner_.delivered_mutex_);
                if (event.kind == ServiceEventKind::ServiceFound)
                    owner_.delivered_.insert(event.instance_name);
                if (event.kind == ServiceEventKind::ServiceRemoved)
                    owner_.delivered_.erase(event.instance_name);
            }
            owner_.stream_->push(std::move(event));
        }

    private:
        AvahiServiceDaemon& owner_;
    };

    // Passes the fallback engine's events on, except what the primary already delivered.
    class FallbackSink final : public EventSink {
    public:
        explicit FallbackSink(AvahiServiceDaemon& owner) : owner_(owner) {}
        void push(ServiceEvent event) override {
            if (event.kind == ServiceEventKind::SearchStarted ||
                event.kind == ServiceEventKind::SearchStopped)
                return;
            {
                std::lock_guard lock(owner_.delivered_mutex_);
                if (owner_.delivered_.contains(event.instance_name))
                    return;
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
        fallback_ = start_embedded_engine(fallback_sink_, error);
        if (fallback_ && !fallback_->browse(type_, domain_, error))
            fallback_.reset();
        if (!fallback_) {
            debug_line(error);
            return;
        }
        name_ = embedded_engine_name;
    }

    const BackendChoice choice_;
    std::shared_ptr<EventStream> stream_ = std::make_shared<EventStream>();
    std::mutex delivered_mutex_;
    std::set<std::string> delivered_;
    PrimarySink primary_sink_{*this};
    FallbackSink fallback_sink_{*this};

    mutable std::mutex mutex_;
    std::unique_ptr<AvahiBackend> primary_;
    std::unique_ptr<AvahiBackend> fallback_;
    std::string name_;
    std::string type_;
    std::string domain_;
    bool browsing_ = false;
    bool shut_down_ = false;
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

std::unique_ptr<ServiceDaemon> start_service_daemon(BackendChoice choice) {
    auto daemon = std::make_unique<AvahiServiceDaemon>(choice);
    if (!daemon->start())
        return nullptr;
    return daemon;
}

std::unique_ptr<ServiceDaemon> start_service_daemon() {
    return start_service_daemon(backend_choice_from_environment());
}

}  // namespace qz_sdk_client::discovery
