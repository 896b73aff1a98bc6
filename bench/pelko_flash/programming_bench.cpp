// Programming a 1 MiB image through the device lab, against a bare request/response ping-pong
// of a 40-byte buffer over the same Unix socket transport in this process.
//
// Counters: "round_trips/s" for every benchmark; "vs_pingpong" for the programming runs: the time
// of as many bare ping-pongs as the run has requests, measured right after each run, divided by
// the run's time (1.0 = each programming request costs no more than a bare round trip), median
// over the runs. The two are interleaved so that a busy machine slows both alike.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <zlib.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "image_file.h"
#include "pelko_driver/device.h"
#include "pelko_driver/requests.h"
#include "pelko_driver/socket_wire.h"
#include "pelko_flash/programmer.h"
#include "pelko_lab/lab.h"

namespace {

using namespace platform::pelko_driver;
using Clock = std::chrono::steady_clock;

// The image size is 1 MiB (1 << 20 = 1048576 bytes), used both for the programmed image and for
// the per-run request count below.
constexpr std::size_t kImageSize = 1 << 20;

// Creates one temporary directory per process on the first call, from the mkdtemp pattern, and
// returns that same path afterwards; every benchmark puts its sockets and images under it, and
// main removes it at exit.
std::filesystem::path scratch() {
    static const std::filesystem::path path = [] {
        std::string pattern = "/tmp/pelko-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return std::filesystem::path(pattern);
    }();
    return path;
}

// Writes in host byte order with no bounds check, so offset + 4 must not exceed bytes.size().
void put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    std::memcpy(&bytes[offset], &value, 4);  // little-endian machine
}

// An image of `size` bytes in total for EAN 1/2.
std::vector<std::uint8_t> make_image(std::size_t size) {
    // Bytes below 56 stay zero apart from the fields written below; from 56 on they hold the
    // repeating pattern i * 31.
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 56; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31);
    // The two CRCs come last and in this order: the checksum at 48 covers `length` bytes from 56,
    // and the checksum at 52 covers bytes 0 to 51, which include the one at 48. Writing them the
    // other way round would leave the header checksum stale. The values 1 and 2 at 16 and 20 match
    // ean_hi and ean_lo in BM_Program1MiB.
    const auto length = static_cast<std::uint32_t>(size - 60);
    put32(bytes, 8, length);
    bytes[12] = 4;
    put32(bytes, 16, 1);
    put32(bytes, 20, 2);
    put32(bytes, 24, 0x02000001);
    put32(bytes, 48, static_cast<std::uint32_t>(::crc32(0, bytes.data() + 56, length)));
    put32(bytes, 52, static_cast<std::uint32_t>(::crc32(0, bytes.data(), 52)));
    return bytes;
}

void write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The ping-pong server: the wire format with nothing behind it.
class EchoServer {
public:
    explicit EchoServer(const std::string& path) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Rejects a path that leaves no room for the terminating NUL copied by the memcpy below.
        if (path.size() >= sizeof address.sun_path)
            std::abort();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ::unlink(path.c_str());
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0) {
            std::abort();
        }
        // The thread starts only after listen succeeded, so serve() never sees an unbound
        // listener.
        thread_ = std::thread([this] { serve(); });
    }
    ~EchoServer() {
        // join returns only once serve() has ended, which needs the client connection closed or a
        // broken frame; the benchmarks reset their device before this runs.
        thread_.join();
        ::close(listener_);
    }

private:
    void serve() {
        // Serves exactly one connection and sends 4 zero bytes before reading any request.
        int fd = ::accept(listener_, nullptr, nullptr);
        std::uint8_t frame[12 + 64] = {};
        if (::send(fd, frame, 4, MSG_NOSIGNAL) != 4)
            return;
        std::uint8_t header[8];
        // Each request is an 8-byte header whose second word gives the payload size; a size above
        // 64 ends the session. The reply reuses `frame`: word 0 is set to 1, bytes 4 to 7 stay
        // zero, word 8 gives the size, and the payload follows. For a 40-byte payload, 12 + 40 =
        // 52 bytes go back.
        while (::recv(fd, header, 8, MSG_WAITALL) == 8) {
            std::uint32_t size = socket_wire::get_u32(header + 4);
            if (size > 64 ||
                ::recv(fd, frame + 12, size, MSG_WAITALL) != static_cast<ssize_t>(size))
                break;
            socket_wire::put_u32(frame, 1);
            socket_wire::put_u32(frame + 8, size);
            if (::send(fd, frame, 12 + size, MSG_NOSIGNAL) != 12 + static_cast<ssize_t>(size))
                break;
        }
        ::close(fd);
    }
    int listener_;
    std::thread thread_;
};

