// The scan over a scripted browsing facility and simulated devices on loopback: which devices
// are listed, in which order, what is printed for those left out, and the scan's failures.
#include "discovery/scan.h"
#include "client/client.h"
#include "client/left_out_report.h"
#include "qz_device_sim/simulated_device.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using qz_device_sim::DeviceConfig;
using qz_device_sim::SimulatedDevice;
using qz_sdk_client::client::Client;
using qz_sdk_client::discovery::DaemonStarter;
using qz_sdk_client::discovery::EventStream;
using qz_sdk_client::discovery::ResolvedService;
using qz_sdk_client::discovery::ServiceAddress;
using qz_sdk_client::discovery::ServiceDaemon;
using qz_sdk_client::discovery::ServiceEvent;
using qz_sdk_client::discovery::ServiceEventKind;
using qz_sdk_client::error::Error;

// What a scripted facility saw; outlives the facility, which the scan releases.
struct DaemonLog {
    // Set by browse, so a test can check which service type the scan asked for, even when the
    // browse fails.
    std::string browsed_type;
    // Stamped by browse and by shutdown; their difference is how long the scan kept listening,
    // compared with the duration it was asked for.
    std::chrono::steady_clock::time_point browsed_at, shut_down_at;
};

// A browsing facility whose events are scripted: they are all queued when the browse starts.
class ScriptedDaemon final : public ServiceDaemon {
public:
    // With no log given, the record goes into own_log_, so log_ is never null; a test that reads
    // the record after the scan has released the daemon passes its own DaemonLog.
    ScriptedDaemon(std::vector<ServiceEvent> script, bool browse_fails, DaemonLog* log = nullptr)
        : script_(std::move(script)), browse_fails_(browse_fails), log_(log ? log : &own_log_) {}

    // Records the call before anything else, so a failed browse is logged too. A failed browse
    // returns null; otherwise SearchStarted and then every scripted event go onto the one stream
    // in order, and a reader finds them all queued at once.
    std::shared_ptr<EventStream> browse(std::string_view type) override {
        log_->browsed_type = std::string(type);
        log_->browsed_at = std::chrono::steady_clock::now();
        if (browse_fails_)
            return nullptr;
        stream_->push({ServiceEventKind::SearchStarted, {}, {}});
        for (auto& event : script_)
            stream_->push(event);
        return stream_;
    }
    // SearchStopped goes behind whatever is still queued before the stream closes, so events
    // queued before the shutdown still reach the reader ahead of the stop.
    void shutdown() override {
        log_->shut_down_at = std::chrono::steady_clock::now();
        stream_->push({ServiceEventKind::SearchStopped, {}, {}});
        stream_->close();
    }
    std::string backend_name() const override { return "scripted"; }

private:
    std::vector<ServiceEvent> script_;
    bool browse_fails_;
    DaemonLog own_log_;
    // Either the caller's log or own_log_, chosen in the constructor.
    DaemonLog* log_;
    // Made with the daemon, so shutdown can push and close it even when browse never ran or
    // failed.
    std::shared_ptr<EventStream> stream_ = std::make_shared<EventStream>();
};

ServiceAddress v4(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return ServiceAddress::v4(address);
}

// IPv6 loopback on interface 1, which prints as [::1%1]; the connection test expects that form.
ServiceAddress loopback_v6() {
    return ServiceAddress::v6(in6addr_loopback, 1);
}

// Every resolution has the instance name device on host device.local, so tests tell resolutions
// apart only by port and addresses. An empty address list gives a resolution that nothing can
// connect to.
ServiceEvent resolved(std::uint16_t port, std::vector<ServiceAddress> addresses) {
    ServiceEvent event{ServiceEventKind::ServiceResolved, "device", {}};
    event.service = ResolvedService{"device", "device.local", std::move(addresses), port};
    return event;
}

// Starts a simulated device and returns it listening; tests read its port from port(). The
// defaults give a protocol-2 device that answers. never_answer and trickle turn on the faults used
// by the silent and time-out tests.
std::unique_ptr<SimulatedDevice> start_device(std::uint64_t ean, std::uint64_t serial,
                                              std::uint16_t protocol_version = 2,
                                              bool never_answer = false,
                                              std::chrono::milliseconds trickle = 0ms) {
    DeviceConfig config;
    config.ean = ean;
    config.serial_number = serial;
    config.protocol_version = protocol_version;
    config.faults.never_answer = never_answer;
    config.faults.trickle = trickle;
    auto device = std::make_unique<SimulatedDevice>(config);
    device->start();
    return device;
}

