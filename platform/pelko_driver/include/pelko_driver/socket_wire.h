#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The wire format of a simulated device behind a Unix stream socket. All words are u32
// little-endian.
//
//   on connect, server -> client:  open status (0 = opened; otherwise an errno value, after which
//                                  the server closes the connection)
//   request, client -> server:     code, size, then `size` bytes (the buffer before the call)
//   reply, server -> client:       ok (1 or 0), error (an errno value when ok is 0), bytes
//                                  returned, then `size` bytes (the buffer after the call)
//
// Closing the connection closes the handle.
namespace platform::pelko_driver::socket_wire {

inline constexpr std::size_t kRequestHeaderSize = 8;
inline constexpr std::size_t kReplyHeaderSize = 12;
// Largest buffer a simulated device accepts; larger requests close the connection.
inline constexpr std::uint32_t kMaxBufferSize = 64 * 1024;

inline std::uint32_t get_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void put_u32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

// Writes all `size` bytes to the socket, retrying after interruptions; false when the peer is
// gone or the write fails. Used by both ends of the wire.
bool send_all(int fd, const std::uint8_t* data, std::size_t size);

}  // namespace platform::pelko_driver::socket_wire
