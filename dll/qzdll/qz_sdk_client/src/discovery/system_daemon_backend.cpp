// Browsing through the system's mDNS daemon (libavahi-client over D-Bus). Shares the daemon's
// cache, so announcements it has already seen are delivered at once.
#include "discovery/avahi_backend.h"
#include "discovery/service_tracker.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <map>

namespace qz_sdk_client::discovery {
namespace {

// Feeds a ServiceTracker from the system daemon's browser, resolvers and record browsers, all
// driven by one threaded poll. Each callback gets a small heap object as userdata that leads back
// to the backend and the instance name.
class SystemDaemonBackend final : public AvahiBackend, private ServiceTracker {
public:
    SystemDaemonBackend(AvahiThreadedPoll* poll, EventSink& events, std::function<void()> on_lost)
        : ServiceTracker(avahi_threaded_poll_get(poll), events),
          poll_(poll),
          on_lost_(std::move(on_lost)) {}

    // The loop thread is stopped first, so no callback runs while the tracker stops and frees
    // lookups. The client is freed only afterwards, and the poll last. In this destructor body the
    // dynamic type is still this class, so the tracker's stop reaches these overrides of
    // cancel_lookups.
    ~SystemDaemonBackend() override {
        avahi_threaded_poll_stop(poll_);  // joins the loop thread, if it runs
        ServiceTracker::stop();
        if (client_ != nullptr)
            avahi_client_free(client_);  // frees browsers and resolvers too
        avahi_threaded_poll_free(poll_);
    }

    bool connect(std::string& error) {
        int code = 0;
        // browser_ is still null here, so a failure reported while the client is created does not
        // call on_lost_.
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0),
                                   &SystemDaemonBackend::on_client_state, this, &code);
        if (client_ == nullptr) {
            error = std::string("no system mDNS daemon: ") + avahi_strerror(code);
            return false;
        }
        return true;
    }

    bool browse(const std::string& type, const std::string& domain, std::string& error) override {
        // Kept because every resolver needs the type and domain again.
        type_ = type;
        domain_ = domain;
        browser_ = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                             type.c_str(), domain.c_str(), AvahiLookupFlags(0),
                                             &SystemDaemonBackend::on_browse, this);
        if (browser_ == nullptr) {
            error =
                std::string("daemon browse failed: ") + avahi_strerror(avahi_client_errno(client_));
            return false;
        }
        // Pushed before the loop thread starts, so no lock is needed yet.
        search_started();
        if (avahi_threaded_poll_start(poll_) < 0) {
            error = "cannot start the daemon connection's thread";
            return false;
        }
        return true;
    }

    void stop() override {
        // The loop thread may be inside a callback; the poll lock serialises this with it.
        // Callbacks arriving after the browser is freed are dropped by the tracker's stopped flag.
        avahi_threaded_poll_lock(poll_);
        ServiceTracker::stop();
        if (browser_ != nullptr) {
            avahi_service_browser_free(browser_);
            browser_ = nullptr;
        }
        avahi_threaded_poll_unlock(poll_);
    }

