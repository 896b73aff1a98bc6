/*
 * Checks a text meant for a device in three steps: no NUL byte, valid UTF-8, then at most
 * kMaxDeviceTextBytes bytes. The first rule that fails decides the error kind and its message,
 * which starts with `what`.
 */
#include "util/device_text.h"

#include "protocol_base/utf8.h"

#include <string>

namespace qz_sdk_client::util {

using error::Error;

error::Result<void> check_device_text(std::string_view what, std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return error::fail(Error(Error::Kind::Utf8Error, std::string(what) + " holds a NUL byte"));
    if (!qz_protocol::protocol_base::is_valid_utf8(text))
        return error::fail(
            Error(Error::Kind::Utf8Error, std::string(what) + " is not valid UTF-8"));
    // The length is counted in bytes, not characters. So 64 two-byte UTF-8 characters make 128
    // bytes and are refused, even though they are valid text.
    if (text.size() > kMaxDeviceTextBytes) {
        return error::fail(Error(Error::Kind::ApiError,
                                 std::string(what) + " of " + std::to_string(text.size()) +
                                     " bytes is longer than the " +
                                     std::to_string(kMaxDeviceTextBytes) + " a device keeps"));
    }
    return {};
}

}  // namespace qz_sdk_client::util
