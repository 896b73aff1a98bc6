// Status names, their meanings and the process exit status that each one becomes.
#pragma once

#include "qz_api.h"

#include <string>
#include <string_view>

namespace qzctl::exit_status {

// qzctl's own exit statuses. Every status of the library maps to a value of its own in 10..125
// (see `from_status`), so these never collide with one.
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;       // anything that is neither of the below
inline constexpr int kUsage = 2;         // the command line cannot be understood
inline constexpr int kNoSuchDevice = 3;  // no device (or interface), or more than one, matches
inline constexpr int kNotBack = 4;       // an updated device did not come back from its restart
inline constexpr int kOtherVersion = 5;  // an updated device runs another version than expected

// "QZ_STATUS_OPERATION_FAILED"; "QZ_STATUS_<number>" for a value the library never returns.
std::string name(qz_status_t status);
// "the device tried the operation and failed".
std::string_view meaning(qz_status_t status);
// "QZ_STATUS_OPERATION_FAILED (11): the device tried the operation and failed".
std::string describe(qz_status_t status);

// Exit status of a failed status: codes up to 125 keep their value (10-14, 102-106), larger ones
// are folded into unused values (150 -> 50, 151 -> 51, 160 -> 60, 200 -> 70, 201 -> 71,
// 205 -> 75, 207 -> 77, 208 -> 78, 1000 -> 99, anything else -> 100). Success gives 0.
int from_status(qz_status_t status);

// The table above as help text, one line per status.
std::string table_text();

}  // namespace qzctl::exit_status