// For faults the short form does not take, such as close_after_requests.
std::unique_ptr<SimulatedDevice> start_device(DeviceConfig config) {
    auto device = std::make_unique<SimulatedDevice>(std::move(config));
    device->start();
    return device;
}

// Sets QZ_API_VERBOSE for one scope (the left-out report).
class VerboseReport {
public:
    // Overwrites any value already set. The destructor unsets the variable, so the verbose report
    // does not carry over into later tests; copies are deleted so that only one object unsets it.
    VerboseReport() { setenv(qz_sdk_client::client::verbose_environment_variable, "1", 1); }
    ~VerboseReport() { unsetenv(qz_sdk_client::client::verbose_environment_variable); }
    VerboseReport(const VerboseReport&) = delete;
    VerboseReport& operator=(const VerboseReport&) = delete;
};

// output is everything the scan wrote to stdout, where one line appears for each device it could
// not use.
struct ScanRun {
    qz_sdk_client::error::Result<std::vector<qz_sdk_client::device::Device>> result;
    std::string output;
};

// The starter copies the script, so each daemon it builds gets its own events, but it holds the
// log by reference, so the log must outlive the scan. Stdout is captured only around scan, so the
// output of device setup stays out of output.
ScanRun run_scan(DaemonLog& log, const std::vector<ServiceEvent>& script,
                 std::chrono::nanoseconds duration = 0ns,
                 std::chrono::nanoseconds io_timeout = Client::kDefaultTimeout) {
    DaemonStarter start = [&log, script] {
        return std::make_unique<ScriptedDaemon>(script, false, &log);
    };
    testing::internal::CaptureStdout();
    auto result = qz_sdk_client::discovery::scan(start, duration, io_timeout);
    return {std::move(result), testing::internal::GetCapturedStdout()};
}

// There are exactly two error paths: a starter that returns no daemon, and a browse that returns
// no stream. A browse that finds nothing still succeeds, with an empty list and nothing printed,
// and the log shows the service type the scan asked for.
TEST(Scan, FailsOnlyWhenTheFacilityCannotStartOrBrowse) {
    auto no_daemon =
        qz_sdk_client::discovery::scan([] { return std::unique_ptr<ServiceDaemon>(); }, 0ns, 1s);
    ASSERT_FALSE(no_daemon);
    EXPECT_EQ(no_daemon.error(),
              Error(Error::Kind::DeviceDiscoveryError, "Failed to create MDNS Service Daemon"));

    auto no_browse = qz_sdk_client::discovery::scan(
        [] { return std::make_unique<ScriptedDaemon>(std::vector<ServiceEvent>{}, true); }, 0ns,
        1s);
    ASSERT_FALSE(no_browse);
    EXPECT_EQ(no_browse.error(),
              Error(Error::Kind::DeviceDiscoveryError, "Failed to browse for service"));

    DaemonLog daemon;
    auto nothing = run_scan(daemon, {});
    ASSERT_TRUE(nothing.result);
    EXPECT_TRUE(nothing.result.value().empty());
    EXPECT_EQ(nothing.output, "");
    EXPECT_EQ(daemon.browsed_type, "_wd-command-api._tcp.local.");
}

// Runs twice, with 0 ms and with 300 ms. Both runs list the one queued device, and the gap between
// browse and shutdown must be at least the duration, so the scan does not stop early.
TEST(Scan, ListensForTheWholeDurationAndStillHandlesWhatWasQueued) {
    auto device = start_device(0x5, 1);
    for (const auto duration : {0ms, 300ms}) {
        DaemonLog daemon;
        auto run = run_scan(daemon, {resolved(device->port(), {v4("127.0.0.1")})}, duration);
        ASSERT_TRUE(run.result);
        EXPECT_EQ(run.result.value().size(), 1u) << "events queued before the shutdown are handled";
        EXPECT_GE(daemon.shut_down_at - daemon.browsed_at, duration);
    }
}

