#pragma once

#include "discovery/event_stream.h"

#include <avahi-common/address.h>
#include <avahi-common/watch.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace qz_sdk_client::discovery {

// Turns the raw browse, resolve and address-record events of an Avahi backend into the events
// of one browse: one "found" when an instance first appears on any interface, one "resolved" with
// the union of its addresses on every interface and family, one "removed" when it has gone from
// every interface. An instance that disappears and comes back is resolved again.
//
// A resolver yields one address per interface and family, and an announcement usually reaches us
// over IPv4 and IPv6 a moment apart. So every sighting gets its resolver, every A and AAAA record
// of the service's host is collected as well, and the service is delivered once it has been
// seen for a short settling time and its resolvers have answered (or a bound has passed).
//
// Runs entirely on the backend's event-loop thread; the backend supplies the lookups.
class ServiceTracker {
public:
    using Sighting = std::pair<AvahiIfIndex, AvahiProtocol>;

    ServiceTracker(const AvahiPoll* poll, EventSink& events);
    virtual ~ServiceTracker();
    ServiceTracker(const ServiceTracker&) = delete;
    ServiceTracker& operator=(const ServiceTracker&) = delete;

    // From the service browser.
    void search_started();
    void service_appeared(const std::string& name, AvahiIfIndex interface, AvahiProtocol protocol);
    void service_disappeared(const std::string& name, AvahiIfIndex interface,
                             AvahiProtocol protocol);
    // From the resolver that start_resolver() started for one sighting.
    void service_resolved(const std::string& name, const Sighting& sighting,
                          const std::string& host, const AvahiAddress& address, std::uint16_t port);
    void resolve_failed(const std::string& name, const Sighting& sighting);
    // From the address record lookups started by start_address_lookups(); `record_type` is
    // AVAHI_DNS_TYPE_A or AVAHI_DNS_TYPE_AAAA, `data` the record's 4 or 16 address bytes.
    void address_record(const std::string& name, AvahiIfIndex interface, std::uint16_t record_type,
                        const void* data, std::size_t size);

    // Delivers every service that has an address but is still being collected, drops every
    // pending lookup and reports the end of the search. No event follows.
    void stop();

    // How long after its first sighting a service is collected at least, and at most once one
    // resolver has answered. Without any answer it waits for its resolvers' own time limits.
    static constexpr int settle_ms = 100;
    static constexpr int collect_limit_ms = 750;

protected:
    // Each returns false when the lookup could not be started.
    virtual bool start_resolver(const std::string& name, const Sighting& sighting) = 0;
    virtual void stop_resolver(const std::string& name, const Sighting& sighting) = 0;
    virtual bool start_address_lookups(const std::string& name, const std::string& host) = 0;
    // Frees whatever lookups run for `name`.
    virtual void cancel_lookups(const std::string& name) = 0;

private:
    enum class Stage { Collecting, Resolved, Unresolvable };
    struct Timer {
        ServiceTracker* tracker = nullptr;
        std::string name;
        bool limit = false;  // the bound rather than the settling time
        AvahiTimeout* timeout = nullptr;
    };
    struct Instance {
        std::set<Sighting> seen_on;
        std::set<Sighting> resolving;
        Stage stage = Stage::Collecting;
        bool settled = false;
        bool has_host = false;
        ResolvedService service;
        std::unique_ptr<Timer> settle;
        std::unique_ptr<Timer> limit;
    };

    void resolve(const std::string& name, Instance& instance, const Sighting& sighting);
    static void add_address(Instance& instance, const ServiceAddress& address);
    void check_complete(const std::string& name, Instance& instance);
    void publish(const std::string& name, Instance& instance);
    void end_collection(const std::string& name, Instance& instance);
    std::unique_ptr<Timer> arm(const std::string& name, int milliseconds, bool limit);
    void disarm(std::unique_ptr<Timer>& timer);
    static void on_timer(AvahiTimeout* timeout, void* userdata);

    const AvahiPoll* poll_;
    EventSink& events_;
    std::map<std::string, Instance> instances_;
    bool stopped_ = false;
};

}  // namespace qz_sdk_client::discovery
