// After a firmware update a device restarts: it drops its connections, is silent for a while, then
// is announced and answers again. This follows that through repeated scans and says what the
// device came back as.
#pragma once

#include "qz_api.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qzctl::restart_wait {

// How long a device may take to leave after its update: one that still answers on its old
// connection after this is taken as one that runs its new firmware without a restart.
inline constexpr std::chrono::milliseconds kLeaveWindow{3000};
// Duration of each scan while waiting for the device to come back.
inline constexpr std::chrono::milliseconds kReturnScan{500};

struct Return {
    bool came_back =
        false;  // a scan listed the device (same EAN and serial number) and it answered
    std::optional<std::string> firmware_version;  // what it answered; nullopt: unknown
    std::chrono::milliseconds waited{0};
};

// Waits, at most `limit` in all, for `updated` (a handle from the scan before the update) to
// leave and for a device with `ean` and `serial_number` to be listed again and tell its firmware
// version.
Return wait_for_return(qz_device_t updated, uint64_t ean, uint64_t serial_number,
                       std::chrono::milliseconds limit);

}  // namespace qzctl::restart_wait
