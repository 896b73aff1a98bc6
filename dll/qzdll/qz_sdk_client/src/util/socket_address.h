#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz_sdk_client::util {

// An IPv4 or IPv6 socket address (IPv6 with flow information and scope id).
class SocketAddress {
public:
    SocketAddress() = default;
    static SocketAddress ipv4(const in_addr& address, std::uint16_t port);
    static SocketAddress ipv6(const in6_addr& address, std::uint16_t port,
                              std::uint32_t scope_id = 0);
    // From a sockaddr_in or sockaddr_in6; nullopt for any other family.
    static std::optional<SocketAddress> from_sockaddr(const sockaddr* address, socklen_t length);
    // "127.0.0.1:4000", "[::1]:4000", "[fe80::1%2]:4000" or "[fe80::1%eth0]:4000".
    static std::optional<SocketAddress> parse(std::string_view text);

    const sockaddr* data() const { return reinterpret_cast<const sockaddr*>(&storage_); }
    socklen_t size() const { return length_; }
    int family() const { return storage_.ss_family; }
    std::uint16_t port() const;
    std::string to_string() const;

private:
    sockaddr_storage storage_{};
    socklen_t length_ = 0;
};

}  // namespace qz_sdk_client::util