private:
    struct Lookup;
    struct AddressSide {
        Lookup* owner;
        std::uint16_t type;
        AvahiRecordBrowser* browser = nullptr;
    };
    struct Resolver {
        Lookup* owner;
        Sighting sighting;
        AvahiServiceResolver* resolver = nullptr;
    };
    // Held through unique_ptr so the addresses of a and aaaa, given to Avahi as userdata, stay
    // fixed while lookups_ changes.
    struct Lookup {
        SystemDaemonBackend* self = nullptr;
        std::string name;
        std::map<Sighting, std::unique_ptr<Resolver>> resolvers;
        AddressSide a{this, AVAHI_DNS_TYPE_A};
        AddressSide aaaa{this, AVAHI_DNS_TYPE_AAAA};
    };

    // Creates the name's Lookup on first use; cancel_lookups is what removes it.
    Lookup& lookup_for(const std::string& name) {
        auto& slot = lookups_[name];
        if (!slot) {
            slot = std::make_unique<Lookup>();
            slot->self = this;
            slot->name = name;
        }
        return *slot;
    }

    bool start_resolver(const std::string& name, const Sighting& sighting) override {
        Lookup& lookup = lookup_for(name);
        auto resolver = std::make_unique<Resolver>(Resolver{&lookup, sighting});
        resolver->resolver = avahi_service_resolver_new(
            client_, sighting.first, sighting.second, name.c_str(), type_.c_str(), domain_.c_str(),
            AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &SystemDaemonBackend::on_resolve,
            resolver.get());
        // On failure the unique_ptr destroys the Resolver, and the Lookup that was created stays
        // until cancel_lookups.
        if (resolver->resolver == nullptr)
            return false;
        lookup.resolvers[sighting] = std::move(resolver);
        return true;
    }

    void stop_resolver(const std::string& name, const Sighting& sighting) override {
        auto it = lookups_.find(name);
        if (it == lookups_.end())
            return;
        auto found = it->second->resolvers.find(sighting);
        if (found == it->second->resolvers.end())
            return;
        // Often called from inside on_resolve through the tracker; this destroys the Resolver
        // whose callback is running.
        avahi_service_resolver_free(found->second->resolver);
        it->second->resolvers.erase(found);
    }

    bool start_address_lookups(const std::string& name, const std::string& host) override {
        Lookup& lookup = lookup_for(name);
        // If the A browser fails, false is returned at once and the AAAA browser stays null.
        for (AddressSide* side : {&lookup.a, &lookup.aaaa}) {
            side->browser = avahi_record_browser_new(
                client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, host.c_str(), AVAHI_DNS_CLASS_IN,
                side->type, AvahiLookupFlags(0), &SystemDaemonBackend::on_record, side);
            if (side->browser == nullptr)
                return false;
        }
        return true;
    }

    void cancel_lookups(const std::string& name) override {
        auto it = lookups_.find(name);
        if (it == lookups_.end())
            return;
        Lookup& lookup = *it->second;
        // Destroying the Lookup then destroys the Resolver objects themselves.
        for (auto& [sighting, resolver] : lookup.resolvers)
            avahi_service_resolver_free(resolver->resolver);
        if (lookup.a.browser != nullptr)
            avahi_record_browser_free(lookup.a.browser);
        if (lookup.aaaa.browser != nullptr)
            avahi_record_browser_free(lookup.aaaa.browser);
        lookups_.erase(it);
    }

    static void on_client_state(AvahiClient*, AvahiClientState state, void* userdata) {
        auto* self = static_cast<SystemDaemonBackend*>(userdata);
        // Lost connections are reported only once a browse exists; the callback runs on the loop
        // thread.
        if (state == AVAHI_CLIENT_FAILURE && self->browser_ != nullptr && self->on_lost_)
            self->on_lost_();
    }

    static void on_browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                          AvahiBrowserEvent event, const char* name, const char*, const char*,
                          AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<SystemDaemonBackend*>(userdata);
        // Other browser events, such as the end of the cached entries or a failure, are ignored.
        if (event == AVAHI_BROWSER_NEW) {
            self->service_appeared(name, interface, protocol);
        } else if (event == AVAHI_BROWSER_REMOVE) {
            self->service_disappeared(name, interface, protocol);
        }
    }

    static void on_resolve(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol,
                           AvahiResolverEvent event, const char*, const char*, const char*,
                           const char* host, const AvahiAddress* address, uint16_t port,
                           AvahiStringList*, AvahiLookupResultFlags, void* userdata) {
        auto* resolver = static_cast<Resolver*>(userdata);
        SystemDaemonBackend* self = resolver->owner->self;
        // Everything needed is copied first, because service_resolved and resolve_failed call
        // stop_resolver, which destroys this Resolver.
        const std::string name =
            resolver->owner->name;  // the resolver may be freed by what follows
        const Sighting sighting = resolver->sighting;
        // A "found" event missing a host or an address counts as a failure.
        if (event == AVAHI_RESOLVER_FOUND && host != nullptr && address != nullptr) {
            self->service_resolved(name, sighting, host, *address, port);
        } else {
            self->resolve_failed(name, sighting);
        }
    }

    static void on_record(AvahiRecordBrowser*, AvahiIfIndex interface, AvahiProtocol,
                          AvahiBrowserEvent event, const char*, uint16_t, uint16_t,
                          const void* data, size_t size, AvahiLookupResultFlags, void* userdata) {
        auto* side = static_cast<AddressSide*>(userdata);
        SystemDaemonBackend* self = side->owner->self;
        const std::string name = side->owner->name;
        // The record type comes from the side that was started rather than from the callback's
        // argument.
        const std::uint16_t type = side->type;
        switch (event) {
            // Only new records are used; a removed record leaves its address in the collected
            // list.
            case AVAHI_BROWSER_NEW:
                self->address_record(name, interface, type, data, size);
                break;
            default:
                break;
        }
    }

    AvahiThreadedPoll* poll_;
    std::function<void()> on_lost_;
    AvahiClient* client_ = nullptr;
    AvahiServiceBrowser* browser_ = nullptr;
    std::string type_;
    std::string domain_;
    // Keyed by instance name, the same key the tracker passes to every hook.
    std::map<std::string, std::unique_ptr<Lookup>> lookups_;
};

}  // namespace

std::unique_ptr<AvahiBackend> connect_system_daemon(EventSink& events,
                                                    std::function<void()> on_lost,
                                                    std::string& error) {
    // The poll is owned by the backend from construction, so when connect fails the backend's
    // destructor frees it along with everything else.
    AvahiThreadedPoll* poll = avahi_threaded_poll_new();
    if (poll == nullptr) {
        error = "cannot create an event loop";
        return nullptr;
    }
    auto backend = std::make_unique<SystemDaemonBackend>(poll, events, std::move(on_lost));
    if (!backend->connect(error))
        return nullptr;
    return backend;
}

}  // namespace qz_sdk_client::discovery
