// Browsing with an mDNS engine inside the process (libavahi-core), for machines without a
// system daemon. It shares port 5353 with any other responder and publishes nothing.
#include "discovery/avahi_backend.h"
#include "discovery/engine_log.h"
#include "discovery/service_tracker.h"

#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <avahi-core/core.h>
#include <avahi-core/lookup.h>

#include <array>
#include <map>

namespace qz_sdk_client::discovery {
namespace {

class EmbeddedEngineBackend final : public AvahiBackend, private ServiceTracker {
public:
    EmbeddedEngineBackend(AvahiThreadedPoll* poll, EventSink& events)
        : ServiceTracker(avahi_threaded_poll_get(poll), events), poll_(poll) {}

    ~EmbeddedEngineBackend() override {
        avahi_threaded_poll_stop(poll_);
        stop_asking_again();
        ServiceTracker::stop();
        if (browser_ != nullptr)
            avahi_s_service_browser_free(browser_);
        if (server_ != nullptr)
            avahi_server_free(server_);
        avahi_threaded_poll_free(poll_);
    }

    bool start(std::string& error) {
        int code = 0;
        server_ = new_server(code);
        if (server_ == nullptr) {
            error = std::string("cannot start the mDNS engine: ") + avahi_strerror(code);
            return false;
        }
        return true;
    }

    // An engine that only listens and asks: no host name of its own (so none that could clash
    // with a responder of the same host), running as soon as it is created.
    AvahiServer* new_server(int& code) {
        AvahiServerConfig config;
        avahi_server_config_init(&config);
        config.use_ipv4 = 1;
        config.use_ipv6 = 1;
        config.publish_hinfo = 0;
        config.publish_addresses = 0;
        config.publish_workstation = 0;
        config.publish_domain = 0;
        config.disable_publishing = 1;
        config.enable_wide_area = 0;
        config.disallow_other_stacks = 0;  // share port 5353 with other responders
        config.use_iff_running = 0;
        AvahiServer* server =
            avahi_server_new(avahi_threaded_poll_get(poll_), &config, nullptr, nullptr, &code);
        avahi_server_config_free(&config);
        return server;
    }

    bool browse(const std::string& type, const std::string& domain, std::string& error) override {
        type_ = type;
        domain_ = domain;
        browser_ = avahi_s_service_browser_new(server_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                               type.c_str(), domain.c_str(), AvahiLookupFlags(0),
                                               &EmbeddedEngineBackend::on_browse, this);
        if (browser_ == nullptr) {
            error =
                std::string("engine browse failed: ") + avahi_strerror(avahi_server_errno(server_));
            return false;
        }
        const AvahiPoll* api = avahi_threaded_poll_get(poll_);
        for (std::size_t i = 0; i < ask_again_after_ms.size(); ++i) {
            timeval when{};
            avahi_elapse_time(&when, ask_again_after_ms[i], 0);
            askers_[i].self = this;
            askers_[i].timer =
                api->timeout_new(api, &when, &EmbeddedEngineBackend::on_ask_again, &askers_[i]);
        }
        search_started();
        if (avahi_threaded_poll_start(poll_) < 0) {
            error = "cannot start the mDNS engine's thread";
            return false;
        }
        return true;
    }

