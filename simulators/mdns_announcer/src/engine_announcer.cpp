// Announcing with an mDNS engine inside the process (libavahi-core): it publishes the services
// and the addresses of every local interface under a host name of its own. The addresses are
// published without reverse-address (PTR) records: simulated hosts share the machine's
// addresses, so several of them on one machine would claim the same reverse-address names and
// all but the first would lose every probe. Address records under different host names do not
// conflict.
#include "mdns_announcer/announcer.h"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>
#include <avahi-core/core.h>
#include <avahi-core/log.h>
#include <avahi-core/publish.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace mdns_announcer::detail {
namespace {

// Log sink that drops every engine message.
void discard(AvahiLogLevel, const char*) {}

// An address of an interface the engine speaks on, and the interface's index.
struct InterfaceAddress {
    // Index from if_nametoindex; entries whose lookup gives 0 are dropped by interface_addresses.
    AvahiIfIndex interface = AVAHI_IF_UNSPEC;
    AvahiAddress address{};
};

// The addresses of every interface that is up and can multicast (or is the loopback), as the
// engine itself would publish them.
std::vector<InterfaceAddress> interface_addresses() {
    // An empty list is returned when getifaddrs fails, so publish() then adds no address records.
    std::vector<InterfaceAddress> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        const unsigned flags = entry->ifa_flags;
        // Skips entries without an address, interfaces that are down or point-to-point, and those
        // that neither multicast nor are loopback.
        if (entry->ifa_addr == nullptr || (flags & IFF_UP) == 0 || (flags & IFF_POINTOPOINT) != 0 ||
            (flags & (IFF_MULTICAST | IFF_LOOPBACK)) == 0) {
            continue;
        }
        InterfaceAddress item;
        item.interface = static_cast<AvahiIfIndex>(::if_nametoindex(entry->ifa_name));
        // Only IPv4 and IPv6 entries are kept, copied in the network byte order the sockaddr
        // holds.
        if (entry->ifa_addr->sa_family == AF_INET) {
            item.address.proto = AVAHI_PROTO_INET;
            item.address.data.ipv4.address =
                reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            item.address.proto = AVAHI_PROTO_INET6;
            std::memcpy(item.address.data.ipv6.address,
                        reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr.s6_addr,
                        sizeof item.address.data.ipv6.address);
        } else {
            continue;
        }
        if (item.interface > 0)
            found.push_back(item);
    }
    ::freeifaddrs(list);
    return found;
}

// Runs once per process: the engine's process-wide log is discarded unless QZ_MDNS_DEBUG is set to
// something other than empty or "0".
void quiet_engine_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* debug = std::getenv("QZ_MDNS_DEBUG");
        if (debug == nullptr || *debug == '\0' || std::strcmp(debug, "0") == 0)
            avahi_set_log_function(&discard);
    });
}

// Runs a libavahi-core server on its own threaded poll. Engine callbacks, and the publish they
// trigger, run on the poll thread; announce and withdraw take the poll lock before touching the
// server, group_ or wanted_. mutex_ guards only names_ and announced_, which other threads read,
// and changed_ wakes wait_announced.
class EngineAnnouncer final : public Announcer {
public:
    EngineAnnouncer(const Announcement& announcement, AvahiThreadedPoll* poll)
        : announcement_(announcement), poll_(poll) {
        for (const auto& service : announcement.services)
            names_.push_back(service.instance_name);
        // An explicit host name wins; otherwise it comes from the first instance name, and with no
        // services host_name_for yields its fallback.
        host_ = announcement.host_name;
        if (host_.empty())
            host_ = host_name_for(names_.empty() ? std::string() : names_.front());
    }

    // The poll thread stops first so no callback runs while the group and server are freed; the
    // poll goes last because the server runs on it.
    ~EngineAnnouncer() override {
        avahi_threaded_poll_stop(poll_);
        if (group_ != nullptr)
            avahi_s_entry_group_free(group_);
        if (server_ != nullptr)
            avahi_server_free(server_);  // says goodbye for its records
        avahi_threaded_poll_free(poll_);
    }

    // Configures a server that publishes nothing on its own: host info, workstation, domain and
    // address records are off, leaving only what the group holds.
    bool start(std::string& error) {
        AvahiServerConfig config;
        avahi_server_config_init(&config);
        avahi_free(config.host_name);
        config.host_name = avahi_strdup(host_.c_str());
        config.use_ipv4 = 1;
        config.use_ipv6 = 1;
        config.publish_hinfo = 0;
        config.publish_workstation = 0;
        config.publish_domain = 0;
        config.publish_addresses = 0;  // published with the services, without reverse records
        config.enable_wide_area = 0;
        config.disallow_other_stacks = 0;
        // Interfaces qualify once they are up, without waiting for the running flag.
        config.use_iff_running = 0;
        int code = 0;
        // this is passed as callback userdata, so the announcer must outlive the server; the
        // destructor frees the server before the object goes.
        server_ = avahi_server_new(avahi_threaded_poll_get(poll_), &config,
                                   &EngineAnnouncer::on_server, this, &code);
        avahi_server_config_free(&config);
        // On either failure start_with_engine drops the announcer, and its destructor frees the
        // server if made and the poll.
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
        // wanted_ is recorded even while the server is still registering, so on_server publishes
        // once it reaches RUNNING.
        wanted_ = true;
        if (avahi_server_get_state(server_) == AVAHI_SERVER_RUNNING)
            publish(server_);
        avahi_threaded_poll_unlock(poll_);
    }

