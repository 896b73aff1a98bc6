// discovery_scan_bench [scans]: 20 simulated devices announced on the lab's multicast network;
// repeated 1000 ms scans with each backend. Reports how many scans listed all 20 and by how
// much each scan outlasted its duration, against a baseline measured in the same process: the
// time to connect and handshake the same 20 devices directly, without discovery.
//
// discovery_scan_bench fresh [scans] [offset_ms...]: fresh devices. For each offset, 20 devices
// whose announcer starts that long before (negative) or after the scan's start, new for every
// scan; `scans` scans per offset and backend. Reports the share of devices listed per offset
// and the overshoot median / max, beside the same baseline. QZ_BENCH_BACKEND=embedded or daemon
// measures one backend only.
//
// discovery_scan_bench silent [scans]: hostile hosts. With each backend, `scans` 1000 ms scans of
// the 20 devices (the baseline), then as many with 20 more services announced by a host whose
// devices accept connections and never answer. Reports the overshoot beyond 1000 ms of both
// (median, max), the difference of the medians and their ratio; every scan must still list the
// 20 devices that answer.
#include "client/client.h"
#include "discovery/scan.h"
#include "discovery/service_daemon.h"
#include "network_lab.h"
#include "quiet_stdout.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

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

using discovery_bench::QuietStdout;

// The simulator's device list: device_count devices, each on a port of its own from port_from
// on, or all on the simulator's default port when port_from is 0.
// With `silent`, every device accepts connections and never answers.
std::string devices_config(int port_from = 0, bool silent = false) {
    std::ostringstream config;
    config << R"({"devices": [)";
    for (int i = 0; i < device_count; ++i) {
        config << (i ? "," : "") << R"({"ean": ")" << 100 + i << R"(", "serial_number": )" << i + 1;
        if (port_from != 0)
            config << R"(, "port": )" << port_from + i;
        if (silent)
            config << R"(, "faults": {"never_answer": true})";
        config << "}";
    }
    config << "]}";
    return config.str();
}