    void stop() override {
        avahi_threaded_poll_lock(poll_);
        stop_asking_again();
        ServiceTracker::stop();
        if (browser_ != nullptr) {
            avahi_s_service_browser_free(browser_);
            browser_ = nullptr;
        }
        avahi_threaded_poll_unlock(poll_);
    }

private:
    // The engine asks on its own schedule (100 ms after the browse starts, then after 1, 2, 4 s
    // ...), which misses devices in two moments, so the question is asked again within the scan
    // by engines that ask and nothing else: their answers are multicast, and the browsing
    // engine, listening on the same port, takes them in. (A question an engine is still waiting
    // on is not asked anew, not even by a new browser, hence new engines.) Each asks 100 ms
    // after it starts.
    // - 450 ms: a responder does not multicast a record again within half a second of the last
    //   time, so the first question, asked right after a device announced itself, goes
    //   unanswered. Devices that announced themselves after the engine started were heard.
    // - 650 ms: a question that carries the answers its asker already has (known answers) makes
    //   a responder stay silent on those records towards the asker's address for 0.7 s. The
    //   engine's later questions carry them, so a scan that ended just after one (1.1 s, 3.1 s
    //   ...), in any process of this host, leaves the devices silent to the next scan's first
    //   two questions. The third leaves when any such silence has ended; its asker has only
    //   just started, so it carries next to nothing and silences next to nothing.
    static constexpr std::array<unsigned, 2> ask_again_after_ms = {450, 650};

    struct Asker {
        EmbeddedEngineBackend* self = nullptr;
        AvahiTimeout* timer = nullptr;
        AvahiServer* server = nullptr;
        AvahiSServiceBrowser* browser = nullptr;
    };

    static void on_ask_again(AvahiTimeout* timeout, void* userdata) {
        auto* asker = static_cast<Asker*>(userdata);
        EmbeddedEngineBackend* self = asker->self;
        avahi_threaded_poll_get(self->poll_)->timeout_free(timeout);
        asker->timer = nullptr;
        // The askers before this one have asked: they go, and ask nothing more.
        for (auto& earlier : self->askers_) {
            if (&earlier == asker)
                break;
            free_asker(earlier);
        }
        int code = 0;
        asker->server = self->new_server(code);
        if (asker->server != nullptr) {
            asker->browser = avahi_s_service_browser_new(asker->server, AVAHI_IF_UNSPEC,
                                                         AVAHI_PROTO_UNSPEC, self->type_.c_str(),
                                                         self->domain_.c_str(), AvahiLookupFlags(0),
                                                         &EmbeddedEngineBackend::on_asked, nullptr);
        }
        debug_line(asker->browser != nullptr ? "asked again" : "cannot ask again");
    }

    // The asking engines' own findings: the browsing engine has them too.
    static void on_asked(AvahiSServiceBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent,
                         const char*, const char*, const char*, AvahiLookupResultFlags, void*) {}

    static void free_asker(Asker& asker) {
        if (asker.browser != nullptr) {
            avahi_s_service_browser_free(asker.browser);
            asker.browser = nullptr;
        }
        if (asker.server != nullptr) {
            avahi_server_free(asker.server);
            asker.server = nullptr;
        }
    }

    void stop_asking_again() {
        for (auto& asker : askers_) {
            if (asker.timer != nullptr) {
                avahi_threaded_poll_get(poll_)->timeout_free(asker.timer);
                asker.timer = nullptr;
            }
            free_asker(asker);
        }
    }

    struct Lookup;
    struct AddressSide {
        Lookup* owner;
        std::uint16_t type;
        AvahiSRecordBrowser* browser = nullptr;
    };
    struct Resolver {
        Lookup* owner;
        Sighting sighting;
        AvahiSServiceResolver* resolver = nullptr;
    };
    struct Lookup {
        EmbeddedEngineBackend* self = nullptr;
        std::string name;
        std::map<Sighting, std::unique_ptr<Resolver>> resolvers;
        AddressSide a{this, AVAHI_DNS_TYPE_A};
        AddressSide aaaa{this, AVAHI_DNS_TYPE_AAAA};
    };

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
        resolver->resolver = avahi_s_service_resolver_new(
            server_, sighting.first, sighting.second, name.c_str(), type_.c_str(), domain_.c_str(),
            AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &EmbeddedEngineBackend::on_resolve,
            resolver.get());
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
        avahi_s_service_resolver_free(found->second->resolver);
        it->second->resolvers.erase(found);
    }

