// Well-formedness check of UTF-8 text (RFC 3629): no overlong forms, no surrogates, nothing
// above U+10FFFF, no sequence cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qz_protocol::protocol_base {

bool is_valid_utf8(const std::uint8_t* bytes, std::size_t size) noexcept;

inline bool is_valid_utf8(std::string_view text) noexcept {
    return is_valid_utf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace qz_protocol::protocol_base
