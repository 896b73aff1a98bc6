// discovery_back_to_back_bench [from_ms to_ms step_ms] (root; builds its own multicast lab):
// three simulated devices announced by one host; for each duration D from `from_ms` to `to_ms`
// (default 1000 to 4000 in steps of 50), a scan of D ms followed at once by a 1000 ms scan, with
// each backend. Between two pairs it rests a second, so every pair starts from quiet responders.
// Prints, per backend, how many durations had both scans list every device, and the durations
// whose scans did not with what each found. QZ_BENCH_BACKEND=embedded or daemon measures one
// backend only.
//
// discovery_back_to_back_bench rounds [scans [round_ms...]]: for each round R (default 200, 300,
// 400, 500, 700), `scans` scans of R ms (default 30), each started as soon as the one before
// ended, as the wizard's wait for restarting devices runs them; prints per backend and round
// how many listed every device and how long a scan took (median, max).
#include "client/client.h"
#include "discovery/scan.h"
#include "discovery/service_daemon.h"
#include "network_lab.h"
#include "quiet_stdout.h"

#include <unistd.h>

#include <algorithm>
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

// Scans of `round` one after the other: how many listed every device, and their durations.
void measure_rounds(BackendChoice backend, std::chrono::milliseconds round, int scans) {
    int complete = 0;
    std::string counts;
    std::vector<double> took_ms;
    {
        QuietStdout quiet;
        for (int i = 0; i < scans; ++i) {
            const auto started = std::chrono::steady_clock::now();
            const std::size_t found = scan(backend, round);
            took_ms.push_back(std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - started)
                                  .count());
            complete += found == device_count ? 1 : 0;
            counts += std::to_string(found);
        }
    }
    std::sort(took_ms.begin(), took_ms.end());
    std::printf(
        "  %4lld ms: %d of %d scans listed every device; a scan took %.0f ms (max %.0f)%s%s\n",
        static_cast<long long>(round.count()), complete, scans, took_ms[took_ms.size() / 2],
        took_ms.back(),
        complete == scans ? "" : "; found per scan: ", complete == scans ? "" : counts.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const bool rounds = argc > 1 && std::string(argv[1]) == "rounds";
    const int from = !rounds && argc > 1 ? std::atoi(argv[1]) : 1000;
    const int to = !rounds && argc > 2 ? std::atoi(argv[2]) : 4000;
    const int step = !rounds && argc > 3 ? std::max(1, std::atoi(argv[3])) : 50;
    const int round_scans = rounds && argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
    std::vector<int> round_ms{200, 300, 400, 500, 700};
    if (rounds && argc > 3) {
        round_ms.clear();
        for (int i = 3; i < argc; ++i)
            round_ms.push_back(std::max(1, std::atoi(argv[i])));
    }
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
        if (rounds) {
            std::printf("%s, scans of R ms one after the other, %zu devices:\n",
                        daemon ? "system daemon" : "embedded engine", device_count);
            for (const int r : round_ms)
                measure_rounds(backend, std::chrono::milliseconds(r), round_scans);
            continue;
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
