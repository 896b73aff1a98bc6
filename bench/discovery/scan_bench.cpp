// discovery_scan_bench [scans]: 20 simulated devices announced on the lab's multicast network;
// repeated 1000 ms scans with each backend. Reports how many scans listed all 20 and by how
// much each scan outlasted its duration, against a baseline measured in the same process: the
// time to connect and handshake the same 20 devices directly, without discovery.
#include "client/client.h"
#include "discovery/scan.h"
#include "discovery/service_daemon.h"
#include "network_lab.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qz_sdk_client::client::Client;
using qz_sdk_client::discovery::BackendChoice;

constexpr int device_count = 20;
constexpr std::uint16_t first_port = 7100;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Keeps standard output (where the scan reports devices it leaves out) away from the report.
class QuietStdout {
public:
    QuietStdout() : saved_(::dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        std::freopen("/dev/null", "w", stdout);
    }
    ~QuietStdout() {
        std::cout.flush();
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

}  // namespace

int main(int argc, char** argv) {
    const int scans = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::string reason;
    auto lab = discovery_lab::NetworkLab::create(reason);
    if (!lab) {
        std::fprintf(stderr, "discovery_scan_bench: skipped: %s\n", reason.c_str());
        return 0;
    }
    const auto link = lab->add_device();

    std::ostringstream config;
    config << "{\"devices\": [";
    for (int i = 0; i < device_count; ++i) {
        config << (i ? "," : "") << "{\"ean\": \"" << 100 + i << "\", \"serial_number\": " << i + 1
               << ", \"port\": " << first_port + i << "}";
    }
    config << "]}";
    std::ofstream("/run/qz-bench-devices.json") << config.str();
    auto& devices =
        lab->spawn(link.netns, {discovery_lab::NetworkLab::program_folder() + "/qz_device_sim",
                                "--config", "/run/qz-bench-devices.json", "--listen", "any",
                                "--announce", "bench", "--announce-via", "embedded"});
    if (!lab->wait_for_output(devices, "ready", 30s)) {
        std::fprintf(stderr, "discovery_scan_bench: the simulated devices did not come up\n");
        return 1;
    }
    // Past the four announcements of a freshly started responder (0, 1, 3 and 7 s): a responder
    // stays silent on records it multicast less than a second ago, so a scan that starts in such
    // a moment misses devices that a later one finds. Devices that have been up for a while are
    // what a scan normally meets.
    std::this_thread::sleep_for(8s);

    // Baseline: the same devices connected and handshaken one after the other, no discovery.
    std::vector<qz_sdk_client::util::SocketAddress> addresses;
    for (int i = 0; i < device_count; ++i) {
        addresses.push_back(*qz_sdk_client::util::SocketAddress::parse(
            link.device_ipv4 + ":" + std::to_string(first_port + i)));
    }
    std::vector<double> baseline;
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        auto connected =
            qz_sdk_client::client::connect_static_devices(addresses, Client::kDefaultTimeout);
        baseline.push_back(ms(Clock::now() - start));
        if (connected.size() != device_count) {
            std::fprintf(stderr, "discovery_scan_bench: baseline reached %zu devices\n",
                         connected.size());
            return 1;
        }
    }
    const double connect_ms = median(baseline);
    std::printf("baseline: direct connection and handshake of %d devices: %.1f ms (median of 5)\n",
                device_count, connect_ms);

    for (const auto backend : {BackendChoice::EmbeddedEngine, BackendChoice::SystemDaemon}) {
        const bool daemon = backend == BackendChoice::SystemDaemon;
        if (daemon) {
            std::string error;
            if (!lab->start_system_daemon(error)) {
                std::fprintf(stderr, "discovery_scan_bench: %s\n", error.c_str());
                return 1;
            }
        }
        int complete = 0;
        std::vector<double> overshoot;
        std::vector<std::size_t> counts;
        for (int i = 0; i < scans; ++i) {
            const auto start = Clock::now();
            std::size_t found = 0;
            {
                QuietStdout quiet;
                auto result = qz_sdk_client::discovery::scan(
                    [backend] { return qz_sdk_client::discovery::start_service_daemon(backend); },
                    1000ms, Client::kDefaultTimeout);
                if (result)
                    found = result.value().size();
            }
            overshoot.push_back(ms(Clock::now() - start) - 1000.0);
            counts.push_back(found);
            if (found == device_count)
                ++complete;
        }
        std::printf("%s: %d of %d back-to-back 1000 ms scans listed all %d devices (found:",
                    daemon ? "system daemon" : "embedded engine", complete, scans, device_count);
        for (auto count : counts)
            std::printf(" %zu", count);
        std::printf(
            ")\n  overshoot beyond 1000 ms: median %.1f ms, max %.1f ms; median / baseline = "
            "%.2f\n",
            median(overshoot), *std::max_element(overshoot.begin(), overshoot.end()),
            median(overshoot) / connect_ms);
    }
    return 0;
}
