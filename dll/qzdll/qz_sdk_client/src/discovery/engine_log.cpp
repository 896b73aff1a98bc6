#include "discovery/engine_log.h"

#include <avahi-core/log.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace qz_sdk_client::discovery {
namespace {

void discard(AvahiLogLevel, const char*) {}

}  // namespace

bool debug_enabled() {
    const char* value = std::getenv(debug_environment_variable);
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

void debug_line(std::string_view text) {
    if (!debug_enabled()) return;
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() % 100000;
    const std::string line = "qz mdns [" + std::to_string(ms) + "]: " + std::string(text) + "\n";
    std::fputs(line.c_str(), stderr);
}

void quiet_engine_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!debug_enabled()) avahi_set_log_function(&discard);
    });
}

}  // namespace qz_sdk_client::discovery
