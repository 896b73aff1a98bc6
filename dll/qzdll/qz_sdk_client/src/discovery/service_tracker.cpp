/*
 * Keeps one Instance per service name, from its first sighting until its last sighting goes, and
 * moves it from Collecting to Resolved or Unresolvable. Browser callbacks add sightings and start
 * one resolver per sighting; a resolver's answer adds an address and, for the first host, starts
 * the A and AAAA lookups. Two timers mark the settling time and the bound. check_complete and the
 * timers decide when the collected service is pushed, and once stop() has run every entry point
 * returns at once.
 */
#include "discovery/service_tracker.h"

#include "discovery/engine_log.h"

#include <avahi-common/defs.h>
#include <avahi-common/timeval.h>

#include <algorithm>
#include <cstring>

namespace qz_sdk_client::discovery {

ServiceTracker::ServiceTracker(const AvahiPoll* poll, EventSink& events)
    : poll_(poll), events_(events) {}

// Only the timers are freed here: the lookups belong to the derived backend, and its overrides of
// the pure virtual hooks cannot be reached from a base destructor.
ServiceTracker::~ServiceTracker() {
    for (auto& [name, instance] : instances_) {
        disarm(instance.settle);
        disarm(instance.limit);
    }
}

void ServiceTracker::search_started() {
    if (!stopped_)
        events_.push({ServiceEventKind::SearchStarted, {}, {}});
}

void ServiceTracker::service_appeared(const std::string& name, AvahiIfIndex interface,
                                      AvahiProtocol protocol) {
    if (stopped_)
        return;
    const Sighting sighting{interface, protocol};
    // A repeated sighting of the same pair is harmless: seen_on is a set and resolve() skips a
    // sighting whose resolver already runs.
    auto [it, inserted] = instances_.try_emplace(name);
    Instance& instance = it->second;
    instance.seen_on.insert(sighting);
    // First sighting only: one ServiceFound, and both timers start counting from here.
    if (inserted) {
        instance.service.instance_name = name;
        debug_line("found \"" + name + "\"");
        events_.push({ServiceEventKind::ServiceFound, name, {}});
        instance.settle = arm(name, settle_ms, false);
        instance.limit = arm(name, collect_limit_ms, true);
    }
    // The settling time has already passed for it, so settled is set directly and only a fresh
    // bound is armed.
    if (instance.stage == Stage::Unresolvable) {
        // Seen again somewhere else: give it another chance.
        instance.stage = Stage::Collecting;
        instance.settled = true;
        instance.limit = arm(name, collect_limit_ms, true);
    }
    // A Resolved instance only records the extra sighting and is not reported again.
    if (instance.stage == Stage::Collecting)
        resolve(name, instance, sighting);
}

void ServiceTracker::service_disappeared(const std::string& name, AvahiIfIndex interface,
                                         AvahiProtocol protocol) {
    if (stopped_)
        return;
    auto it = instances_.find(name);
    if (it == instances_.end())
        return;
    Instance& instance = it->second;
    const Sighting sighting{interface, protocol};
    instance.seen_on.erase(sighting);
    // Other sightings remain, so only this sighting's resolver goes; check_complete runs because
    // that may have been the last one pending.
    if (!instance.seen_on.empty()) {
        if (instance.resolving.erase(sighting) != 0) {
            stop_resolver(name, sighting);
            check_complete(name, instance);
        }
        return;
    }
    // Reported as removed even if it never resolved.
    end_collection(name, instance);
    instances_.erase(it);
    events_.push({ServiceEventKind::ServiceRemoved, name, {}});
}

void ServiceTracker::resolve(const std::string& name, Instance& instance,
                             const Sighting& sighting) {
    if (instance.resolving.contains(sighting))
        return;
    // When the resolver cannot start, check_complete still runs, so a settled instance with
    // nothing pending ends now instead of waiting.
    if (start_resolver(name, sighting)) {
        instance.resolving.insert(sighting);
    } else {
        check_complete(name, instance);
    }
}

void ServiceTracker::service_resolved(const std::string& name, const Sighting& sighting,
                                      const std::string& host, const AvahiAddress& address,
                                      std::uint16_t port) {
    if (stopped_)
        return;
    auto it = instances_.find(name);
    // Answers for unknown names or instances no longer collecting are dropped.
    if (it == instances_.end() || it->second.stage != Stage::Collecting)
        return;
    Instance& instance = it->second;
    instance.resolving.erase(sighting);
    // stop_resolver frees the resolver that is answering, so the backend's callback must not touch
    // it once this returns.
    stop_resolver(name, sighting);
    if (address.proto == AVAHI_PROTO_INET) {
        in_addr v4{};
        std::memcpy(&v4, &address.data.ipv4.address, sizeof v4);
        add_address(instance, ServiceAddress::v4(v4));
    } else if (address.proto == AVAHI_PROTO_INET6) {
        in6_addr v6{};
        std::memcpy(&v6, address.data.ipv6.address, sizeof v6);
        add_address(instance, ServiceAddress::v6(v6, static_cast<std::uint32_t>(sighting.first)));
    }
    // The first answer fixes host and port; later answers only add addresses, and the address
    // lookups start once per instance.
    if (!instance.has_host) {
        instance.has_host = true;
        instance.service.host_name = host;
        instance.service.port = port;
        start_address_lookups(name, host);
    }
    check_complete(name, instance);
}

void ServiceTracker::resolve_failed(const std::string& name, const Sighting& sighting) {
    if (stopped_)
        return;
    auto it = instances_.find(name);
    if (it == instances_.end() || it->second.stage != Stage::Collecting)
        return;
    it->second.resolving.erase(sighting);
    stop_resolver(name, sighting);
    check_complete(name, it->second);
}

void ServiceTracker::address_record(const std::string& name, AvahiIfIndex interface,
                                    std::uint16_t record_type, const void* data, std::size_t size) {
    if (stopped_)
        return;
    auto it = instances_.find(name);
    if (it == instances_.end() || it->second.stage != Stage::Collecting)
        return;
    // The size checks keep memcpy within the buffer; records of any other size are dropped.
    if (record_type == AVAHI_DNS_TYPE_A && size == sizeof(in_addr)) {
        in_addr v4{};
        std::memcpy(&v4, data, size);
        add_address(it->second, ServiceAddress::v4(v4));
    } else if (record_type == AVAHI_DNS_TYPE_AAAA && size == sizeof(in6_addr)) {
        in6_addr v6{};
        std::memcpy(&v6, data, size);
        add_address(it->second, ServiceAddress::v6(v6, static_cast<std::uint32_t>(interface)));
    }
}

void ServiceTracker::add_address(Instance& instance, const ServiceAddress& address) {
    auto& addresses = instance.service.addresses;
    // An IPv6 address without an interface index would give a socket address with scope 0, so it
    // is dropped.
    if (address.family == AF_INET6 && address.interface_index == 0)
        return;  // no usable scope
    // Duplicates are skipped by a linear search, which keeps the order of arrival.
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
        addresses.push_back(address);
}

void ServiceTracker::check_complete(const std::string& name, Instance& instance) {
    // Example: IPv4 answers at 40 ms and IPv6 is still pending; the settle timer at 100 ms sets
    // settled, but resolving is not empty, so nothing happens until IPv6 answers or the 750 ms
    // bound publishes.
    if (instance.stage != Stage::Collecting || !instance.settled || !instance.resolving.empty())
        return;
    if (instance.has_host) {
        publish(name, instance);
    } else {
        // Kept in the map as Unresolvable, so a later sighting can retry and its disappearance is
        // still reported.
        end_collection(name, instance);
        instance.stage = Stage::Unresolvable;
    }
}

void ServiceTracker::publish(const std::string& name, Instance& instance) {
    // Collection ends before the push, so no timer or lookup outlives the Resolved stage.
    end_collection(name, instance);
    instance.stage = Stage::Resolved;
    if (debug_enabled()) {
        std::string addresses;
        for (const auto& address : instance.service.addresses)
            addresses += " " + address.to_string();
        debug_line("resolved \"" + name + "\" port " + std::to_string(instance.service.port) + ":" +
                   addresses);
    }
    events_.push({ServiceEventKind::ServiceResolved, name, instance.service});
}

void ServiceTracker::end_collection(const std::string& name, Instance& instance) {
    disarm(instance.settle);
    disarm(instance.limit);
    instance.resolving.clear();
    cancel_lookups(name);
}

std::unique_ptr<ServiceTracker::Timer> ServiceTracker::arm(const std::string& name,
                                                           int milliseconds, bool limit) {
    // The Instance owns the Timer; the raw pointer handed to the poll as userdata stays valid
    // until disarm.
    auto timer = std::make_unique<Timer>();
    timer->tracker = this;
    timer->name = name;
    timer->limit = limit;
    timeval when{};
    avahi_elapse_time(&when, static_cast<unsigned>(milliseconds), 0);
    timer->timeout = poll_->timeout_new(poll_, &when, &ServiceTracker::on_timer, timer.get());
    return timer;
}

void ServiceTracker::disarm(std::unique_ptr<Timer>& timer) {
    // Freeing the timeout first ensures the callback never runs with a destroyed Timer.
    if (timer && timer->timeout != nullptr)
        poll_->timeout_free(timer->timeout);
    timer.reset();
}

void ServiceTracker::on_timer(AvahiTimeout*, void* userdata) {
    auto* timer = static_cast<Timer*>(userdata);
    ServiceTracker* self = timer->tracker;
    const std::string name = timer->name;  // the timer may be freed by what follows
    const bool limit = timer->limit;
    auto it = self->instances_.find(name);
    if (it == self->instances_.end() || it->second.stage != Stage::Collecting)
        return;
    Instance& instance = it->second;
    instance.settled = true;
    // Once the bound has passed with a host known, it is published even with resolvers pending.
    // The bound with no host falls to check_complete, which waits for pending resolvers or marks
    // it Unresolvable.
    if (limit && instance.has_host) {
        // Known well enough: deliver it without waiting for the slower resolvers.
        self->publish(name, instance);
        return;
    }
    // Unresolved so far: its resolvers go on until they answer or give up themselves.
    self->check_complete(name, instance);
}

void ServiceTracker::stop() {
    if (stopped_)
        return;
    // What is known well enough is delivered, settled or not: a service that has an address
    // when the search ends is not lost because its settling time had not yet passed.
    for (auto& [name, instance] : instances_) {
        // Unlike check_complete, this also needs at least one address.
        if (instance.stage == Stage::Collecting && instance.has_host &&
            !instance.service.addresses.empty()) {
            publish(name, instance);
        }
    }
    // Repeating end_collection on published instances is harmless: disarm accepts empty timers and
    // resolving is already empty.
    for (auto& [name, instance] : instances_)
        end_collection(name, instance);
    instances_.clear();
    // Set after the publishes so their pushes still go out; SearchStopped is always the last
    // event.
    stopped_ = true;
    events_.push({ServiceEventKind::SearchStopped, {}, {}});
}

}  // namespace qz_sdk_client::discovery
