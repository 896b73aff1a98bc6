#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qz_sdk_client::discovery {

// One address of a resolved service. IPv6 addresses carry the index of the interface on which
// they were seen; it becomes the scope id of the socket address made from them.
struct ServiceAddress {
    int family = AF_INET;  // AF_INET or AF_INET6
    in_addr ipv4{};
    in6_addr ipv6{};
    std::uint32_t interface_index = 0;

    static ServiceAddress v4(const in_addr& address);
    static ServiceAddress v6(const in6_addr& address, std::uint32_t interface_index);
    // "169.254.1.2" or "fe80::1%3".
    std::string to_string() const;
    friend bool operator==(const ServiceAddress& a, const ServiceAddress& b);
};

// What discovery delivers for one announced device: every address it was seen with, in the
// order in which they became known, and the port of the service.
struct ResolvedService {
    std::string instance_name;
    std::string host_name;
    std::vector<ServiceAddress> addresses;
    std::uint16_t port = 0;
};

enum class ServiceEventKind {
    SearchStarted,
    ServiceFound,
    ServiceResolved,
    ServiceRemoved,
    SearchStopped,
};

struct ServiceEvent {
    ServiceEventKind kind = ServiceEventKind::SearchStarted;
    std::string instance_name;  // empty for SearchStarted and SearchStopped
    ResolvedService service;    // filled for ServiceResolved only
};

}  // namespace qz_sdk_client::discovery
