#pragma once

#include <string_view>

namespace qz_sdk_client::discovery {

// Name of the environment variable that turns on discovery diagnostics on standard error,
// the embedded engine's own log included ("1" or any non-empty value other than "0").
inline constexpr const char* debug_environment_variable = "QZ_MDNS_DEBUG";

bool debug_enabled();
// Writes "qz mdns: <text>" to standard error when debugging is on.
void debug_line(std::string_view text);
// Silences the embedded engine's log unless debugging is on. Idempotent.
void quiet_engine_log();

}  // namespace qz_sdk_client::discovery
