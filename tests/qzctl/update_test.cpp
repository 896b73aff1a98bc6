// Firmware updates through qzctl: one device, a fleet with failures, the output forms, and what
// each device ended as after its restart. The devices restart after every update, as real ones do.
#include "protocol_base/command.h"
#include "qzctl_runner.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

namespace qzctl_test {
namespace {

using namespace qz_protocol;

using nlohmann::json;
using qz_device_sim::DeviceConfig;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A firmware image the simulated devices understand: it names the version they report afterwards.
std::string image(const std::string& version, std::size_t size) {
    // If size is smaller than the header, the header is returned whole; otherwise filler bytes
    // follow, fixed by their position, up to exactly size bytes.
    std::string bytes = "QZFW" + version + "\n";
    for (std::size_t i = bytes.size(); i < size; ++i)
        bytes.push_back(static_cast<char>(i * 7));
    return bytes;
}

class UpdateTest : public QzctlTest {
protected:
    void SetUp() override {
        char path[] = "/tmp/qzctl-firmware-XXXXXX";
        // mkstemp creates a uniquely named file. It is closed at once and then rewritten through
        // ofstream with a 10000-byte image naming 2.1.0.
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ::close(fd);
        firmware_path_ = path;
        std::ofstream(firmware_path_, std::ios::binary) << image("2.1.0", 10000);
    }
    void TearDown() override {
        // The devices stop first; the file is then removed, and a missing file is ignored.
        QzctlTest::TearDown();
        std::error_code ignored;
        std::filesystem::remove(firmware_path_, ignored);
    }

    // A device that restarts after each update, silent for 300 ms.
    qz_device_sim::SimulatedDevice& add_rebooting(DeviceConfig config) {
        // Reboot{true} keeps the default 300 ms silence.
        return add(std::move(config), Reboot{true});
    }