// Ends a simulator with SIGTERM, so that it withdraws its services, then reaps it.
void terminate(discovery_lab::NetworkLab& lab, discovery_lab::Process& process) {
    if (process.pid > 0) {
        ::kill(process.pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (::waitpid(process.pid, &status, WNOHANG) == process.pid) {
                process.pid = -1;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    lab.kill(process);
}

std::size_t quiet_scan(BackendChoice backend, Clock::duration* took = nullptr) {
    QuietStdout quiet;
    const auto start = Clock::now();
    auto result = qz_sdk_client::discovery::scan(
        [backend] { return qz_sdk_client::discovery::start_service_daemon(backend); }, 1000ms,
        Client::kDefaultTimeout);
    if (took != nullptr)
        *took = Clock::now() - start;
    if (!result)
        std::fprintf(stderr, "scan failed: %s\n", result.error().diagnostic().c_str());
    return result ? result.value().size() : 0;
}

// `scans` 1000 ms scans; their overshoot beyond 1000 ms, in ms. False when one missed a device.
bool overshoots(BackendChoice backend, int scans, std::vector<double>& overshoot) {
    for (int i = 0; i < scans; ++i) {
        Clock::duration took{};
        const std::size_t found = quiet_scan(backend, &took);
        overshoot.push_back(ms(took) - 1000.0);
        if (found != device_count) {
            std::fprintf(stderr, "discovery_scan_bench: a scan listed %zu devices\n", found);
            return false;
        }
    }
    return true;
}

// The hostile-host profile (see the top of the file).
int silent_profile(discovery_lab::NetworkLab& lab, const discovery_lab::DeviceLink& link,
                   int scans) {
    std::ofstream("/run/qz-bench-silent.json") << devices_config(0, true);
    const std::string sim = discovery_lab::NetworkLab::program_folder() + "/qz_device_sim";
    for (const auto backend : {BackendChoice::EmbeddedEngine, BackendChoice::SystemDaemon}) {
        const bool daemon = backend == BackendChoice::SystemDaemon;
        if (daemon) {
            std::string error;
            if (!lab.start_system_daemon(error)) {
                std::fprintf(stderr, "discovery_scan_bench: %s\n", error.c_str());
                return 1;
            }
        }
        std::vector<double> plain;
        std::vector<double> hostile;
        if (!overshoots(backend, scans, plain))
            return 1;
        discovery_lab::Process& silent =
            lab.spawn(link.netns,
                      {sim, "--config", "/run/qz-bench-silent.json", "--listen", "any",
                       "--announce", daemon ? "silentd" : "silent", "--announce-via", "embedded"});
        if (!lab.wait_for_output(silent, "ready", 30s)) {
            std::fprintf(stderr, "discovery_scan_bench: the silent devices did not come up\n");
            return 1;
        }
        std::this_thread::sleep_for(8s);  // past the responder's first announcements
        const bool complete = overshoots(backend, scans, hostile);
        terminate(lab, silent);
        if (!complete)
            return 1;
        std::printf(
            "%s: overshoot beyond 1000 ms, 20 devices: median %.1f ms, max %.1f ms; with "
            "20 silent hosts more: median %.1f ms, max %.1f ms; difference of medians "
            "%+.1f ms, ratio %.2f\n",
            daemon ? "system daemon" : "embedded engine", median(plain),
            *std::max_element(plain.begin(), plain.end()), median(hostile),
            *std::max_element(hostile.begin(), hostile.end()), median(hostile) - median(plain),
            median(hostile) / median(plain));
        std::fflush(stdout);
    }
    return 0;
}

// The fresh-device profile (see the top of the file).
int fresh_profile(discovery_lab::NetworkLab& lab, const discovery_lab::DeviceLink& link, int scans,
                  const std::vector<int>& offsets, double connect_ms) {
    std::ofstream("/run/qz-bench-fresh.json") << devices_config();
    const std::string sim = discovery_lab::NetworkLab::program_folder() + "/qz_device_sim";
    int trial = 0;
    // From a simulator's start until its services are announced ("ready"), as seen so far.
    std::vector<double> startup_ms = {1500.0};
    // QZ_BENCH_BACKEND=embedded or daemon measures only that one.
    const char* only = std::getenv("QZ_BENCH_BACKEND");
    for (const auto backend : {BackendChoice::EmbeddedEngine, BackendChoice::SystemDaemon}) {
        const bool daemon = backend == BackendChoice::SystemDaemon;
        if (only != nullptr && std::string(only) != (daemon ? "daemon" : "embedded"))
            continue;
        if (daemon) {
            std::string error;
            if (!lab.start_system_daemon(error)) {
                std::fprintf(stderr, "discovery_scan_bench: %s\n", error.c_str());
                return 1;
            }
        }
        std::printf("%s:\n", daemon ? "system daemon" : "embedded engine");
        for (const int offset : offsets) {
            std::size_t listed = 0;
            std::vector<double> overshoot;
            std::vector<std::size_t> counts;
            std::vector<double> actual_offset;
            for (int i = 0; i < scans; ++i) {
                const std::vector<std::string> argv = {
                    sim,       "--config",   "/run/qz-bench-fresh.json",        "--listen",
                    "any",     "--announce", "fresh" + std::to_string(trial++), "--announce-via",
                    "embedded"};
                std::size_t found = 0;
                Clock::duration took{};
                Clock::time_point scan_start{};
                auto run = [&] {
                    scan_start = Clock::now();
                    found = quiet_scan(backend);
                    took = Clock::now() - scan_start;
                };
                const auto spawned = Clock::now();
                discovery_lab::Process& devices = lab.spawn(link.netns, argv);
                Clock::time_point ready{};
                if (offset <= 0) {
                    if (!lab.wait_for_output(devices, "ready", 20s)) {
                        std::fprintf(stderr, "discovery_scan_bench: devices did not come up\n");
                        return 1;
                    }
                    ready = Clock::now();
                    std::this_thread::sleep_for(std::chrono::milliseconds(-offset));
                    run();
                } else {
                    // The scan starts `offset` before the devices are expected to be announced.
                    const auto expected =
                        spawned + std::chrono::milliseconds(static_cast<int>(median(startup_ms)));
                    std::thread scan([&] {
                        std::this_thread::sleep_until(expected - std::chrono::milliseconds(offset));
                        run();
                    });
                    const bool up = lab.wait_for_output(devices, "ready", 20s);
                    ready = Clock::now();
                    scan.join();
                    if (!up) {
                        std::fprintf(stderr, "discovery_scan_bench: devices did not come up\n");
                        return 1;
                    }
                }
                startup_ms.push_back(ms(ready - spawned));
                actual_offset.push_back(ms(ready - scan_start));
                terminate(lab, devices);
                listed += found;
                counts.push_back(found);
                overshoot.push_back(ms(took) - 1000.0);
            }
            std::printf("  announced at %+5d ms (measured median %+6.0f): %5.1f%% listed (", offset,
                        median(actual_offset),
                        100.0 * static_cast<double>(listed) / (scans * device_count));
            for (auto count : counts)
                std::printf("%s%zu", &count == &counts.front() ? "" : " ", count);
            std::printf("); overshoot median %.1f ms, max %.1f ms; median - baseline %+.1f ms\n",
                        median(overshoot), *std::max_element(overshoot.begin(), overshoot.end()),
                        median(overshoot) - connect_ms);
            std::fflush(stdout);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool fresh = argc > 1 && std::string(argv[1]) == "fresh";
    const bool silent = argc > 1 && std::string(argv[1]) == "silent";
    if (fresh || silent) {
        --argc;
        ++argv;
    }
    const int scans = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    std::vector<int> offsets = {-3000, -2000, -1500, -1250, -1000, -750, -500, -250, 0, 250};
    if (fresh && argc > 2) {
        offsets.clear();
        for (int i = 2; i < argc; ++i)
            offsets.push_back(std::atoi(argv[i]));
    }
    std::string reason;
    auto lab = discovery_lab::NetworkLab::create(reason);
    if (!lab) {
        std::fprintf(stderr, "discovery_scan_bench: skipped: %s\n", reason.c_str());
        return 0;
    }
    const auto link = lab->add_device();

    std::ofstream("/run/qz-bench-devices.json") << devices_config(first_port);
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
    if (!fresh)
        std::this_thread::sleep_for(8s);
    if (silent)
        return silent_profile(*lab, link, scans);

    // Baseline: the same devices connected and handshaken one after the other, no discovery.
    std::vector<qz_sdk_client::util::SocketAddress> addresses;
    addresses.reserve(device_count);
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
    if (fresh) {
        terminate(*lab, devices);
        return fresh_profile(*lab, link, scans, offsets, connect_ms);
    }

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
