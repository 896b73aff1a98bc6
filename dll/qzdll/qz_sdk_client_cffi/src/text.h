// Texts across the C boundary.
#pragma once

#include "qz_api.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qz_sdk_client_cffi {

// The string result rule: a text with a NUL byte gives QZ_STATUS_INVALID_UTF8; a text of n bytes
// with n + 1 > buffer_size gives QZ_STATUS_BUFFER_TOO_SMALL; otherwise exactly n bytes and a NUL
// are written. Nothing is written on failure.
qz_status_t copy_text(std::string_view text, char* buffer, std::uint32_t buffer_size) noexcept;

}  // namespace qz_sdk_client_cffi
