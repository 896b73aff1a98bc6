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

// The engine's log hook points into this library; when the library is unloaded while the
// engine's library stays (the host uses it too), the hook must not dangle.
struct LogHookReset {
    bool installed = false;
    ~LogHookReset() {
        if (installed)
            avahi_set_log_function(nullptr);
    }
};
LogHookReset log_hook_reset;

}  // namespace

bool debug_enabled() {
    const char* value = std::getenv(debug_environment_variable);
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

void debug_line(std::string_view text) {
    if (!debug_enabled())
        return;
    using namespace std::chrono;
    const auto ms =
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() % 100000;
    const std::string line = "qz mdns [" + std::to_string(ms) + "]: " + std::string(text) + "\n";
    std::fputs(line.c_str(), stderr);
}

void quiet_engine_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!debug_enabled()) {
            avahi_set_log_function(&discard);
            log_hook_reset.installed = true;
        }
    });
}

}  // namespace qz_sdk_client::discovery
