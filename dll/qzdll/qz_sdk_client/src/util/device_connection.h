#pragma once

#include "error.h"
#include "typed/commands.h"
#include "util/tcp_stream.h"

#include <array>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace qz_sdk_client::util {

using error::Error;
using error::Result;

// The one connection of a network device, shared (by std::shared_ptr) between its device record
// and every interface record made from it; the TCP stream closes with the last holder.
//
// Every request/response exchange runs under the connection's exclusive lock, in the one
// 4096-byte exchange buffer allocated with the connection. A holder that ends abnormally (an
// exception leaves the locked scope) poisons the lock for good: every later exchange fails with
// FailedToAquireLock and sends nothing.
class DeviceConnection {
public:
    static constexpr std::size_t kBufferSize = 4096;
    static constexpr std::size_t kHeaderSize = 4;
    static constexpr std::size_t kMaxPayload = kBufferSize - kHeaderSize;

    explicit DeviceConnection(TcpStream stream) : stream_(std::move(stream)) {}
    DeviceConnection(const DeviceConnection&) = delete;
    DeviceConnection& operator=(const DeviceConnection&) = delete;

    class Session;

    // Waits for the lock (without a time limit). Fails with FailedToAquireLock when poisoned.
    Result<Session> lock();

    // Runs one exchange under its own hold of the lock. `encode(version, buffer)` returns a
    // ProtocolResult<size_t> (the packet size), `decode(version, buffer)` the typed answer.
    template <typename Encode, typename Decode>
    auto exchange(std::string_view operation, Encode&& encode, Decode&& decode);

    // A moment by which every exchange must have ended, whatever its own time-out (the
    // handshake bounds its three exchanges as a whole this way); nullopt lifts it.
    void set_deadline(TcpStream::Deadline deadline);

    // Whether the device closed the connection, or sent something unasked, since its last exchange
    // (see TcpStream::peer_gone_or_unasked). Takes the lock; does not wait for the device.
    bool peer_gone_or_unasked();

    // The stream's descriptor, for tests that need to see the socket (e.g. its time-outs).
    int native_handle() const { return stream_.native_handle(); }

private:
    friend class Session;

    std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
    TcpStream stream_;
    std::uint16_t protocol_version_ = 0;  // guarded by mutex_
    TcpStream::Deadline deadline_;        // guarded by mutex_
    std::array<std::uint8_t, kBufferSize> buffer_{};
};

// Exclusive use of a DeviceConnection. Leaving its scope by an exception poisons the lock.
class DeviceConnection::Session {
public:
    Session(Session&& other) noexcept
        : connection_(std::exchange(other.connection_, nullptr)),
          lock_(std::move(other.lock_)),
          uncaught_(other.uncaught_) {}
    Session& operator=(Session&&) = delete;
    ~Session() {
        if (connection_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > uncaught_) {
            connection_->poisoned_ = true;
        }
    }

    std::uint16_t protocol_version() const { return connection_->protocol_version_; }
    void set_protocol_version(std::uint16_t version) { connection_->protocol_version_ = version; }
    TcpStream& stream() { return connection_->stream_; }

    template <typename Encode, typename Decode>
    auto exchange(std::string_view operation, Encode&& encode, Decode&& decode);

    // Encodes a request into the buffer, sends it and reads the response into the buffer,
    // leaving it for the caller to decode.
    template <typename Encode>
    Result<void> transmit(std::string_view operation, Encode&& encode);

    // The two halves of an exchange, on the connection's buffer.
    // Writes the first `size` bytes of the buffer in one write.
    Result<void> send_packet(std::string_view operation, std::size_t size);
    // Reads one response (header and payload) into the buffer. The whole response must have
    // arrived within the read time-out, counted from the call (and by the connection's deadline).
    Result<void> receive_packet();

    std::span<std::uint8_t> buffer() { return connection_->buffer_; }

private:
    friend class DeviceConnection;
    TcpStream::Deadline exchange_deadline() const;
    Session(DeviceConnection& connection, std::unique_lock<std::mutex> lock)
        : connection_(&connection), lock_(std::move(lock)), uncaught_(std::uncaught_exceptions()) {}

    DeviceConnection* connection_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
};

template <typename Encode>
Result<void> DeviceConnection::Session::transmit(std::string_view operation, Encode&& encode) {
    auto size = encode(protocol_version(), buffer());
    if (!size)
        return error::fail(error::from_protocol_error(size.error()));
    if (auto sent = send_packet(operation, *size); !sent)
        return sent;
    return receive_packet();
}

template <typename Encode, typename Decode>
auto DeviceConnection::Session::exchange(std::string_view operation, Encode&& encode,
                                         Decode&& decode) {
    using Decoded = std::invoke_result_t<Decode, std::uint16_t, qz_protocol::typed::Source>;
    using Value = typename Decoded::value_type;
    using Out = Result<Value>;

    if (auto done = transmit(operation, std::forward<Encode>(encode)); !done) {
        return Out(error::fail(std::move(done).error()));
    }
    return error::from_protocol_result<Value>(
        decode(protocol_version(), qz_protocol::typed::Source(buffer())));
}

template <typename Encode, typename Decode>
auto DeviceConnection::exchange(std::string_view operation, Encode&& encode, Decode&& decode) {
    using Decoded = std::invoke_result_t<Decode, std::uint16_t, qz_protocol::typed::Source>;
    using Out = Result<typename Decoded::value_type>;
    auto session = lock();
    if (!session)
        return Out(error::fail(std::move(session).error()));
    return session->exchange(operation, std::forward<Encode>(encode), std::forward<Decode>(decode));
}

}  // namespace qz_sdk_client::util
