// Updates 16 simulated devices with the same firmware, one after the other (jobs = 1, the way
// the wizard programs devices) and 8 at once. The sequential run of each device profile is the
// baseline: the parallel run reports "speedup" as its time relative to that baseline, measured
// in the same process.
//
// Profiles: "instant" devices answer at once (the loopback round trip and both ends' CPU
// bound the transfer); "flash" devices take 1 ms to store each chunk, as real ones do.
#include "api.h"
#include "fleet_update.h"
#include "progress.h"
#include "protocol_base/command.h"
#include "qz_device_sim/simulated_device.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kDevices = 16;
constexpr std::size_t kFirmwareBytes = std::size_t{64} * 1024;

struct Fleet {
    std::vector<std::unique_ptr<qz_device_sim::SimulatedDevice>> devices;
    std::unique_ptr<qzctl::api::DeviceList> list;

    explicit Fleet(std::chrono::milliseconds chunk_delay) {
        std::string addresses;
        for (int i = 0; i < kDevices; ++i) {
            qz_device_sim::DeviceConfig config;
            config.serial_number = static_cast<std::uint64_t>(i) + 1;
            config.record_payloads = false;
            config.faults.answer_delay = chunk_delay;
            config.faults.delay_command =
                qz_protocol::QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_SEND_CHUNK_REQUEST;
            devices.push_back(std::make_unique<qz_device_sim::SimulatedDevice>(config));
            devices.back()->start();
            addresses += (addresses.empty() ? "" : ",") + std::string("127.0.0.1:") +
                         std::to_string(devices.back()->port());
        }
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the simulators' threads never read the environment
        ::setenv("QZ_API_STATIC_DEVICES", addresses.c_str(), 1);
        list = std::make_unique<qzctl::api::DeviceList>(qzctl::api::DeviceList::scan(0));
    }
    ~Fleet() {
        list.reset();
        for (auto& device : devices)
            device->stop();
    }
};

qzctl::fleet_update::Firmware firmware() {
    std::vector<uint8_t> bytes(kFirmwareBytes);
    const std::string header = "QZFW9.9.9\n";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] =
            i < header.size() ? static_cast<uint8_t>(header[i]) : static_cast<uint8_t>(i * 31);
    }
    return qzctl::fleet_update::Firmware::from_bytes(std::move(bytes));
}

// Seconds per fleet update of the sequential baseline, per profile.
std::map<int, double>& baselines() {
    static std::map<int, double> seconds;
    return seconds;
}

void BM_FleetUpdate(benchmark::State& state) {
    const int chunk_delay_ms = static_cast<int>(state.range(0));
    const auto jobs = static_cast<std::size_t>(state.range(1));
    Fleet fleet{std::chrono::milliseconds(chunk_delay_ms)};
    if (fleet.list->devices().size() != kDevices) {
        state.SkipWithError("not every simulated device was connected");
        return;
    }
    const auto image = firmware();
    auto display = qzctl::progress::silent_display();
    // The transfers alone: these devices do not restart.
    qzctl::fleet_update::Verification transfer_only;
    transfer_only.wait = false;

    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto outcomes = qzctl::fleet_update::update(fleet.list->devices(), image, jobs,
                                                          transfer_only, *display);
        for (const auto& outcome : outcomes) {
            if (!outcome.ok()) {
                state.SkipWithError("an update failed");
                return;
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() /
        static_cast<double>(state.iterations());

    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kDevices *
                            static_cast<int64_t>(kFirmwareBytes));
    state.counters["devices"] = kDevices;
    if (jobs == 1) {
        baselines()[chunk_delay_ms] = seconds;
    } else if (const auto baseline = baselines().find(chunk_delay_ms);
               baseline != baselines().end()) {
        state.counters["speedup"] = baseline->second / seconds;
    }
}

// Each profile's sequential baseline runs before its parallel run.
BENCHMARK(BM_FleetUpdate)
    ->ArgNames({"chunk_delay_ms", "jobs"})
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({1, 1})
    ->Args({1, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
