// Firmware transfer throughput and per-operation latency of the client against a simulated
// device over loopback, each as a ratio to a bare TCP ping-pong of the same message sizes run
// in the same benchmark (counter "vs_ping_pong": ping-pong time / client time, best samples;
// 1.0 would be the stop-and-wait limit itself). Also the client's peak heap use in a transfer.
//
//   build/<preset>/bin/qz_sdk_client_bench [--benchmark_filter=Transfer]
#include "heap_counter.h"
#include "ping_pong.h"

#include "client/client.h"
#include "handles.h"
#include "handshake/handshake.h"
#include "qz_api.h"
#include "qz_device_sim/simulated_device.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;
using qz_device_sim::DeviceConfig;
using qz_device_sim::SimulatedDevice;

qz_sdk_client::device::Device connect(const SimulatedDevice& device) {
    auto address =
        qz_sdk_client::util::SocketAddress::parse("127.0.0.1:" + std::to_string(device.port()));
    auto record = qz_sdk_client::handshake::connect_device(
        *address, qz_sdk_client::client::Client::kDefaultTimeout);
    if (!record)
        throw std::runtime_error(record.error().diagnostic());
    return std::move(record).value();
}

// The client's time against the ping-pong's, sample by sample. "vs_ping_pong" compares the
// best sample of each (least disturbed by other load on the machine), "vs_ping_pong_mean" the
// totals.
class Ratio {
public:
    void add(double client_seconds, double baseline_seconds) {
        client_total_ += client_seconds;
        baseline_total_ += baseline_seconds;
        client_best_ = std::min(client_best_, client_seconds);
        baseline_best_ = std::min(baseline_best_, baseline_seconds);
    }
    void report(benchmark::State& state) const {
        if (client_total_ <= 0)
            return;
        state.counters["vs_ping_pong"] = baseline_best_ / client_best_;
        state.counters["vs_ping_pong_mean"] = baseline_total_ / client_total_;
    }

private:
    double client_total_ = 0, baseline_total_ = 0;
    double client_best_ = 1e9, baseline_best_ = 1e9;
};

// The same round trips as a transfer: START, one per chunk (8 bytes of header, index and count
// plus the chunk), FINALIZE; every reply 6 bytes.
double ping_pong_transfer_seconds(qz_bench::PingPong& ping_pong, std::size_t image_size,
                                  std::size_t chunk_size) {
    std::vector<std::uint8_t> request(chunk_size + 8, 0x5A);
    auto packet = [&](std::size_t payload) {
        request[2] = static_cast<std::uint8_t>(payload);
        request[3] = static_cast<std::uint8_t>(payload >> 8);
        return ping_pong.round_trip(request, payload + 4);
    };
    const auto started = Clock::now();
    packet(5);
    for (std::size_t offset = 0; offset < image_size; offset += chunk_size) {
        packet(4 + std::min(chunk_size, image_size - offset));
    }
    packet(0);
    return std::chrono::duration<double>(Clock::now() - started).count();
}

void FirmwareTransfer(benchmark::State& state) {
    const auto image_size = static_cast<std::size_t>(state.range(0));
    const auto chunk_size = static_cast<std::uint16_t>(state.range(1));
    DeviceConfig config;
    config.chunk_size = chunk_size;
    config.record_payloads = false;
    SimulatedDevice simulator(config);
    simulator.start();
    auto device = connect(simulator);
    qz_bench::PingPong ping_pong(6);
    const std::vector<std::uint8_t> image(image_size, 0xA5);

    Ratio ratio;
    long long peak_extra = 0;
    for (auto _ : state) {
        qz_bench::HeapCounter heap;
        const auto started = Clock::now();
        auto result = device.update_firmware_from_blob(image, nullptr);
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        peak_extra = std::max(peak_extra, heap.peak());
        if (!result) {
            state.SkipWithError(result.error().diagnostic().c_str());
            return;
        }
        state.SetIterationTime(seconds);
        ratio.add(seconds, ping_pong_transfer_seconds(ping_pong, image_size, chunk_size));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image_size));
    ratio.report(state);
    state.counters["heap_peak_bytes"] = static_cast<double>(peak_extra);
}

// Peak heap use of a transfer from a file: the image read whole, plus what the transfer needs.
void FirmwareTransferFromPath(benchmark::State& state) {
    const auto image_size = static_cast<std::size_t>(state.range(0));
    DeviceConfig config;
    config.record_payloads = false;
    SimulatedDevice simulator(config);
    simulator.start();
    auto device = connect(simulator);
    char path[] = "/tmp/qz_bench_image_XXXXXX";
    const int fd = mkstemp(path);
    const std::vector<std::uint8_t> image(image_size, 0xA5);
    if (fd < 0 || write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size())) {
        state.SkipWithError("cannot write the image file");
        return;
    }
    close(fd);
    long long peak = 0;
    for (auto _ : state) {
        qz_bench::HeapCounter heap;
        auto result = device.update_firmware_from_path(path, nullptr);
        peak = std::max(peak, heap.peak());
        if (!result)
            state.SkipWithError(result.error().diagnostic().c_str());
    }
    unlink(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image_size));
    state.counters["heap_peak_bytes"] = static_cast<double>(peak);
    state.counters["heap_peak_minus_image"] =
        static_cast<double>(peak - static_cast<long long>(image_size));
}

// qz_device_get_name through the C export, against a ping-pong with the same request (4 bytes)
// and answer (header, count and the name) sizes.
void GetName(benchmark::State& state) {
    DeviceConfig config;
    config.name = "Simulated QZ Device";
    SimulatedDevice simulator(config);
    simulator.start();
    std::vector<qz_sdk_client::device::Device> records;
    records.push_back(connect(simulator));
    qz_device_list_t list = qz_sdk_client_cffi::make_device_list(std::move(records));
    qz_device_t device = qz_device_list_find_by_index(0, list);
    qz_bench::PingPong ping_pong(4 + 2 + config.name.size());
    const std::vector<std::uint8_t> request{0x03, 0x00, 0x00, 0x00};

    // Batches of operations, alternating with batches of ping-pongs.
    constexpr int kBatch = 50;
    Ratio ratio;
    char name[128];
    for (auto _ : state) {
        auto started = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            if (qz_device_get_name(device, name, sizeof name) != QZ_STATUS_SUCCESS)
                state.SkipWithError("get_name failed");
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        state.SetIterationTime(seconds / kBatch);
        started = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            ping_pong.round_trip(request, request.size());
        ratio.add(seconds, std::chrono::duration<double>(Clock::now() - started).count());
    }
    qz_device_list_destroy(list);
    ratio.report(state);
}

constexpr std::int64_t kMiB = 1 << 20;

}  // namespace

BENCHMARK(FirmwareTransfer)
    ->ArgNames({"bytes", "chunk"})
    ->ArgsProduct({{kMiB, 16 * kMiB}, {512, 1024, 4088}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(FirmwareTransferFromPath)->Arg(16 * kMiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(GetName)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

BENCHMARK_MAIN();
