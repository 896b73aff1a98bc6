// Announcing with an mDNS engine inside the process (libavahi-core): it publishes the service
// and the addresses of every local interface under a host name of its own.
#include "mdns_announcer/announcer.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-core/core.h>
#include <avahi-core/log.h>
#include <avahi-core/publish.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace mdns_announcer::detail {
namespace {

void discard(AvahiLogLevel, const char*) {}

void quiet_engine_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* debug = std::getenv("QZ_MDNS_DEBUG");
        if (debug == nullptr || *debug == '\0' || std::strcmp(debug, "0") == 0)
            avahi_set_log_function(&discard);
    });
}

class EngineAnnouncer final : public Announcer {
public:
    EngineAnnouncer(const Announcement& announcement, AvahiThreadedPoll* poll)
        : announcement_(announcement), poll_(poll) {
        for (const auto& service : announcement.services)
            names_.push_back(service.instance_name);
    }

    ~EngineAnnouncer() override {
        avahi_threaded_poll_stop(poll_);
        if (group_ != nullptr)
            avahi_s_entry_group_free(group_);
        if (server_ != nullptr)
            avahi_server_free(server_);  // says goodbye for its records
        avahi_threaded_poll_free(poll_);
    }

    bool start(std::string& error) {
        std::string host = announcement_.host_name;
        if (host.empty())
            host = host_name_for(names_.empty() ? std::string() : names_.front());
        AvahiServerConfig config;
        avahi_server_config_init(&config);
        avahi_free(config.host_name);
        config.host_name = avahi_strdup(host.c_str());
        config.use_ipv4 = 1;
        config.use_ipv6 = 1;
        config.publish_hinfo = 0;
        config.publish_workstation = 0;
        config.publish_domain = 0;
        config.publish_addresses = 1;
        config.enable_wide_area = 0;
        config.disallow_other_stacks = 0;
        config.use_iff_running = 0;
        int code = 0;
        server_ = avahi_server_new(avahi_threaded_poll_get(poll_), &config,
                                   &EngineAnnouncer::on_server, this, &code);
        avahi_server_config_free(&config);
        if (server_ == nullptr) {
            error = std::string("cannot start the mDNS engine: ") + avahi_strerror(code);
            return false;
        }
        if (avahi_threaded_poll_start(poll_) < 0) {
            error = "cannot start the mDNS engine's thread";
            return false;
        }
        return true;
    }

    void announce() override {
        avahi_threaded_poll_lock(poll_);
        wanted_ = true;
        if (avahi_server_get_state(server_) == AVAHI_SERVER_RUNNING)
            publish(server_);
        avahi_threaded_poll_unlock(poll_);
    }

    void withdraw() override {
        avahi_threaded_poll_lock(poll_);
        wanted_ = false;
        if (group_ != nullptr)
            avahi_s_entry_group_reset(group_);
        set_announced(false);
        avahi_threaded_poll_unlock(poll_);
    }

    bool wait_announced(std::chrono::milliseconds limit) override {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return announced_; });
    }

    std::vector<std::string> instance_names() const override {
        std::lock_guard lock(mutex_);
        return names_;
    }

    std::string publisher_name() const override { return "embedded engine"; }

private:
    void publish(AvahiServer* server) {
        if (!wanted_)
            return;
        if (group_ == nullptr) {
            group_ = avahi_s_entry_group_new(server, &EngineAnnouncer::on_group, this);
            if (group_ == nullptr)
                return;
        }
        if (avahi_s_entry_group_is_empty(group_) == 0)
            return;
        for (std::size_t i = 0; i < announcement_.services.size(); ++i) {
            for (int attempt = 0; attempt < 16; ++attempt) {
                const std::string name = instance_names()[i];
                const int result = avahi_server_add_service(
                    server, group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                    name.c_str(), announcement_.service_type.c_str(), nullptr, nullptr,
                    announcement_.services[i].port, nullptr);
                if (result != AVAHI_ERR_COLLISION)
                    break;
                rename(i);
            }
        }
        avahi_s_entry_group_commit(group_);
    }

    void rename(std::size_t index) {
        std::lock_guard lock(mutex_);
        names_[index] = alternative_name(names_[index]);
    }

    void set_announced(bool announced) {
        {
            std::lock_guard lock(mutex_);
            announced_ = announced;
        }
        changed_.notify_all();
    }

    static void on_server(AvahiServer* server, AvahiServerState state, void* userdata) {
        auto* self = static_cast<EngineAnnouncer*>(userdata);
        switch (state) {
            case AVAHI_SERVER_RUNNING:
                self->publish(server);
                break;
            case AVAHI_SERVER_COLLISION: {
                // Another host on the link uses our host name: take the next one.
                char* alternative = avahi_alternative_host_name(avahi_server_get_host_name(server));
                avahi_server_set_host_name(server, alternative);
                avahi_free(alternative);
                [[fallthrough]];
            }
            case AVAHI_SERVER_REGISTERING:
                if (self->group_ != nullptr)
                    avahi_s_entry_group_reset(self->group_);
                self->set_announced(false);
                break;
            default:
                break;
        }
    }

    static void on_group(AvahiServer* server, AvahiSEntryGroup* group, AvahiEntryGroupState state,
                         void* userdata) {
        auto* self = static_cast<EngineAnnouncer*>(userdata);
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                self->set_announced(true);
                break;
            case AVAHI_ENTRY_GROUP_COLLISION:
                for (std::size_t i = 0; i < self->announcement_.services.size(); ++i)
                    self->rename(i);
                avahi_s_entry_group_reset(group);
                self->publish(server);
                break;
            default:
                break;
        }
    }

    const Announcement announcement_;
    AvahiThreadedPoll* poll_;
    AvahiServer* server_ = nullptr;
    AvahiSEntryGroup* group_ = nullptr;
    bool wanted_ = true;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> names_;
    bool announced_ = false;
};

}  // namespace

std::unique_ptr<Announcer> start_with_engine(const Announcement& announcement, std::string& error) {
    quiet_engine_log();
    AvahiThreadedPoll* poll = avahi_threaded_poll_new();
    if (poll == nullptr) {
        error = "cannot create an event loop";
        return nullptr;
    }
    auto announcer = std::make_unique<EngineAnnouncer>(announcement, poll);
    if (!announcer->start(error))
        return nullptr;
    return announcer;
}

}  // namespace mdns_announcer::detail
