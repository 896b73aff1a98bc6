/*
 * Builds, parses and prints IPv4 and IPv6 socket addresses kept in a sockaddr_storage together
 * with the length of the family's own struct. The ipv4 and ipv6 factories are the only code here
 * that fills the storage. from_sockaddr and parse both finish through them, and port and to_string
 * read the fields back by family. An address made by the default constructor has family 0, so it
 * reports port 0 and "(no address)".
 */
#include "util/socket_address.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <charconv>
#include <cstring>

namespace qz_sdk_client::util {

SocketAddress SocketAddress::ipv4(const in_addr& address, std::uint16_t port) {
    SocketAddress result;
    // result.storage_ is value-initialised, so every field not set below stays zero.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage_);
    v4->sin_family = AF_INET;
    // Ports are stored in network byte order and turned back with ntohs when read.
    v4->sin_port = htons(port);
    v4->sin_addr = address;
    result.length_ = sizeof(sockaddr_in);
    return result;
}

SocketAddress SocketAddress::ipv6(const in6_addr& address, std::uint16_t port,
                                  std::uint32_t scope_id) {
    SocketAddress result;
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage_);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    v6->sin6_flowinfo = 0;
    v6->sin6_addr = address;
    v6->sin6_scope_id = scope_id;
    result.length_ = sizeof(sockaddr_in6);
    return result;
}

std::optional<SocketAddress> SocketAddress::from_sockaddr(const sockaddr* address,
                                                          socklen_t length) {
    if (address == nullptr)
        return std::nullopt;
    // A length shorter than the family's struct gives nullopt, as does any family other than
    // AF_INET and AF_INET6.
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in v4;
        // Copying into a local struct avoids reading through the caller's pointer as a differently
        // typed object.
        std::memcpy(&v4, address, sizeof v4);
        return ipv4(v4.sin_addr, ntohs(v4.sin_port));
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof v6);
        // Only address, port and scope are passed on, so the flow information of the copy is
        // always 0.
        return ipv6(v6.sin6_addr, ntohs(v6.sin6_port), v6.sin6_scope_id);
    }
    return std::nullopt;
}

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects empty text, trailing characters and values above 65535: "80x" and "65536" both give
    // nullopt.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty() ||
        value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
    if (!text.empty() && text.front() == '[') {
        // "[::1]:4000" gives close = 4, host "::1" and port text "4000".
        const auto close = text.find("]:");
        if (close == std::string_view::npos)
            return std::nullopt;
        std::string host(text.substr(1, close - 1));
        const auto port = parse_port(text.substr(close + 2));
        if (!port)
            return std::nullopt;
        std::uint32_t scope = 0;
        // A numeric zone such as "2" is used as it stands. Any other zone is looked up as an
        // interface name, and an unknown or empty name makes if_nametoindex return 0, which gives
        // nullopt.
        if (const auto percent = host.find('%'); percent != std::string::npos) {
            const std::string zone = host.substr(percent + 1);
            host.resize(percent);
            unsigned numeric = 0;
            auto [end, error] = std::from_chars(zone.data(), zone.data() + zone.size(), numeric);
            if (error == std::errc{} && end == zone.data() + zone.size() && !zone.empty()) {
                scope = numeric;
            } else {
                scope = if_nametoindex(zone.c_str());
                if (scope == 0)
                    return std::nullopt;
            }
        }
        in6_addr address{};
        if (inet_pton(AF_INET6, host.c_str(), &address) != 1)
            return std::nullopt;
        return ipv6(address, *port, scope);
    }
    // The last colon separates the port. An unbracketed IPv6 text such as "::1:80" leaves host
    // "::1", which inet_pton refuses for AF_INET.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string host(text.substr(0, colon));
    const auto port = parse_port(text.substr(colon + 1));
    if (!port)
        return std::nullopt;
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1)
        return std::nullopt;
    return ipv4(address, *port);
}

std::uint16_t SocketAddress::port() const {
    if (family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
    if (family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
    return 0;
}

std::string SocketAddress::to_string() const {
    char host[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage_);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(port());
    }
    if (family() == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage_);
        inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        std::string text = "[" + std::string(host);
        // The scope is always printed as a number, so "[fe80::1%eth0]:4000" prints with that
        // interface's index.
        if (v6->sin6_scope_id != 0)
            text += "%" + std::to_string(v6->sin6_scope_id);
        return text + "]:" + std::to_string(port());
    }
    return "(no address)";
}

}  // namespace qz_sdk_client::util