TEST(Scan, ConnectsEachResolvedServiceThroughItsFirstAcceptingAddress) {
    auto device = start_device(0x5, 7);
    DaemonLog daemon;
    // 127.0.0.2 is loopback too, but nothing listens there: the connection is refused.
    auto run = run_scan(daemon, {resolved(device->port(), {v4("127.0.0.2"), v4("127.0.0.1")}),
                                 resolved(device->port(), {loopback_v6(), v4("127.0.0.1")})});
    ASSERT_TRUE(run.result);
    const auto& devices = run.result.value();
    ASSERT_EQ(devices.size(), 2u) << "one record per resolution, duplicates kept";
    EXPECT_EQ(devices[0].address().to_string(), "127.0.0.1:" + std::to_string(device->port()));
    EXPECT_EQ(devices[0].get_serial_number(), 7u);
    if (device->has_ipv6()) {
        EXPECT_EQ(devices[1].address().to_string(), "[::1%1]:" + std::to_string(device->port()));
    }
    // Both records reach the same device port, yet each holds its own connection object.
    EXPECT_NE(devices[0].connection(), devices[1].connection())
        << "each record has its own connection";
    EXPECT_EQ(run.output, "");
}

TEST(Scan, DevicesLeftOutAreReportedAndTheScanStillSucceeds) {
    auto newer = start_device(0x1, 1, 3);
    auto silent = start_device(0x2, 2, 2, true);
    auto good = start_device(0x3, 3);
    DaemonLog daemon;
    auto run = run_scan(daemon, {resolved(newer->port(), {v4("127.0.0.1")}), resolved(4, {}),
                                 resolved(silent->port(), {v4("127.0.0.1")}),
                                 resolved(good->port(), {v4("127.0.0.1")}),
                                 resolved(good->port(), {v4("127.0.0.2")})});
    ASSERT_TRUE(run.result);
    ASSERT_EQ(run.result.value().size(), 1u);
    EXPECT_EQ(run.result.value()[0].get_ean(), 0x3u);
    // The lines come in the script's order, and the listed device prints nothing.
    EXPECT_EQ(run.output,
              "Encountered a device with newer (incompatible) firmware\n"
              "Failed to connect to device NetworkError\n"
              "Failed to connect to device TcpStreamReadError(\"Failed to read packet header\")\n"
              "Failed to connect to device NetworkError\n");
}

TEST(Scan, TricklingDeviceIsGivenUpWithinOneTimeoutAndTheNextIsStillListed) {
    // Every byte arrives well within the time-out of one read, but the header as a whole does
    // not: a wait per read would let this device hold the scan's worker for seconds and then
    // list it.
    auto trickling = start_device(0x1, 1, 2, false, 150ms);
    auto good = start_device(0x2, 2);
    DaemonLog daemon;
    const auto started = std::chrono::steady_clock::now();
    // Duration 0 and an I/O time-out of 300 ms: the trickling device is dropped with a header read
    // error, and the good device resolved after it is still listed.
    auto run = run_scan(
        daemon,
        {resolved(trickling->port(), {v4("127.0.0.1")}), resolved(good->port(), {v4("127.0.0.1")})},
        0ns, 300ms);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(run.result);
    ASSERT_EQ(run.result.value().size(), 1u);
    EXPECT_EQ(run.result.value()[0].get_ean(), 0x2u);
    EXPECT_EQ(run.output,
              "Failed to connect to device TcpStreamReadError(\"Failed to read packet header\")\n");
    EXPECT_LT(took, 300ms + 2s) << "generous: the bound is one time-out";
}

// Hosts that accept and never answer are connected side by side and given up at the scan's end,
// not one after the other at a client time-out each (20 of them took 27 s). The bound asserted
// is generous, there only to catch the scan waiting on them in turn.
TEST(Scan, SilentHostsDoNotStretchTheScan) {
    auto silent = start_device(0x1, 1, 2, true);
    auto good = start_device(0x2, 2);
    std::vector<ServiceEvent> script;
    // Twenty resolutions of the same silent port come before the one good device, and each of them
    // gets its own failure line.
    for (int i = 0; i < 20; ++i)
        script.push_back(resolved(silent->port(), {v4("127.0.0.1")}));
    script.push_back(resolved(good->port(), {v4("127.0.0.1")}));
    DaemonLog daemon;
    const auto started = std::chrono::steady_clock::now();
    auto run = run_scan(daemon, script, 300ms);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(run.result);
    ASSERT_EQ(run.result.value().size(), 1u);
    EXPECT_EQ(run.result.value()[0].get_ean(), 0x2u);
    std::string expected;
    for (int i = 0; i < 20; ++i)
        expected +=
            "Failed to connect to device TcpStreamReadError(\"Failed to read packet header\")\n";
    EXPECT_EQ(run.output, expected);
    EXPECT_LT(took, 300ms + 5s) << "one after the other they would take 20 client time-outs";
}

