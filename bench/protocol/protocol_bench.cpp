// Encode + decode of typical packets against a plain memcpy of the same bytes, in one process.
// After the usual table the program prints each case's time as a multiple of its baseline.
//
//   build/default/bin/qz_protocol_bench [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "protocol_base/command.h"
#include "protocol_base/packet.h"
#include "typed/commands.h"

namespace {

using namespace qz_protocol;
using protocol_base::Packet;

constexpr std::size_t kExchangeBufferSize = 4096;
constexpr std::uint16_t kVersion = 2;
const std::string kDeviceName = "Bench interface 4xT1 rev C";
constexpr std::size_t kChunkSize = 4088;

// The name response as a device sends it.
std::vector<std::uint8_t> name_response_bytes() {
    Packet packet;
    (void)packet.init(QZ_PROTOCOL_COMMAND_DEVICE_GET_NAME_RESPONSE, 0);
    (void)packet.append_string(kDeviceName);
    std::vector<std::uint8_t> bytes(packet.size());
    (void)packet.serialize(bytes);
    return bytes;
}

std::vector<std::uint8_t> chunk_bytes() {
    std::vector<std::uint8_t> chunk(kChunkSize);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<std::uint8_t>(i * 31);
    return chunk;
}

// Baseline: copying the name response's bytes into the exchange buffer and out again.
void BM_NameResponse_Memcpy(benchmark::State& state) {
    const auto wire = name_response_bytes();
    std::array<std::uint8_t, kExchangeBufferSize> buffer{};
    std::array<char, typed::kTextBufferSize> text{};
    for (auto _ : state) {
        std::memcpy(buffer.data(), wire.data(), wire.size());
        benchmark::ClobberMemory();
        std::memcpy(text.data(), buffer.data() + 6, wire.size() - 6);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}

// The device builds the name response into the exchange buffer; the client decodes it.
void BM_NameResponse_EncodeDecode(benchmark::State& state) {
    std::array<std::uint8_t, kExchangeBufferSize> buffer{};
    std::size_t size = 0;
    for (auto _ : state) {
        Packet packet;
        (void)packet.init(QZ_PROTOCOL_COMMAND_DEVICE_GET_NAME_RESPONSE, 0);
        (void)packet.append_string(kDeviceName);
        (void)packet.serialize(buffer);
        size = packet.size();
        auto name = typed::decode_device_get_name_response(kVersion, std::span(buffer).first(size));
        benchmark::DoNotOptimize(name);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Baseline: copying a firmware chunk into the exchange buffer and out again.
void BM_ChunkRequest_Memcpy(benchmark::State& state) {
    const auto chunk = chunk_bytes();
    std::array<std::uint8_t, kExchangeBufferSize> buffer{};
    std::vector<std::uint8_t> received(kChunkSize);
    for (auto _ : state) {
        std::memcpy(buffer.data() + 8, chunk.data(), chunk.size());
        benchmark::ClobberMemory();
        std::memcpy(received.data(), buffer.data() + 8, chunk.size());
        benchmark::DoNotOptimize(received.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kExchangeBufferSize));
}

// The client encodes a 4088-byte chunk request; the device parses it and takes the chunk out.
void BM_ChunkRequest_EncodeDecode(benchmark::State& state) {
    const auto chunk = chunk_bytes();
    std::array<std::uint8_t, kExchangeBufferSize> buffer{};
    std::vector<std::uint8_t> received(kChunkSize);
    std::uint16_t index = 0;
    for (auto _ : state) {
        const auto size =
            typed::encode_update_firmware_send_chunk_request(kVersion, buffer, index, chunk);
        Packet packet;
        (void)packet.parse(std::span(buffer).first(*size));
        std::uint16_t chunk_index = 0;
        std::uint16_t count = 0;
        (void)packet.read_u16(chunk_index);
        (void)packet.read_u16(count);
        std::memcpy(received.data(), packet.payload().data() + packet.cursor(), count);
        benchmark::DoNotOptimize(received.data());
        ++index;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kExchangeBufferSize));
}

BENCHMARK(BM_NameResponse_Memcpy);
BENCHMARK(BM_NameResponse_EncodeDecode);
BENCHMARK(BM_ChunkRequest_Memcpy);
BENCHMARK(BM_ChunkRequest_EncodeDecode);

// Console output plus, at the end, every case's time per iteration relative to the memcpy
// baseline of the same packet ("<packet>_Memcpy").
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.iterations > 0) {
                times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf(
            "\nCPU time per packet relative to a memcpy of the same bytes (same process):\n");
        for (const auto& [name, time] : times_) {
            const auto cut = name.rfind('_');
            if (cut == std::string::npos || name.ends_with("_Memcpy"))
                continue;
            const auto baseline = times_.find(name.substr(0, cut) + "_Memcpy");
            if (baseline == times_.end() || baseline->second <= 0)
                continue;
            std::printf("  %-32s %6.1fx\n", name.c_str(), time / baseline->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
