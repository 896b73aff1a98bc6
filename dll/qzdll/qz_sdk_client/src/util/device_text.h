// Texts a device is asked to store (nicknames): checked before anything is sent, so that a
// device never holds a text it could not hand back.
#pragma once

#include "error.h"

#include <cstddef>
#include <string_view>

namespace qz_sdk_client::util {

// The longest text a device hands back (its answers are read into a 128-byte buffer).
inline constexpr std::size_t kMaxDeviceTextBytes = 127;

// Utf8Error for text that is not valid UTF-8 or holds a NUL byte; ApiError for text longer than
// kMaxDeviceTextBytes bytes. `what` names the text in the message ("Nickname").
error::Result<void> check_device_text(std::string_view what, std::string_view text);

}  // namespace qz_sdk_client::util
