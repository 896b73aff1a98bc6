/*
 * Builds and prints the addresses that discovery reports: v4 and v6 fill only their own family's
 * field and leave the rest zeroed, to_string formats through inet_ntop, and equality compares only
 * the field of the shared family, plus the interface index for IPv6.
 */
#include "discovery/service_event.h"

#include <arpa/inet.h>

#include <cstring>

namespace qz_sdk_client::discovery {

ServiceAddress ServiceAddress::v4(const in_addr& address) {
    ServiceAddress result;
    result.family = AF_INET;
    result.ipv4 = address;
    return result;
}

ServiceAddress ServiceAddress::v6(const in6_addr& address, std::uint32_t interface_index) {
    ServiceAddress result;
    result.family = AF_INET6;
    result.ipv6 = address;
    result.interface_index = interface_index;
    return result;
}

std::string ServiceAddress::to_string() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET) {
        inet_ntop(AF_INET, &ipv4, text, sizeof text);
        return text;
    }
    inet_ntop(AF_INET6, &ipv6, text, sizeof text);
    // The interface index is always appended, so fe80::1 seen on interface 3 prints as
    // "fe80::1%3".
    return std::string(text) + "%" + std::to_string(interface_index);
}

bool operator==(const ServiceAddress& a, const ServiceAddress& b) {
    if (a.family != b.family)
        return false;
    if (a.family == AF_INET)
        return a.ipv4.s_addr == b.ipv4.s_addr;
    return a.interface_index == b.interface_index &&
           std::memcmp(&a.ipv6, &b.ipv6, sizeof a.ipv6) == 0;
}

}  // namespace qz_sdk_client::discovery
