#pragma once

#include "util/socket_address.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>

namespace qz_sdk_client::util {

// A connected, blocking TCP stream with read and write time-outs. Owns its socket. Every write
// goes out in one piece (TCP_NODELAY is set: the protocol is strictly request/response, so
// coalescing only adds delay).
class TcpStream {
public:
    using Timeout = std::optional<std::chrono::nanoseconds>;  // nullopt: wait for ever
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;  // nullopt: none

    TcpStream() = default;
    explicit TcpStream(int fd);
    ~TcpStream();
    TcpStream(TcpStream&& other) noexcept;
    TcpStream& operator=(TcpStream&& other) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // A plain blocking connect with the operating system's own connect time-out.
    static TcpStream connect(const SocketAddress& address, std::error_code& error);
    // The same, given up (ETIMEDOUT) when it has not been made by `deadline`. The stream is
    // blocking afterwards, as one from the plain connect.
    static TcpStream connect(const SocketAddress& address, std::error_code& error,
                             std::chrono::steady_clock::time_point deadline);

    bool is_open() const { return fd_ >= 0; }
    int native_handle() const { return fd_; }

    // A zero duration is refused (EINVAL), as it could not be told apart from "no time-out".
    std::error_code set_read_timeout(Timeout timeout);
    std::error_code set_write_timeout(Timeout timeout);
    // The time-outs last set (the kernel keeps them rounded to its clock tick, so they are
    // remembered here as they were asked for); nullopt for none.
    Timeout read_timeout() const { return read_timeout_; }
    Timeout write_timeout() const { return write_timeout_; }

    // Writes all bytes; retries interrupted writes. False on a socket error, a time-out or a
    // write that accepts nothing.
    bool write_all(std::span<const std::uint8_t> bytes);
    // Reads exactly bytes.size() bytes; retries interrupted reads. False on a socket error, the
    // end of the stream, or when the bytes have not all arrived by `deadline` (however they
    // trickle in) or within the read time-out of any one wait.
    bool read_exact(std::span<std::uint8_t> bytes, Deadline deadline = std::nullopt);

    // Now plus `timeout`; nullopt for a time-out too long to be a point in time (a non-positive
    // one gives a deadline that has passed).
    static Deadline deadline_after(std::chrono::nanoseconds timeout);

    // The moment an exchange that starts now must have ended: now plus the read time-out,
    // nullopt without one.
    Deadline exchange_deadline() const;

    // Whether the peer is gone or out of step without being asked anything: it closed or reset
    // the connection, or sent bytes nobody asked for. Does not wait and consumes nothing.
    bool peer_gone_or_unasked() const;

    // Ends both directions without closing the descriptor (wakes up a blocked reader).
    void shutdown();
    void close();

private:
    int fd_ = -1;
    Timeout read_timeout_;
    Timeout write_timeout_;
};

}  // namespace qz_sdk_client::util