// A device is listed only while it is there to answer: one that closes its connection after its
// handshake (a device going down to reboot, whose service is still announced) is left out with
// the reason, never listed as a device whose every query fails.
TEST(Scan, DeviceThatWentAwayAfterItsHandshakeIsLeftOutWithTheReason) {
    DeviceConfig leaving;
    leaving.ean = 0x1;
    // The device answers exactly three requests and then closes, so it passes the handshake but
    // would answer nothing afterwards.
    leaving.faults.close_after_requests = 3;  // GET_VERSION, GET_EAN, GET_SERIAL_NUMBER
    auto gone = start_device(leaving);
    auto good = start_device(0x2, 2);
    DaemonLog daemon;
    // The verbose report goes to stderr, which is captured apart from the stdout that run_scan
    // captures, so the failure line and the reason can be checked separately.
    const VerboseReport verbose;
    testing::internal::CaptureStderr();
    auto run = run_scan(
        daemon,
        {resolved(gone->port(), {v4("127.0.0.1")}), resolved(good->port(), {v4("127.0.0.1")})},
        300ms);
    const std::string report = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(run.result);
    ASSERT_EQ(run.result.value().size(), 1u);
    EXPECT_EQ(run.result.value()[0].get_ean(), 0x2u);
    EXPECT_THAT(run.output, testing::HasSubstr("Failed to connect to device TcpStreamReadError"));
    // The report line gives the instance name in quotes, its address with its port, and the
    // reason.
    EXPECT_THAT(report, testing::HasSubstr("qz_api: left out \"device\" (127.0.0.1:" +
                                           std::to_string(gone->port()) + "): it went away"));
}

// The left-out report shows what a network sent (a service's name) only as printable text.
TEST(Scan, LeftOutReportCannotSteerTheTerminal) {
    struct Case {
        std::string text, printed;
    };
    // Valid printable UTF-8 passes unchanged. Control bytes, DEL, a control character encoded in
    // UTF-8, and malformed or cut-off sequences come out as lower-case \x escapes, one per byte.
    const Case cases[] = {
        {"bench 7 \xE2\x82\xAC \xC3\xA4", "bench 7 \xE2\x82\xAC \xC3\xA4"},
        {"a\x1B]0;title\x07"
         "b\x1B[2Jc",
         R"(a\x1b]0;title\x07b\x1b[2Jc)"},
        {"del\x7F nl\n tab\t", R"(del\x7f nl\x0a tab\x09)"},
        {"csi\xC2\x9B"
         "1m",
         "csi\\xc2\\x9b1m"},
        {"bad\xFF\xC0\x80 cut\xE2\x82", R"(bad\xff\xc0\x80 cut\xe2\x82)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qz_sdk_client::client::printable(c.text), c.printed) << c.printed;

    DaemonLog daemon;
    ServiceEvent event = resolved(4, {});
    // The report escapes the name the same way. With no address, the parentheses are empty and the
    // reason is that no address accepted a connection.
    event.service.instance_name = "a\x1B[2Jb";
    const VerboseReport verbose;
    testing::internal::CaptureStderr();
    auto run = run_scan(daemon, {event});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "qz_api: left out \"a\\x1b[2Jb\" (): no address accepts a connection\n");
}

TEST(Scan, ClientScanSortsByEanThenSerialNumberKeepingConnectionOrder) {
    // Connected in the order 5/1, 3/2, 3/1, 3/1 again.
    auto a = start_device(0x5, 1);
    auto b = start_device(0x3, 2);
    auto c = start_device(0x3, 1);
    DaemonLog daemon;
    auto run = run_scan(
        daemon, {resolved(a->port(), {v4("127.0.0.1")}), resolved(b->port(), {v4("127.0.0.1")}),
                 resolved(c->port(), {v4("127.0.0.1")}), resolved(c->port(), {v4("127.0.0.1")})});
    ASSERT_TRUE(run.result);
    auto devices = std::move(run.result).value();
    // Index 2 is the first of the two 3/1 records. After sorting to 3/1, 3/1, 3/2, 5/1 it has to
    // be at index 0, so equal keys keep the order they were connected in.
    const auto third_connection = devices[2].connection();
    qz_sdk_client::client::sort_devices(devices);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> order;
    for (const auto& device : devices)
        order.emplace_back(device.get_ean(), device.get_serial_number());
    EXPECT_THAT(order, testing::ElementsAre(std::pair{0x3u, 1u}, std::pair{0x3u, 1u},
                                            std::pair{0x3u, 2u}, std::pair{0x5u, 1u}));
    EXPECT_EQ(devices[0].connection(), third_connection)
        << "equal records keep their connection order";
}

}  // namespace
