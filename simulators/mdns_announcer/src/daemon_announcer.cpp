// Announcing through the system's mDNS daemon, spoken to directly over the D-Bus system bus.
// (The daemon's own client library cannot share a process with the embedded engine: both export
// a function of the same name, and whichever loads second calls into the other.)
#include "mdns_announcer/announcer.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace mdns_announcer::detail {
namespace {

// Bus name and interfaces of the Avahi daemon's D-Bus API; the -1 constants ask it to publish on
// every interface and protocol.
constexpr const char* avahi_service = "org.freedesktop.Avahi";
constexpr const char* server_interface = "org.freedesktop.Avahi.Server";
constexpr const char* group_interface = "org.freedesktop.Avahi.EntryGroup";
constexpr std::int32_t any_interface = -1;
constexpr std::int32_t any_protocol = -1;
// Entry-group states as GetState reports them; state() also returns Failure when the query itself
// fails.
enum GroupState : std::int32_t {
    Uncommitted = 0,
    Registering = 1,
    Established = 2,
    Collision = 3,
    Failure = 4
};

// Owns one system-bus connection and one daemon entry group holding every service of the
// announcement. names_ runs parallel to announcement_.services and changes on collisions. Every
// public method and the destructor hold mutex_ while using the bus.
class DaemonAnnouncer final : public Announcer {
public:
    explicit DaemonAnnouncer(const Announcement& announcement) : announcement_(announcement) {
        for (const auto& service : announcement.services)
            names_.push_back(service.instance_name);
    }

    // Free drops the group, so the daemon withdraws its records, before the connection is flushed
    // and closed.
    ~DaemonAnnouncer() override {
        std::lock_guard lock(mutex_);
        if (!group_.empty())
            call_group("Free");
        if (bus_ != nullptr)
            sd_bus_flush_close_unref(bus_);
    }

    // Must run before any other method: opens the bus, asks the daemon for a new entry group and
    // commits the services once. On failure error gives the reason and the destructor releases
    // whatever was opened.
    bool start(std::string& error) {
        std::lock_guard lock(mutex_);
        if (int result = sd_bus_open_system(&bus_); result < 0) {
            error = std::string("no system bus: ") + std::generic_category().message(-result);
            return false;
        }
        sd_bus_error failure = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // EntryGroupNew replies with the object path of a new group; every later group call is
        // addressed to that path.
        if (sd_bus_call_method(bus_, avahi_service, "/", server_interface, "EntryGroupNew",
                               &failure, &reply, "") < 0) {
            error = std::string("no system mDNS daemon: ") +
                    (failure.message ? failure.message : "no answer");
            sd_bus_error_free(&failure);
            return false;
        }
        const char* path = nullptr;
        if (sd_bus_message_read(reply, "o", &path) >= 0 && path != nullptr)
            group_ = path;
        sd_bus_message_unref(reply);
        if (group_.empty()) {
            error = "the system mDNS daemon gave no entry group";
            return false;
        }
        publish();
        return true;
    }

    void announce() override {
        std::lock_guard lock(mutex_);
        // Only an uncommitted group (fresh or reset) is republished, so calls while registering or
        // established do nothing.
        if (state() == Uncommitted)
            publish();
    }

    void withdraw() override {
        std::lock_guard lock(mutex_);
        // Reset empties the group and withdraws its records but keeps the group, so a later
        // announce() can refill it.
        call_group("Reset");
    }

