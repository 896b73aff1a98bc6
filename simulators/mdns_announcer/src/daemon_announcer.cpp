// Announcing through the system's mDNS daemon (libavahi-client over D-Bus).
#include "mdns_announcer/announcer.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <condition_variable>
#include <mutex>

namespace mdns_announcer::detail {
namespace {

class DaemonAnnouncer final : public Announcer {
public:
    DaemonAnnouncer(const Announcement& announcement, AvahiThreadedPoll* poll)
        : announcement_(announcement), poll_(poll), name_(announcement.instance_name) {}

    ~DaemonAnnouncer() override {
        avahi_threaded_poll_stop(poll_);
        if (client_ != nullptr) avahi_client_free(client_);  // removes the entry group's records
        avahi_threaded_poll_free(poll_);
    }

    bool start(std::string& error) {
        int code = 0;
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), &DaemonAnnouncer::on_client,
                                   this, &code);
        if (client_ == nullptr) {
            error = std::string("no system mDNS daemon: ") + avahi_strerror(code);
            return false;
        }
        if (avahi_threaded_poll_start(poll_) < 0) {
            error = "cannot start the daemon connection's thread";
            return false;
        }
        return true;
    }

    void announce() override {
        avahi_threaded_poll_lock(poll_);
        wanted_ = true;
        if (avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING) publish(client_);
        avahi_threaded_poll_unlock(poll_);
    }

    void withdraw() override {
        avahi_threaded_poll_lock(poll_);
        wanted_ = false;
        if (group_ != nullptr) avahi_entry_group_reset(group_);
        set_announced(false);
        avahi_threaded_poll_unlock(poll_);
    }

    bool wait_announced(std::chrono::milliseconds limit) override {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return announced_; });
    }

    std::string instance_name() const override {
        std::lock_guard lock(mutex_);
        return name_;
    }

    std::string publisher_name() const override { return "system daemon"; }

private:
    // On the loop thread or with the loop locked.
    void publish(AvahiClient* client) {
        if (!wanted_) return;
        if (group_ == nullptr) {
            group_ = avahi_entry_group_new(client, &DaemonAnnouncer::on_group, this);
            if (group_ == nullptr) return;
        }
        if (avahi_entry_group_is_empty(group_) == 0) return;
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::string name = instance_name();
            const int result = avahi_entry_group_add_service(
                group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name.c_str(),
                announcement_.service_type.c_str(), nullptr, nullptr, announcement_.port, nullptr);
            if (result == AVAHI_ERR_COLLISION) {
                rename();
                continue;
            }
            if (result == AVAHI_OK) avahi_entry_group_commit(group_);
            return;
        }
    }

    void rename() {
        std::lock_guard lock(mutex_);
        char* alternative = avahi_alternative_service_name(name_.c_str());
        name_ = alternative;
        avahi_free(alternative);
    }

    void set_announced(bool announced) {
        {
            std::lock_guard lock(mutex_);
            announced_ = announced;
        }
        changed_.notify_all();
    }

    static void on_client(AvahiClient* client, AvahiClientState state, void* userdata) {
        auto* self = static_cast<DaemonAnnouncer*>(userdata);
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING: self->publish(client); break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                if (self->group_ != nullptr) avahi_entry_group_reset(self->group_);
                self->set_announced(false);
                break;
            case AVAHI_CLIENT_FAILURE: self->set_announced(false); break;
            case AVAHI_CLIENT_CONNECTING: break;
        }
    }

    static void on_group(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<DaemonAnnouncer*>(userdata);
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED: self->set_announced(true); break;
            case AVAHI_ENTRY_GROUP_COLLISION:
                self->rename();
                avahi_entry_group_reset(group);
                self->publish(avahi_entry_group_get_client(group));
                break;
            default: break;
        }
    }

    const Announcement announcement_;
    AvahiThreadedPoll* poll_;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    bool wanted_ = true;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string name_;
    bool announced_ = false;
};

}  // namespace

std::unique_ptr<Announcer> start_with_daemon(const Announcement& announcement, std::string& error) {
    AvahiThreadedPoll* poll = avahi_threaded_poll_new();
    if (poll == nullptr) {
        error = "cannot create an event loop";
        return nullptr;
    }
    auto announcer = std::make_unique<DaemonAnnouncer>(announcement, poll);
    if (!announcer->start(error)) return nullptr;
    return announcer;
}

}  // namespace mdns_announcer::detail
