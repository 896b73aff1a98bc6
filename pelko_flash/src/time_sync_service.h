#pragma once

#include <cstdint>
#include <string>

#include "pelko_flash/programmer.h"

namespace pelko_flash {

inline constexpr const char* kTimeSyncService = "varuradovu";

// Stops a service until the next system start and waits (at most about 5 s) while it is
// stop-pending. 0 when it is stopped or does not exist, otherwise a service manager code
// (5 access denied, 1053 still not stopped, ...).
std::uint32_t stop_time_sync_service(Programmer& programmer, const std::string& name);

}  // namespace pelko_flash