    // Polls GetState every 20 ms instead of waiting on signals; the lock is released between polls
    // so other calls can proceed.
    bool wait_announced(std::chrono::milliseconds limit) override {
        const auto end = std::chrono::steady_clock::now() + limit;
        // The round cap bounds the wait to about 10000 * 20 ms = 200 s of sleeping, however large
        // limit is.
        for (int round = 0; round < 10000; ++round) {
            {
                std::lock_guard lock(mutex_);
                const std::int32_t now = state();
                if (now == Established)
                    return true;
                // On a collision after commit every name moves to its next alternative and the
                // group is reset, refilled and recommitted; polling then continues.
                if (now == Collision) {
                    for (auto& name : names_)
                        name = alternative_name(name);
                    call_group("Reset");
                    publish();
                }
            }
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::vector<std::string> instance_names() const override {
        std::lock_guard lock(mutex_);
        return names_;
    }

    std::string publisher_name() const override { return "system daemon"; }

private:
    // With the mutex held.
    void publish() {
        // A name the daemon rejects as colliding is advanced and retried, up to 16 tries per
        // service, and the last name tried stays in names_. Commit is sent even when an add
        // failed.
        for (std::size_t i = 0; i < names_.size(); ++i) {
            for (int attempt = 0; attempt < 16; ++attempt) {
                if (add_service(names_[i], announcement_.services[i].port) != AddResult::Collision)
                    break;
                names_[i] = alternative_name(names_[i]);
            }
        }
        call_group("Commit");
    }

    enum class AddResult { Added, Collision, Failed };

    // Built by hand because the TXT argument is an array of byte arrays: an empty aay container
    // follows interface, protocol, flags 0, name, type, and empty domain and host strings.
    AddResult add_service(const std::string& name, std::uint16_t port) {
        sd_bus_error failure = SD_BUS_ERROR_NULL;
        sd_bus_message* request = nullptr;
        int result = sd_bus_message_new_method_call(bus_, &request, avahi_service, group_.c_str(),
                                                    group_interface, "AddService");
        if (result >= 0) {
            result = sd_bus_message_append(request, "iiussssq", any_interface, any_protocol,
                                           std::uint32_t{0}, name.c_str(),
                                           announcement_.service_type.c_str(), "", "", port);
        }
        if (result >= 0)
            result = sd_bus_message_open_container(request, 'a', "ay");
        if (result >= 0)
            result = sd_bus_message_close_container(request);
        if (result >= 0)
            result = sd_bus_call(bus_, request, 0, &failure, nullptr);
        sd_bus_message_unref(request);
        // Only the daemon's CollisionError counts as a collision; any other failure, including one
        // before the call was sent, is Failed.
        const bool collision = result < 0 && failure.name != nullptr &&
                               std::string(failure.name) == "org.freedesktop.Avahi.CollisionError";
        sd_bus_error_free(&failure);
        if (collision)
            return AddResult::Collision;
        return result >= 0 ? AddResult::Added : AddResult::Failed;
    }

    // Reads the group's state over the bus; a failed call yields Failure, which no caller treats
    // as announced.
    std::int32_t state() {
        sd_bus_message* reply = nullptr;
        std::int32_t value = Failure;
        if (sd_bus_call_method(bus_, avahi_service, group_.c_str(), group_interface, "GetState",
                               nullptr, &reply, "") >= 0) {
            sd_bus_message_read(reply, "i", &value);
            sd_bus_message_unref(reply);
        }
        return value;
    }

    // Result and error are ignored; callers learn the outcome through state().
    void call_group(const char* method) {
        sd_bus_call_method(bus_, avahi_service, group_.c_str(), group_interface, method, nullptr,
                           nullptr, "");
    }

    // Copy taken at construction; its services are indexed like names_.
    const Announcement announcement_;
    mutable std::mutex mutex_;
    sd_bus* bus_ = nullptr;
    std::string group_;
    std::vector<std::string> names_;
};

}  // namespace

// On failure the half-started announcer is destroyed here, freeing any group and closing any bus
// it opened.
std::unique_ptr<Announcer> start_with_daemon(const Announcement& announcement, std::string& error) {
    auto announcer = std::make_unique<DaemonAnnouncer>(announcement);
    if (!announcer->start(error))
        return nullptr;
    return announcer;
}

}  // namespace mdns_announcer::detail