    std::string firmware_path_;
};

TEST_F(UpdateTest, OneDeviceWithPlainProgressLinesWhenNotOnATerminal) {
    DeviceConfig config = device_with_serial(42);
    // 10000 bytes in chunks of 4000 give progress at 4000, 8000 and 10000, so 40%, 80% and 100%.
    // With the start, finalize, wait and outcome lines that makes the seven expected lines.
    config.chunk_size = 4000;
    add_rebooting(config);
    const ProgramRun run = qzctl({"update", firmware_path_, "--serial", "42"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(sim(0).state().firmware_version, "2.1.0");

    const auto lines = lines_of(run.out);
    const std::vector<std::string> expected{
        "[0] serial 0000042: starting, 10000 bytes",
        "[0] serial 0000042: 40% (4000/10000 bytes)",
        "[0] serial 0000042: 80% (8000/10000 bytes)",
        "[0] serial 0000042: 100% (10000/10000 bytes)",
        "[0] serial 0000042: finalizing",
        "[0] serial 0000042: waiting for the device to restart",
        "[0] serial 0000042: updated and verified, runs 2.1.0 (was 1.0.0)",
    };
    // The + 1 is the closing summary line, checked separately as the last line.
    ASSERT_GE(lines.size(), expected.size() + 1) << run.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7), expected);
    EXPECT_TRUE(lines.back().starts_with("Updated 1 of 1 device in ")) << lines.back();
    EXPECT_FALSE(contains(run.out, "\x1b")) << "no terminal controls in a pipe";
    EXPECT_FALSE(contains(run.out, "\r"));
}

TEST_F(UpdateTest, FleetUpdatesAtMostJobsAtOnceAndReportsEachFailureWithoutStoppingTheRest) {
    constexpr int kDevices = 8;
    for (int serial = 1; serial <= kDevices; ++serial) {
        // Every device sends 10 chunks of 1000 bytes, each answered 5 ms late, so one transfer
        // takes at least 50 ms.
        DeviceConfig config = device_with_serial(serial);
        config.chunk_size = 1000;
        // Slow enough chunks that the transfers overlap.
        config.faults.answer_delay = std::chrono::milliseconds(5);
        config.faults.delay_command = QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_SEND_CHUNK_REQUEST;
        if (serial == 3)
            config.finalize_status = 3;  // the device rejects the image
        // Index 2 (serial 3) fails at finalize and index 5 (serial 6) loses its connection
        // mid-transfer; the other six must be updated.
        if (serial == 6)
            config.faults.close_after_requests = 6;  // version, 3 of the handshake, start, chunk
        add_rebooting(config);
    }
    const ProgramRun run = qzctl({"update", firmware_path_, "--all", "--jobs", "4"});
    EXPECT_EQ(run.exit_code, 11) << "the first failure in list order decides\n" << run.err;

    // Index i holds serial i + 1.
    for (int i = 0; i < kDevices; ++i) {
        const bool fails = i == 2 || i == 5;
        EXPECT_EQ(sim(i).state().firmware_version, fails ? "1.0.0" : "2.1.0") << "device " << i;
    }
    EXPECT_TRUE(
        contains(run.err,
                 "qzctl: update of [2] serial 0000003: unknown firmware update error "
                 "(QZ_STATUS_OPERATION_FAILED (11): the device tried the operation and failed)"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "qzctl: update of [5] serial 0000006: QZ_STATUS_SOCKET_"))
        << run.err;
    EXPECT_TRUE(contains(run.out, "Updated 6 of 8 devices, 2 failed in ")) << run.out;
    EXPECT_TRUE(
        contains(run.out, "  [0] serial 0000001  updated and verified, runs 2.1.0 (was 1.0.0) ("))
        << run.out;

    // Between its "starting" and its outcome a device is in flight; never more than 4 at once.
    std::set<std::string> in_flight;
    std::size_t most = 0;
    // Lines are keyed by their "[i] serial ..." prefix. A "starting" line adds the device; the
    // wait line or a failure prefix removes it. most is the peak count of devices between the two.
    for (const auto& line : lines_of(run.out)) {
        const auto colon = line.find(": ");
        if (!line.starts_with("[") || colon == std::string::npos)
            continue;
        const std::string device = line.substr(0, colon);
        const std::string event = line.substr(colon + 2);
        if (event.starts_with("starting"))
            in_flight.insert(device);
        if (event.starts_with("waiting for the device") || event.starts_with("unknown") ||
            event.starts_with("QZ_STATUS")) {
            in_flight.erase(device);
        }
        most = std::max(most, in_flight.size());
    }
    EXPECT_LE(most, 4u);
    // A peak of at least 2 shows that transfers really ran in parallel.
    EXPECT_GE(most, 2u) << "the devices were updated one after the other";
}

TEST_F(UpdateTest, JsonResultsAndFirmwareFromStandardInput) {
    add_rebooting(device_with_serial(1));
    add_rebooting(device_with_serial(2));
    // The "-" path makes qzctl read the 5000-byte image of 3.0.0 from standard input.
    const ProgramRun run =
        qzctl({"update", "-", "--all", "--json"}, with_input(image("3.0.0", 5000)));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json result = json::parse(run.out);
    EXPECT_EQ(result["updated"], 2);
    EXPECT_EQ(result["failed"], 0);
    ASSERT_EQ(result["devices"].size(), 2u);
    const auto& first = result["devices"][0];
    EXPECT_EQ(first["serial_number"], "0000001");
    EXPECT_EQ(first["ok"], true);
    EXPECT_EQ(first["status_name"], "QZ_STATUS_SUCCESS");
    EXPECT_EQ(first["result"], 0);
    EXPECT_EQ(first["result_text"], "success");
    EXPECT_EQ(first["total_bytes"], 5000);
    EXPECT_EQ(first["transferred_bytes"], 5000);
    EXPECT_EQ(first["outcome"], "verified");
    EXPECT_EQ(first["version_before"], "1.0.0");
    EXPECT_EQ(first["version_after"], "3.0.0");
    EXPECT_EQ(sim(0).state().firmware_version, "3.0.0");
    EXPECT_EQ(sim(1).state().firmware_version, "3.0.0");
}

TEST_F(UpdateTest, AllUpdatesADeviceListedTwiceOnlyOnce) {
    add_rebooting(device_with_serial(1));
    add_rebooting(device_with_serial(2));
    // The first device reached through two addresses, as a scan lists it when it answers on both.
    const std::string twice = addresses() + ",127.0.0.1:" + std::to_string(sim(0).port());
    ASSERT_EQ(lines_of(qzctl({"list"}, with_devices(twice)).out).size(), 4u)
        << "header and three rows";

    const ProgramRun run = qzctl({"update", firmware_path_, "--all"}, with_devices(twice));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "device 1 is device 0 listed again")) << run.err;
    EXPECT_TRUE(contains(run.out, "Updated 2 of 2 devices")) << run.out;
    // One START request over all of device 0's instances shows it was updated only once despite
    // being listed twice.
    EXPECT_EQ(update_starts(0), 1u);
    EXPECT_EQ(sim(1).state().firmware_version, "2.1.0");
}