    void withdraw() override {
        avahi_threaded_poll_lock(poll_);
        // Clearing wanted_ stops on_server and on_group from republishing until announce() is
        // called again.
        wanted_ = false;
        if (group_ != nullptr)
            avahi_s_entry_group_reset(group_);
        set_announced(false);
        avahi_threaded_poll_unlock(poll_);
    }

    bool wait_announced(std::chrono::milliseconds limit) override {
        std::unique_lock lock(mutex_);
        // True at once if already announced, false if announced_ stays false for all of limit; the
        // predicate absorbs spurious wakeups.
        return changed_.wait_for(lock, limit, [this] { return announced_; });
    }

    std::vector<std::string> instance_names() const override {
        std::lock_guard lock(mutex_);
        return names_;
    }

    std::string publisher_name() const override { return "embedded engine"; }

private:
    // Called with the poll lock held or on the poll thread. Creates the group lazily and fills it
    // only when empty, so a committed group is left alone and a reset one is refilled.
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
        // Fully qualified host, e.g. "bench-device-3.local" when the server's domain is "local".
        const std::string host = host_ + "." + avahi_server_get_domain_name(server);
        for (std::size_t i = 0; i < announcement_.services.size(); ++i) {
            for (int attempt = 0; attempt < 16; ++attempt) {
                // instance_names() copies under mutex_, so each attempt reads the name the
                // previous rename produced.
                const std::string name = instance_names()[i];
                const int result = avahi_server_add_service(
                    server, group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                    name.c_str(), announcement_.service_type.c_str(), nullptr, host.c_str(),
                    announcement_.services[i].port, nullptr);
                // A collision renames the instance and retries, up to 16 tries; any other result,
                // success or error, ends the attempts for this service.
                if (result != AVAHI_ERR_COLLISION)
                    break;
                rename(i);
            }
        }
        // One address record per usable interface address under the group's host; NO_REVERSE keeps
        // PTR records out.
        for (auto& [interface, address] : interface_addresses()) {
            avahi_server_add_address(server, group_, interface, address.proto,
                                     AVAHI_PUBLISH_NO_REVERSE, host.c_str(), &address);
        }
        // Commit starts probing; on_group later reports ESTABLISHED or COLLISION.
        avahi_s_entry_group_commit(group_);
    }

    void rename(std::size_t index) {
        std::lock_guard lock(mutex_);
        names_[index] = alternative_name(names_[index]);
    }

    // Notifying after the lock is released lets woken waiters take it at once.
    void set_announced(bool announced) {
        {
            std::lock_guard lock(mutex_);
            announced_ = announced;
        }
        changed_.notify_all();
    }

    // RUNNING fills the group; COLLISION renames the server's host and then, like REGISTERING,
    // empties the group and marks the services unannounced.
    static void on_server(AvahiServer* server, AvahiServerState state, void* userdata) {
        auto* self = static_cast<EngineAnnouncer*>(userdata);
        switch (state) {
            case AVAHI_SERVER_RUNNING:
                self->publish(server);
                break;
            case AVAHI_SERVER_COLLISION: {
                // Another host on the link uses our host name: take the next one.
                char* alternative = avahi_alternative_host_name(avahi_server_get_host_name(server));
                // Only the server's own name changes here; the group keeps publishing under host_.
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

    // ESTABLISHED wakes waiters. On COLLISION every service name and host_ move to their next
    // alternatives together, and the group is refilled and recommitted.
    static void on_group(AvahiServer* server, AvahiSEntryGroup* group, AvahiEntryGroupState state,
                         void* userdata) {
        auto* self = static_cast<EngineAnnouncer*>(userdata);
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                self->set_announced(true);
                break;
            case AVAHI_ENTRY_GROUP_COLLISION: {
                // A service name or our host name is taken on the link: take the next ones.
                for (std::size_t i = 0; i < self->announcement_.services.size(); ++i)
                    self->rename(i);
                // The returned string is newly allocated, so it is copied into host_ before being
                // freed.
                char* alternative = avahi_alternative_host_name(self->host_.c_str());
                self->host_ = alternative;
                avahi_free(alternative);
                // Reset first so publish() finds an empty group and adds the renamed records.
                avahi_s_entry_group_reset(group);
                self->publish(server);
                break;
            }
            default:
                break;
        }
    }

    const Announcement announcement_;
    // Owned: freed in the destructor, also when start fails.
    AvahiThreadedPoll* poll_;
    AvahiServer* server_ = nullptr;
    AvahiSEntryGroup* group_ = nullptr;
    std::string host_;  // the host the services and addresses are published under
    // True from construction, so the first RUNNING state publishes without an announce() call.
    bool wanted_ = true;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> names_;
    // Set only on ESTABLISHED; cleared on withdraw, re-registration and host collision.
    bool announced_ = false;
};

}  // namespace

// The poll made here is handed to the announcer, which frees it from then on.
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
