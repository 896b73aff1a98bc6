// discovery_back_to_back_bench [from_ms to_ms step_ms] (root; builds its own multicast lab):
// three simulated devices announced by one host; for each duration D from `from_ms` to `to_ms`
// (default 1000 to 4000 in steps of 50), a scan of D ms followed at once by a 1000 ms scan, with
// each backend. Between two pairs it rests a second, so every pair starts from quiet responders.
// Prints, per backend, how many durations had both scans list every device, and the durations
// whose scans did not with what each found. QZ_BENCH_BACKEND=embedded or daemon measures one
// backend only.
#include "client/client.h"
#include "discovery/scan.h"
#include "discovery/service_daemon.h"
#include "network_lab.h"
#include "quiet_stdout.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qz_sdk_client::client::Client;
using qz_sdk_client::discovery::BackendChoice;

constexpr std::size_t device_count = 3;

using discovery_bench::QuietStdout;

std::size_t scan(BackendChoice backend, std::chrono::milliseconds duration) {
    auto result = qz_sdk_client::discovery::scan(
        [backend] { return qz_sdk_client::discovery::start_service_daemon(backend); }, duration,
        Client::kDefaultTimeout);
    return result ? result.value().size() : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int from = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int to = argc > 2 ? std::atoi(argv[2]) : 4000;
    const int step = argc > 3 ? std::max(1, std::atoi(argv[3])) : 50;
    std::string reason;
    auto lab = discovery_lab::NetworkLab::create(reason);
    if (!lab) {
        std::fprintf(stderr, "discovery_back_to_back_bench: skipped: %s\n", reason.c_str());
        return 0;
    }
    const auto link = lab->add_device();
    std::ofstream("/run/qz-bench-back-to-back.json")
        << R"({"devices": [{"ean": "1", "serial_number": 1}, {"ean": "2", "serial_number": 2},)"
        << R"( {"ean": "3", "serial_number": 3}]})";
    auto& devices =
        lab->spawn(link.netns, {discovery_lab::NetworkLab::program_folder() + "/qz_device_sim",
                                "--config", "/run/qz-bench-back-to-back.json", "--listen", "any",
                                "--announce", "pair", "--announce-via", "embedded"});
    if (!lab->wait_for_output(devices, "ready", 30s)) {
        std::fprintf(stderr,
                     "discovery_back_to_back_bench: the simulated devices did not come up\n");
        return 1;
    }
    // Past the announcements of a freshly started responder (0, 1, 3 and 7 s).
    std::this_thread::sleep_for(8s);

    const char* only = std::getenv("QZ_BENCH_BACKEND");
    for (const auto backend : {BackendChoice::EmbeddedEngine, BackendChoice::SystemDaemon}) {
        const bool daemon = backend == BackendChoice::SystemDaemon;
        if (only != nullptr && std::string(only) != (daemon ? "daemon" : "embedded"))
            continue;
        if (daemon) {
            std::string error;
            if (!lab->start_system_daemon(error)) {
                std::fprintf(stderr, "discovery_back_to_back_bench: %s\n", error.c_str());
                return 1;
            }
            std::this_thread::sleep_for(2s);
        }
        std::printf("%s, scan of D ms then at once 1000 ms, %zu devices:\n",
                    daemon ? "system daemon" : "embedded engine", device_count);
        int complete = 0;
        int pairs = 0;
        std::string misses;
        for (int d = from; d <= to; d += step, ++pairs) {
            std::this_thread::sleep_for(1s);
            std::size_t first = 0;
            std::size_t second = 0;
            {
                QuietStdout quiet;
                first = scan(backend, std::chrono::milliseconds(d));
                second = scan(backend, 1000ms);
            }
            if (first == device_count && second == device_count) {
                ++complete;
            } else {
                misses += " " + std::to_string(d) + ":" + std::to_string(first) + "/" +
                          std::to_string(second);
            }
            std::fputc(first == device_count && second == device_count ? '.' : 'x', stderr);
        }
        std::fputc('\n', stderr);
        std::printf("  %d of %d durations listed every device in both scans\n", complete, pairs);
        if (!misses.empty())
            std::printf("  missed (D:first/second):%s\n", misses.c_str());
        std::fflush(stdout);
    }
    return 0;
}