TEST_F(UpdateTest, MissingFileFailsBeforeAnyDeviceIsTouched) {
    // This device has no reboot, which is not needed since no update may reach it.
    add(device_with_serial(1));
    const ProgramRun run = qzctl({"update", firmware_path_ + ".missing", "--index", "0"});
    EXPECT_EQ(run.exit_code, 50);
    EXPECT_TRUE(
        contains(run.err, "QZ_STATUS_FILE_OPEN_ERROR (150): a firmware file cannot be opened"))
        << run.err;
    // No accepted connection shows that the file error came before any device was contacted.
    EXPECT_EQ(sim(0).connections_accepted(), 0u);
}

TEST_F(UpdateTest, ProgressBarsOnATerminal) {
    add_rebooting(device_with_serial(1));
    add_rebooting(device_with_serial(2));
    const ProgramRun run = qzctl({"update", firmware_path_, "--all"}, on_terminal());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // ESC [2A is the ANSI cursor-up-two-lines sequence used to redraw both bars.
    EXPECT_TRUE(contains(run.out, "\x1b[2A")) << "the two bars are redrawn in place";
    EXPECT_TRUE(contains(
        run.out, "[##############################] 100%  waiting for the device to restart"))
        << run.out;
    EXPECT_TRUE(contains(run.out,
                         "[##############################] 100%  updated and verified, runs 2.1.0"))
        << run.out;
    EXPECT_TRUE(contains(run.out, "Updated 2 of 2 devices in ")) << run.out;
}