void BM_PingPong40Bytes(benchmark::State& state) {
    const std::string path = (scratch() / "echo.sock").string();
    EchoServer server(path);
    int error = 0;
    auto device = open_device(path, error);
    if (!device) {
        state.SkipWithError("cannot open the echo device");
        return;
    }
    std::array<std::uint8_t, requests::kTrpDataSize> block{};
    std::uint32_t returned = 0;
    std::int64_t round_trips = 0;
    for (auto _ : state) {
        device->control(requests::kTrpData, block, returned, error);
        ++round_trips;
    }
    // kIsRate divides the count by elapsed time; UseRealTime makes that wall time, since the echo
    // work runs on another thread.
    state.counters["round_trips/s"] =
        benchmark::Counter(static_cast<double>(round_trips), benchmark::Counter::kIsRate);
    device.reset();
}
BENCHMARK(BM_PingPong40Bytes)->MinTime(1.0)->UseRealTime();

void BM_Program1MiB(benchmark::State& state) {
    // The procedure comes from the Arg values 0 and 1, and each procedure gets its own lab folder.
    const int procedure = static_cast<int>(state.range(0));
    const std::filesystem::path folder = scratch() / ("procedure" + std::to_string(procedure));
    pelko_lab::LabConfig config;
    pelko_lab::DeviceConfig device;
    device.ean_hi = 1;
    device.ean_lo = 2;
    device.flash_procedure = static_cast<std::uint32_t>(procedure);
    device.block_size = 4096;
    config.devices.push_back(device);
    pelko_lab::Lab lab(folder.string(), config, pelko_lab::Lab::Options{false});
    // NOLINTNEXTLINE(concurrency-mt-unsafe): set before the benchmark starts any thread
    ::setenv("PELKO_DEVICE_NAMESPACE", lab.namespace_dir().c_str(), 1);
    const std::filesystem::path image = folder / "fw.img";
    write(image, make_image(kImageSize));

    pelko_flash::Programmer programmer(pelko_flash::pelko_family());
    programmer.state().index_mode = false;
    programmer.set_filename(image.c_str());

    const std::string echo_path = (folder / "echo.sock").string();
    EchoServer echo(echo_path);
    int error = 0;
    auto echo_device = open_device(echo_path, error);
    if (!echo_device) {
        state.SkipWithError("cannot open the echo device");
        return;
    }
    std::array<std::uint8_t, requests::kTrpDataSize> block{};
    std::uint32_t returned = 0;

    // Chunks, start, commit, finish, and the EAN read's three requests.
    const std::int64_t requests_per_run = (kImageSize + 23) / 24 + 6;
    std::int64_t runs = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        const auto start = Clock::now();
        // Each timed run includes cleanup_and_reset. On failure the loop stops, and earlier runs
        // still count in the totals.
        if (programmer.do_program("zbusy", 0) != 0) {
            state.SkipWithError("programming failed");
            break;
        }
        programmer.cleanup_and_reset("zbusy", 0);
        const auto programmed = Clock::now();
        // The ping-pongs run right after each programming run, so machine load affects both alike.
        // A ratio of 1.0 means the run took as long as its bare round trips.
        state.PauseTiming();  // the reported time is the programming run's alone
        for (std::int64_t i = 0; i < requests_per_run; ++i)
            echo_device->control(requests::kTrpData, block, returned, error);
        const auto ponged = Clock::now();
        state.ResumeTiming();
        ratios.push_back(std::chrono::duration<double>(ponged - programmed).count() /
                         std::chrono::duration<double>(programmed - start).count());
        ++runs;
    }
    state.counters["round_trips/s"] = benchmark::Counter(
        static_cast<double>(runs * requests_per_run), benchmark::Counter::kIsRate);
    if (!ratios.empty()) {
        // Takes the middle element after sorting; with an even count this is the upper of the two
        // middle values.
        std::sort(ratios.begin(), ratios.end());
        state.counters["vs_pingpong"] = ratios[ratios.size() / 2];  // median over the runs
    }
    state.SetBytesProcessed(runs * static_cast<std::int64_t>(kImageSize));
    echo_device.reset();
}
BENCHMARK(BM_Program1MiB)
    ->Arg(0)
    ->Arg(1)
    ->MinTime(8.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_LoadImage16MiB(benchmark::State& state) {
    // The 16 MiB image (16u << 20 = 16777216 bytes) is written once, outside the loop, so the loop
    // measures load_image alone.
    const std::filesystem::path image = scratch() / "big.img";
    write(image, make_image(16u << 20));
    pelko_flash::ModuleState module;
    pelko_flash::MessageSink sink;
    for (auto _ : state) {
        if (!pelko_flash::load_image(module, sink, image.string()))
            state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(16u << 20));
}
BENCHMARK(BM_LoadImage16MiB)->Unit(benchmark::kMillisecond);

void BM_Crc32_16MiB(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = make_image(16u << 20);
    std::uint64_t expected = 0;
    // The image stays in memory, so no file I/O enters the timing. DoNotOptimize keeps the result
    // alive so the call is not dropped.
    for (auto _ : state)
        benchmark::DoNotOptimize(pelko_flash::check_image(bytes.data(), bytes.size(), expected));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_Crc32_16MiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    // The error_code overload does not throw; calling scratch() here creates the directory first
    // if no benchmark touched it.
    std::filesystem::remove_all(scratch(), ignored);
    return 0;
}
