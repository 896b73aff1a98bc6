// Why a scan left a device out, for people finding out why a device is missing.
#pragma once

#include <string>
#include <string_view>

namespace qz_sdk_client::client {

// The environment variable that asks for the report (any value but "" and "0").
inline constexpr const char* verbose_environment_variable = "QZ_API_VERBOSE";

// `text` with every control character (C0, DEL, C1) and every byte that is not part of
// well-formed UTF-8 written as \xNN, so that it cannot steer a terminal.
std::string printable(std::string_view text);

// When asked for, writes "qz_api: left out <where>: <why>" as one line to standard error. The
// scan's own lines on standard output stay as they are.
void report_left_out(const std::string& where, const std::string& why);

}  // namespace qz_sdk_client::client