// Each device ends as exactly one outcome, computed from what was asked and what the device
// answered after its restart; an immediate list afterwards shows it with its new firmware.
TEST_F(UpdateTest, EachDeviceEndsAsVerifiedNotBackOtherVersionOrFailed) {
    using std::chrono::milliseconds;
    // A version_after of nullptr expects JSON null; an outcome other than "verified" skips the
    // restart and list checks.
    struct Case {
        std::string name;
        std::string image;  // "" : empty image
        std::vector<std::string> options;
        std::function<void(DeviceConfig&)> device;
        std::optional<milliseconds> silence;  // nullopt: never back
        int exit_code;
        std::string outcome;
        json version_after;
        std::string text;  // found on standard error (or in the outcome text when it succeeds)
    };
    const auto plain = [](DeviceConfig&) {};
    // A nullopt silence means the device never returns. "never back" expects the timeout outcome,
    // while "no wait" succeeds without waiting for the restart.
    const std::vector<Case> cases = {
        {"changed version",
         "2.1.0",
         {},
         plain,
         milliseconds(300),
         0,
         "verified",
         "2.1.0",
         "updated and verified, runs 2.1.0 (was 1.0.0)"},
        {"expected version after 3 s",
         "2.1.0",
         {"--expect-version", "2.1.0"},
         plain,
         milliseconds(3000),
         0,
         "verified",
         "2.1.0",
         "updated and verified"},
        {"another version than expected",
         "9.9.9",
         {"--expect-version", "2.1.0"},
         plain,
         milliseconds(300),
         5,
         "other_version",
         "9.9.9",
         "came back with firmware 9.9.9, not the expected 2.1.0"},
        {"empty image, old version",
         "",
         {"--allow-empty"},
         plain,
         milliseconds(300),
         5,
         "other_version",
         "1.0.0",
         "came back still running 1.0.0, the version it ran before the update"},
        {"reinstall of the same version",
         "1.0.0",
         {"--expect-version", "1.0.0"},
         plain,
         milliseconds(300),
         0,
         "verified",
         "1.0.0",
         "updated and verified, runs 1.0.0"},
        {"version unreadable after",
         "2.1.0",
         {"--expect-version", "2.1.0"},
         [](DeviceConfig& config) {
             config.faults.error_response_to = QZ_PROTOCOL_COMMAND_GET_FIRMWARE_VERSION_REQUEST;
         },
         milliseconds(300),
         5,
         "other_version",
         nullptr,
         "came back, but its firmware version cannot be read (unknown)"},
        {"never back",
         "2.1.0",
         {"--restart-timeout", "1500"},
         plain,
         std::nullopt,
         4,
         "did_not_come_back",
         nullptr,
         "did not come back within 1."},
        {"failing finalize",
         "2.1.0",
         {},
         [](DeviceConfig& config) { config.finalize_status = 3; },
         milliseconds(300),
         11,
         "failed",
         nullptr,
         "; failed at finalize"},
        {"no wait",
         "2.1.0",
         {"--no-wait"},
         plain,
         std::nullopt,
         0,
         "sent",
         nullptr,
         "sent, not verified (--no-wait)"},
    };
    for (const Case& c : cases) {
        // This is UpdateTest::TearDown, so it also removes the firmware file; the ofstream below
        // recreates it. Each case thus starts with a single device in slot 0.
        TearDown();
        DeviceConfig config = device_with_serial(42);
        c.device(config);
        add(config, Reboot{true, c.silence});
        // An empty image leaves an empty file, which that case lets through with --allow-empty.
        std::ofstream(firmware_path_, std::ios::binary | std::ios::trunc)
            << (c.image.empty() ? std::string() : image(c.image, 6000));
        std::vector<std::string> args{"update", firmware_path_, "--serial", "42", "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramRun run = qzctl(args);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.name << "\n" << run.err;
        // Parsing without exceptions marks invalid text as discarded, so broken output fails this
        // case with its own message.
        const json result = json::parse(run.out, nullptr, false);
        ASSERT_FALSE(result.is_discarded()) << c.name << "\n" << run.out;
        const json device = result["devices"][0];
        EXPECT_EQ(device["outcome"], c.outcome) << c.name;
        EXPECT_EQ(device["ok"], c.exit_code == 0) << c.name;
        EXPECT_EQ(device["version_after"], c.version_after) << c.name;
        // On success the text is looked for in the JSON outcome_text; on failure it is looked for
        // on standard error.
        const std::string said =
            c.exit_code == 0 ? device["outcome_text"].get<std::string>() : run.err;
        EXPECT_TRUE(contains(said, c.text)) << c.name << "\n" << said;
        if (c.outcome != "verified")
            continue;
        // restart_seconds must cover at least the silence; for example, 3000 ms gives 3.0.
        EXPECT_GE(device["restart_seconds"].get<double>(), c.silence->count() / 1000.0) << c.name;
        // Back, and listed at once with what it runs now.
        const ProgramRun list = qzctl({"list", "--json"});
        ASSERT_EQ(list.exit_code, 0) << c.name;
        const json listed = json::parse(list.out);
        ASSERT_EQ(listed.size(), 1u) << c.name << "\n" << list.out;
        EXPECT_EQ(listed[0]["firmware_version"], c.version_after) << c.name;
    }
}

}  // namespace
}  // namespace qzctl_test
