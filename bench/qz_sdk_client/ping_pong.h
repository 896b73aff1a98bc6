// The baseline of the client benchmarks: a bare TCP request/response loop over loopback with
// the same message sizes as the protocol, with nothing but the sockets in between. No client
// can beat it; the ratio to it shows what the client and the simulated device add.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qz_bench {

inline bool read_exact(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A server answering every packet (4-byte header with the payload length in bytes 2-3, then
// the payload) with a fixed reply, and a connected client socket.
class PingPong {
public:
    explicit PingPong(std::size_t reply_size) : reply_(reply_size, 0) {
        reply_[2] = static_cast<std::uint8_t>(reply_size - 4);
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("ping-pong listener");
        }
        client_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("ping-pong connect");
        }
        server_ = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        const int one = 1;
        setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(server_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        thread_ = std::thread([this] { serve(); });
    }
    ~PingPong() {
        ::shutdown(client_, SHUT_RDWR);
        thread_.join();
        ::close(client_);
        ::close(server_);
    }

    // One round trip: sends `request` (a whole packet), waits for the reply.
    bool round_trip(const std::vector<std::uint8_t>& request, std::size_t size) {
        std::uint8_t reply[64];
        return write_all(client_, request.data(), size) &&
               read_exact(client_, reply, reply_.size());
    }

private:
    void serve() {
        std::vector<std::uint8_t> buffer(65536 + 4);
        for (;;) {
            if (!read_exact(server_, buffer.data(), 4))
                return;
            const std::size_t length = buffer[2] | std::size_t{buffer[3]} << 8;
            if (!read_exact(server_, buffer.data() + 4, length))
                return;
            if (!write_all(server_, reply_.data(), reply_.size()))
                return;
        }
    }

    std::vector<std::uint8_t> reply_;
    int client_ = -1;
    int server_ = -1;
    std::thread thread_;
};

}  // namespace qz_bench
