#include "client/left_out_report.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qz_sdk_client::client {

void report_left_out(const std::string& where, const std::string& why) {
    const char* asked = std::getenv(verbose_environment_variable);
    if (asked == nullptr || std::string_view(asked).empty() || std::string_view(asked) == "0")
        return;
    // One write, so that lines of parallel scans do not mix.
    const std::string line = "qz_api: left out " + where + ": " + why + "\n";
    // NOLINTNEXTLINE(cert-err33-c): a diagnostic line that cannot be written has nowhere to go
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace qz_sdk_client::client
