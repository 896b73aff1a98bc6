// Small helpers for writing packets as byte lists in tests. (Element-wise copies: GCC 12 warns
// falsely about vector::insert of small ranges at -O2.)
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace qz_protocol::testing {

using Bytes = std::vector<std::uint8_t>;

// A whole packet: command and payload length little-endian, then the payload.
inline Bytes packet(std::uint16_t command, const Bytes& payload = {}) {
    Bytes out = {static_cast<std::uint8_t>(command & 0xFF), static_cast<std::uint8_t>(command >> 8),
                 static_cast<std::uint8_t>(payload.size() & 0xFF),
                 static_cast<std::uint8_t>(payload.size() >> 8)};
    for (const std::uint8_t byte : payload)
        out.push_back(byte);
    return out;
}

// A string field: 16-bit count, then the bytes.
inline Bytes string_field(std::string_view text) {
    Bytes out = {static_cast<std::uint8_t>(text.size() & 0xFF),
                 static_cast<std::uint8_t>(text.size() >> 8)};
    for (const char c : text)
        out.push_back(static_cast<std::uint8_t>(c));
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        for (const std::uint8_t byte : part)
            out.push_back(byte);
    }
    return out;
}

}  // namespace qz_protocol::testing
