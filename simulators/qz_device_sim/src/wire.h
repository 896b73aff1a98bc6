// Little-endian field reading and packet writing for the device side of the protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qz_device_sim::wire {

inline constexpr std::size_t kHeaderSize = 4;

// Reads fields from a request payload. A read past the end sets failed() and yields zeros.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> payload) : payload_(payload) {}

    std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(take(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
    std::uint64_t u64() { return take(8); }
    std::span<const std::uint8_t> block() {
        const std::size_t count = u16();
        if (failed_ || payload_.size() - position_ < count) {
            failed_ = true;
            return {};
        }
        auto bytes = payload_.subspan(position_, count);
        position_ += count;
        return bytes;
    }
    std::string text() {
        const auto bytes = block();
        return {bytes.begin(), bytes.end()};
    }
    bool failed() const { return failed_; }

private:
    std::uint64_t take(std::size_t width) {
        if (failed_ || payload_.size() - position_ < width) {
            failed_ = true;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value |= std::uint64_t{payload_[position_ + i]} << (8 * i);
        position_ += width;
        return value;
    }

    std::span<const std::uint8_t> payload_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

// Builds one packet: header, then fields. bytes() is the whole packet, ready for one write.
class Writer {
public:
    explicit Writer(std::uint16_t command) {
        bytes_.reserve(16);
        bytes_.resize(kHeaderSize);
        bytes_[0] = static_cast<std::uint8_t>(command);
        bytes_[1] = static_cast<std::uint8_t>(command >> 8);
    }
    Writer& u8(std::uint8_t value) { return put(value, 1); }
    Writer& u16(std::uint16_t value) { return put(value, 2); }
    Writer& u32(std::uint32_t value) { return put(value, 4); }
    Writer& u64(std::uint64_t value) { return put(value, 8); }
    Writer& text(const std::string& value) {
        u16(static_cast<std::uint16_t>(value.size()));
        bytes_.insert(bytes_.end(), value.begin(), value.end());
        return *this;
    }
    // Overrides the payload length in the header (for a lying header).
    Writer& announce_payload_length(std::uint16_t length) {
        announced_ = length;
        return *this;
    }
    // Finishes the packet and hands its bytes over (once).
    std::vector<std::uint8_t> bytes() {
        const std::size_t length = announced_ ? *announced_ : bytes_.size() - kHeaderSize;
        bytes_[2] = static_cast<std::uint8_t>(length);
        bytes_[3] = static_cast<std::uint8_t>(length >> 8);
        return std::move(bytes_);
    }

private:
    Writer& put(std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i)
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }

    std::vector<std::uint8_t> bytes_;
    std::optional<std::uint16_t> announced_;
};

}  // namespace qz_device_sim::wire