    bool start_address_lookups(const std::string& name, const std::string& host) override {
        Lookup& lookup = lookup_for(name);
        for (AddressSide* side : {&lookup.a, &lookup.aaaa}) {
            AvahiKey* key = avahi_key_new(host.c_str(), AVAHI_DNS_CLASS_IN, side->type);
            if (key == nullptr)
                return false;
            side->browser = avahi_s_record_browser_new(server_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                       key, AVAHI_LOOKUP_USE_MULTICAST,
                                                       &EmbeddedEngineBackend::on_record, side);
            avahi_key_unref(key);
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
        for (auto& [sighting, resolver] : lookup.resolvers)
            avahi_s_service_resolver_free(resolver->resolver);
        if (lookup.a.browser != nullptr)
            avahi_s_record_browser_free(lookup.a.browser);
        if (lookup.aaaa.browser != nullptr)
            avahi_s_record_browser_free(lookup.aaaa.browser);
        lookups_.erase(it);
    }

    static void on_browse(AvahiSServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                          AvahiBrowserEvent event, const char* name, const char*, const char*,
                          AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<EmbeddedEngineBackend*>(userdata);
        if (event == AVAHI_BROWSER_NEW) {
            self->service_appeared(name, interface, protocol);
        } else if (event == AVAHI_BROWSER_REMOVE) {
            self->service_disappeared(name, interface, protocol);
        }
    }

    static void on_resolve(AvahiSServiceResolver*, AvahiIfIndex, AvahiProtocol,
                           AvahiResolverEvent event, const char*, const char*, const char*,
                           const char* host, const AvahiAddress* address, uint16_t port,
                           AvahiStringList*, AvahiLookupResultFlags, void* userdata) {
        auto* resolver = static_cast<Resolver*>(userdata);
        EmbeddedEngineBackend* self = resolver->owner->self;
        const std::string name =
            resolver->owner->name;  // the resolver may be freed by what follows
        const Sighting sighting = resolver->sighting;
        if (event == AVAHI_RESOLVER_FOUND && host != nullptr && address != nullptr) {
            self->service_resolved(name, sighting, host, *address, port);
        } else {
            self->resolve_failed(name, sighting);
        }
    }

    static void on_record(AvahiSRecordBrowser*, AvahiIfIndex interface, AvahiProtocol,
                          AvahiBrowserEvent event, AvahiRecord* record, AvahiLookupResultFlags,
                          void* userdata) {
        auto* side = static_cast<AddressSide*>(userdata);
        EmbeddedEngineBackend* self = side->owner->self;
        const std::string name = side->owner->name;
        const std::uint16_t type = side->type;
        switch (event) {
            case AVAHI_BROWSER_NEW:
                if (record == nullptr)
                    break;
                if (type == AVAHI_DNS_TYPE_A) {
                    self->address_record(name, interface, type, &record->data.a.address.address,
                                         sizeof record->data.a.address.address);
                } else {
                    self->address_record(name, interface, type, record->data.aaaa.address.address,
                                         sizeof record->data.aaaa.address.address);
                }
                break;
            default:
                break;
        }
    }

    AvahiThreadedPoll* poll_;
    AvahiServer* server_ = nullptr;
    AvahiSServiceBrowser* browser_ = nullptr;
    std::array<Asker, ask_again_after_ms.size()> askers_;
    std::string type_;
    std::string domain_;
    std::map<std::string, std::unique_ptr<Lookup>> lookups_;
};

}  // namespace

std::unique_ptr<AvahiBackend> start_embedded_engine(EventSink& events, std::string& error) {
    quiet_engine_log();
    AvahiThreadedPoll* poll = avahi_threaded_poll_new();
    if (poll == nullptr) {
        error = "cannot create an event loop";
        return nullptr;
    }
    auto backend = std::make_unique<EmbeddedEngineBackend>(poll, events);
    if (!backend->start(error))
        return nullptr;
    return backend;
}

}  // namespace qz_sdk_client::discovery
