// The protocol version gate: which commands a device's protocol version knows.
#pragma once

#include <cstdint>

#include "protocol_base/status.h"

namespace qz_protocol::version_gate {

// The newest protocol version this library speaks.
inline constexpr std::uint16_t kHighestKnownVersion = 2;

// Checks a device's protocol version against the lowest version of a command pair.
// Version 0 or a version below `lowest_version` gives QZ_PROTOCOL_STATUS_NOT_IMPLEMENTED; a
// version above kHighestKnownVersion gives QZ_PROTOCOL_STATUS_UNFAMILIAR_PROTOCOL_VERSION.
constexpr qz_protocol_status_t check(std::uint16_t version, std::uint16_t lowest_version) noexcept {
    if (version == 0 || version < lowest_version) {
        return QZ_PROTOCOL_STATUS_NOT_IMPLEMENTED;
    }
    if (version > kHighestKnownVersion) {
        return QZ_PROTOCOL_STATUS_UNFAMILIAR_PROTOCOL_VERSION;
    }
    return QZ_PROTOCOL_STATUS_SUCCESS;
}

}  // namespace qz_protocol::version_gate
