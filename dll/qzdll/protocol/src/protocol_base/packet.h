// The protocol packet: a 4-byte header (16-bit command, 16-bit payload length, little-endian)
// followed by the payload. A Packet builds a request or response field by field and serializes
// it, or parses received bytes and reads the fields back. It knows nothing of sockets and is
// symmetric: a device can use it as well as a client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "protocol_base/status.h"

namespace qz_protocol::protocol_base {

// Largest reservation and largest packet (header plus payload) in bytes.
inline constexpr std::uint32_t QZ_COMMAND_PAYLOAD_MAX_LEN = 65535;
inline constexpr std::size_t kHeaderSize = 4;
// Largest payload a packet can carry: the whole packet must stay within
// QZ_COMMAND_PAYLOAD_MAX_LEN.
inline constexpr std::uint32_t kMaxPayloadSize = QZ_COMMAND_PAYLOAD_MAX_LEN - kHeaderSize;

class Packet {
public:
    Packet() noexcept = default;
    ~Packet();
    Packet(Packet&& other) noexcept;
    Packet& operator=(Packet&& other) noexcept;
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;

    // Starts a new packet: sets the command, empties the payload, frees any earlier storage and
    // reserves room for `reserved_payload_size` bytes. A reservation above
    // QZ_COMMAND_PAYLOAD_MAX_LEN is a caller error and aborts.
    qz_protocol_status_t init(std::uint16_t command, std::uint32_t reserved_payload_size);

    // Appends a little-endian integer. Fails with QZ_PROTOCOL_STATUS_MEMORY_ERROR when storage
    // cannot grow, and with QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL when the packet would exceed
    // QZ_COMMAND_PAYLOAD_MAX_LEN; nothing is appended then.
    qz_protocol_status_t append_u8(std::uint8_t value);
    qz_protocol_status_t append_u16(std::uint16_t value);
    qz_protocol_status_t append_u32(std::uint32_t value);
    qz_protocol_status_t append_u64(std::uint64_t value);
    qz_protocol_status_t append_i8(std::int8_t value);
    qz_protocol_status_t append_i16(std::int16_t value);
    qz_protocol_status_t append_i32(std::int32_t value);
    qz_protocol_status_t append_i64(std::int64_t value);

    // Appends a byte block: 16-bit count, then the bytes. More than 65535 bytes gives
    // QZ_PROTOCOL_STATUS_EXCEEDING_STRING_LENGTH_LIMIT.
    qz_protocol_status_t append_bytes(std::span<const std::uint8_t> bytes);

    // Appends a string field: the text's bytes as a byte block, without terminator. Text that is
    // not well-formed UTF-8 gives QZ_PROTOCOL_STATUS_INVALID_UTF8_STRING and appends nothing.
    qz_protocol_status_t append_string(std::string_view text);
    // The same for a NUL-terminated text (measured up to its NUL).
    qz_protocol_status_t append_string(const char* text);

    // Reads a little-endian integer at the cursor. Fewer bytes left in the payload than the width
    // gives QZ_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE; the cursor stays.
    qz_protocol_status_t read_u8(std::uint8_t& value);
    qz_protocol_status_t read_u16(std::uint16_t& value);
    qz_protocol_status_t read_u32(std::uint32_t& value);
    qz_protocol_status_t read_u64(std::uint64_t& value);
    qz_protocol_status_t read_i8(std::int8_t& value);
    qz_protocol_status_t read_i16(std::int16_t& value);
    qz_protocol_status_t read_i32(std::int32_t& value);
    qz_protocol_status_t read_i64(std::int64_t& value);

    // Reads a string field into `buffer` of `buffer_size` bytes and NUL-terminates it. A text that
    // needs more than buffer_size - 1 bytes gives QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL; text that
    // is not well-formed UTF-8 gives QZ_PROTOCOL_STATUS_INVALID_UTF8_STRING (the buffer then
    // holds the bytes read); a null buffer gives QZ_PROTOCOL_INVALID_POINTER. Bytes after an
    // embedded NUL are copied too. On failure the cursor stays where it was.
    qz_protocol_status_t read_string(char* buffer, std::size_t buffer_size);

    // Writes header and payload into `destination`. The packet takes payload_length() + 4 bytes;
    // a smaller destination gives QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL.
    qz_protocol_status_t serialize(std::span<std::uint8_t> destination) const;

    // Takes a packet apart: header into command and payload length, then a copy of the payload;
    // the cursor starts at 0. Fewer than 4 bytes, or fewer than the header announces, gives
    // QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL. Bytes beyond the announced payload are ignored.
    qz_protocol_status_t parse(std::span<const std::uint8_t> source);

    // Frees the storage; harmless when repeated. The destructor does it too.
    void destroy() noexcept;

    std::uint16_t command() const noexcept { return command_; }
    std::uint16_t payload_length() const noexcept { return payload_length_; }
    std::uint32_t cursor() const noexcept { return cursor_; }
    std::uint32_t capacity() const noexcept { return capacity_; }
    // Total size on the wire: header plus payload.
    std::size_t size() const noexcept { return kHeaderSize + payload_length_; }
    // The payload bytes written or parsed (payload_length() bytes).
    std::span<const std::uint8_t> payload() const noexcept { return {storage_, payload_length_}; }

private:
    qz_protocol_status_t reserve_for_append(std::size_t count);
    qz_protocol_status_t append_raw(const void* bytes, std::size_t count);
    template <typename T>
    qz_protocol_status_t append_integer(T value);
    template <typename T>
    qz_protocol_status_t read_integer(T& value);

    std::uint16_t command_ = 0;
    std::uint16_t payload_length_ = 0;
    std::uint8_t* storage_ = nullptr;
    std::uint32_t cursor_ = 0;
    std::uint32_t capacity_ = 0;
};

}  // namespace qz_protocol::protocol_base
