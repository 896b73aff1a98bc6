/*
 * Builds and reads the wire form of a protocol packet: a little-endian 16-bit command and 16-bit
 * payload length, then the payload. Appends grow one malloc'd buffer through reserve_for_append
 * and advance cursor_ and payload_length_ together. parse copies a received payload into a fresh
 * buffer and rewinds cursor_ to 0, so the read_ methods walk it forward. Integers pass through
 * store_le and load_le; strings carry a 16-bit count and are checked as UTF-8 with is_valid_utf8.
 * Copies are deleted and moves hand the buffer over, so one Packet owns it and destroy frees it.
 */
#include "protocol_base/packet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "protocol_base/utf8.h"

namespace qz_protocol::protocol_base {
namespace {

// Guards limits that callers must respect; never reached by received bytes.
[[noreturn]] void caller_error(const char* condition, const char* function) noexcept {
    (void)std::fprintf(stderr, "%s: assertion failed: %s\n", function, condition);
    std::abort();
}

// Expression form so it can stand wherever a void expression fits; #condition puts the failing
// test's text, and __func__ the enclosing function's name, into the message.
#define QZ_PACKET_REQUIRE(condition) \
    ((condition) ? static_cast<void>(0) : caller_error(#condition, __func__))

// Writes value lowest byte first into sizeof(T) bytes at out, working on the unsigned type so
// signed values shift without sign extension: 0x1234 as uint16 gives 34 12.
template <typename T>
void store_le(std::uint8_t* out, T value) noexcept {
    using U = std::make_unsigned_t<T>;
    auto bits = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out[i] = static_cast<std::uint8_t>(bits & 0xFF);
        // A one-byte type has no further byte to reach, so the shift is dropped at compile time.
        if constexpr (sizeof(T) > 1) {
            bits = static_cast<U>(bits >> 8);
        }
    }
}

// Rebuilds a value from little-endian bytes by walking from the last byte back to in[0] and
// shifting the partial result left each time; bytes 34 12 give 0x1234.
template <typename T>
T load_le(const std::uint8_t* in) noexcept {
    using U = std::make_unsigned_t<T>;
    U bits = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) {
        if constexpr (sizeof(T) > 1) {
            bits = static_cast<U>(bits << 8);
        }
        bits = static_cast<U>(bits | in[i]);
    }
    return static_cast<T>(bits);
}

}  // namespace

Packet::~Packet() {
    destroy();
}

// Takes over other's buffer and leaves other empty but usable, with null storage and zero length,
// cursor and capacity, so its destructor frees nothing; the command is copied, not cleared.
Packet::Packet(Packet&& other) noexcept
    : command_(other.command_),
      payload_length_(other.payload_length_),
      storage_(std::exchange(other.storage_, nullptr)),
      cursor_(other.cursor_),
      capacity_(other.capacity_) {
    other.payload_length_ = 0;
    other.cursor_ = 0;
    other.capacity_ = 0;
}

Packet& Packet::operator=(Packet&& other) noexcept {
    // Without the self-check, destroy() would free the very buffer about to be taken over.
    if (this != &other) {
        destroy();
        command_ = other.command_;
        payload_length_ = std::exchange(other.payload_length_, 0);
        storage_ = std::exchange(other.storage_, nullptr);
        cursor_ = std::exchange(other.cursor_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

// Resets only storage and capacity; payload_length_ and cursor_ are reset by init and parse, which
// both call this.
void Packet::destroy() noexcept {
    std::free(storage_);
    storage_ = nullptr;
    capacity_ = 0;
}

qz_protocol_status_t Packet::init(std::uint16_t command, std::uint32_t reserved_payload_size) {
    QZ_PACKET_REQUIRE(reserved_payload_size <= QZ_COMMAND_PAYLOAD_MAX_LEN);
    command_ = command;
    payload_length_ = 0;
    // The cursor is zeroed before the reservation because reserve_for_append measures free room
    // from the cursor; a reservation of 0 allocates nothing.
    destroy();
    cursor_ = 0;
    return reserve_for_append(reserved_payload_size);
}

// When room is short, grows to the largest of double the capacity, exactly enough, or 1 byte,
// copies the bytes before the cursor and frees the old buffer; if malloc fails the old buffer
// stays intact. Example: capacity 8, cursor 6, count 5 gives max(16, 11, 1) = 16.
qz_protocol_status_t Packet::reserve_for_append(std::size_t count) {
    if (capacity_ - cursor_ >= count) {
        return QZ_PROTOCOL_STATUS_SUCCESS;
    }
    const std::size_t wanted =
        std::max({std::size_t{capacity_} * 2, std::size_t{cursor_} + count, std::size_t{1}});
    auto* grown = static_cast<std::uint8_t*>(std::malloc(wanted));
    if (grown == nullptr) {
        return QZ_PROTOCOL_STATUS_MEMORY_ERROR;
    }
    // memcpy must not be handed the null storage_ of a first allocation, even for zero bytes.
    if (cursor_ != 0) {
        std::memcpy(grown, storage_, cursor_);
    }
    std::free(storage_);
    storage_ = grown;
    capacity_ = static_cast<std::uint32_t>(wanted);
    return QZ_PROTOCOL_STATUS_SUCCESS;
}

qz_protocol_status_t Packet::append_raw(const void* bytes, std::size_t count) {
    // The payload length travels in 16 bits and the packet must stay within
    // QZ_COMMAND_PAYLOAD_MAX_LEN: refuse what would not fit rather than wrap the length.
    if (count > kMaxPayloadSize - payload_length_) {
        // Example: with 65530 payload bytes and kMaxPayloadSize 65531, a 2-byte append is refused
        // since 2 > 1, and nothing changes.
        return QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL;
    }
    if (const auto status = reserve_for_append(count); status != QZ_PROTOCOL_STATUS_SUCCESS) {
        return status;
    }
    if (count != 0) {
        std::memcpy(storage_ + cursor_, bytes, count);
    }
    // Cursor and length advance by the same amount, so after appends the cursor sits at the
    // payload end and a read would report running past it.
    cursor_ += static_cast<std::uint32_t>(count);
    payload_length_ = static_cast<std::uint16_t>(payload_length_ + count);
    return QZ_PROTOCOL_STATUS_SUCCESS;
}

// Shared by every fixed-width append: encodes into a stack buffer, then goes through append_raw so
// the size check and growth apply uniformly.
template <typename T>
qz_protocol_status_t Packet::append_integer(T value) {
    std::uint8_t bytes[sizeof(T)];
    store_le(bytes, value);
    return append_raw(bytes, sizeof(T));
}

qz_protocol_status_t Packet::append_u8(std::uint8_t value) {
    return append_integer(value);
}
qz_protocol_status_t Packet::append_u16(std::uint16_t value) {
    return append_integer(value);
}
qz_protocol_status_t Packet::append_u32(std::uint32_t value) {
    return append_integer(value);
}
qz_protocol_status_t Packet::append_u64(std::uint64_t value) {
    return append_integer(value);
}
qz_protocol_status_t Packet::append_i8(std::int8_t value) {
    return append_integer(value);
}
qz_protocol_status_t Packet::append_i16(std::int16_t value) {
    return append_integer(value);
}
qz_protocol_status_t Packet::append_i32(std::int32_t value) {
    return append_integer(value);
}
qz_protocol_status_t Packet::append_i64(std::int64_t value) {
    return append_integer(value);
}

// Example: {AA, BB, CC} appends 03 00 AA BB CC. The 65535 check runs first so bytes.size() + 2
// below cannot overflow.
qz_protocol_status_t Packet::append_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > std::numeric_limits<std::uint16_t>::max()) {
        return QZ_PROTOCOL_STATUS_EXCEEDING_STRING_LENGTH_LIMIT;
    }
    // Count and bytes go in together, so a failure leaves neither behind.
    if (bytes.size() + 2 > std::size_t{kMaxPayloadSize} - payload_length_) {
        return QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL;
    }
    if (const auto status = reserve_for_append(bytes.size() + 2);
        status != QZ_PROTOCOL_STATUS_SUCCESS) {
        return status;
    }
    // Its status is not checked: the length test and reservation above already cover these 2 bytes
    // and the block, so neither test in append_raw can fail here.
    append_u16(static_cast<std::uint16_t>(bytes.size()));
    return append_raw(bytes.data(), bytes.size());
}

qz_protocol_status_t Packet::append_string(std::string_view text) {
    // Checked before the UTF-8 scan so an oversized text is refused without walking it.
    if (text.size() > std::numeric_limits<std::uint16_t>::max()) {
        return QZ_PROTOCOL_STATUS_EXCEEDING_STRING_LENGTH_LIMIT;
    }
    if (!is_valid_utf8(text)) {
        return QZ_PROTOCOL_STATUS_INVALID_UTF8_STRING;
    }
    return append_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

qz_protocol_status_t Packet::append_string(const char* text) {
    if (text == nullptr) {
        return QZ_PROTOCOL_INVALID_POINTER;
    }
    return append_string(std::string_view(text));
}

// Shared by every read_ method: checks room, decodes with load_le and advances the cursor by
// sizeof(T) only on success.
template <typename T>
qz_protocol_status_t Packet::read_integer(T& value) {
    // The first test keeps the unsigned subtraction from wrapping when the cursor is past the
    // payload. Example: payload 6, cursor 4, read_u32 finds 2 < 4 and fails with the cursor
    // unchanged.
    if (std::size_t{payload_length_} < cursor_ || payload_length_ - cursor_ < sizeof(T)) {
        return QZ_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE;
    }
    value = load_le<T>(storage_ + cursor_);
    cursor_ += sizeof(T);
    return QZ_PROTOCOL_STATUS_SUCCESS;
}

qz_protocol_status_t Packet::read_u8(std::uint8_t& value) {
    return read_integer(value);
}
qz_protocol_status_t Packet::read_u16(std::uint16_t& value) {
    return read_integer(value);
}
qz_protocol_status_t Packet::read_u32(std::uint32_t& value) {
    return read_integer(value);
}
qz_protocol_status_t Packet::read_u64(std::uint64_t& value) {
    return read_integer(value);
}
qz_protocol_status_t Packet::read_i8(std::int8_t& value) {
    return read_integer(value);
}
qz_protocol_status_t Packet::read_i16(std::int16_t& value) {
    return read_integer(value);
}
qz_protocol_status_t Packet::read_i32(std::int32_t& value) {
    return read_integer(value);
}
qz_protocol_status_t Packet::read_i64(std::int64_t& value) {
    return read_integer(value);
}

qz_protocol_status_t Packet::read_string(char* buffer, std::size_t buffer_size) {
    if (buffer == nullptr) {
        return QZ_PROTOCOL_INVALID_POINTER;
    }
    // Saved so each failure after the count is read rewinds past the count too, leaving the field
    // readable again.
    const std::uint32_t start = cursor_;
    std::uint16_t count = 0;
    if (const auto status = read_u16(count); status != QZ_PROTOCOL_STATUS_SUCCESS) {
        return status;
    }
    // A zero-sized buffer has no room even for the terminator.
    if (buffer_size == 0 || count > buffer_size - 1) {
        cursor_ = start;
        return QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL;
    }
    // read_u16 succeeded, so the cursor lies within the payload and this subtraction cannot wrap.
    if (payload_length_ - cursor_ < count) {
        cursor_ = start;
        return QZ_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE;
    }
    if (count != 0) {
        std::memcpy(buffer, storage_ + cursor_, count);
    }
    // Example: payload 02 00 68 69 with buffer_size 3 copies 68 69 and a NUL, then moves the
    // cursor 4 bytes on.
    buffer[count] = '\0';
    // The terminator is included in the check; as an ASCII byte it never changes the outcome, and
    // embedded NULs pass for the same reason.
    if (!is_valid_utf8(reinterpret_cast<const std::uint8_t*>(buffer), std::size_t{count} + 1)) {
        cursor_ = start;
        return QZ_PROTOCOL_STATUS_INVALID_UTF8_STRING;
    }
    cursor_ += count;
    return QZ_PROTOCOL_STATUS_SUCCESS;
}

// Layout: command at offset 0, payload length at 2, payload from 4; bytes of destination beyond
// size() are left untouched.
qz_protocol_status_t Packet::serialize(std::span<std::uint8_t> destination) const {
    const std::size_t packet_len = size();
    QZ_PACKET_REQUIRE(packet_len <= QZ_COMMAND_PAYLOAD_MAX_LEN);
    if (destination.size() < packet_len) {
        return QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL;
    }
    store_le(destination.data(), command_);
    store_le(destination.data() + 2, payload_length_);
    if (payload_length_ != 0) {
        std::memcpy(destination.data() + kHeaderSize, storage_, payload_length_);
    }
    return QZ_PROTOCOL_STATUS_SUCCESS;
}

qz_protocol_status_t Packet::parse(std::span<const std::uint8_t> source) {
    // All size checks come before destroy(), so a short source leaves the current packet as it
    // was.
    if (source.size() < kHeaderSize) {
        return QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL;
    }
    const auto command = load_le<std::uint16_t>(source.data());
    const auto payload_length = load_le<std::uint16_t>(source.data() + 2);
    if (source.size() - kHeaderSize < payload_length) {
        return QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL;
    }
    destroy();
    command_ = command;
    payload_length_ = 0;
    cursor_ = 0;
    // If the reservation fails, the packet is left empty with the new command and no storage.
    if (payload_length != 0) {
        if (const auto status = reserve_for_append(payload_length);
            status != QZ_PROTOCOL_STATUS_SUCCESS) {
            return status;
        }
        std::memcpy(storage_, source.data() + kHeaderSize, payload_length);
    }
    // Set only after the copy, so a failed reservation never announces bytes that were not stored.
    payload_length_ = payload_length;
    return QZ_PROTOCOL_STATUS_SUCCESS;
}

}  // namespace qz_protocol::protocol_base
