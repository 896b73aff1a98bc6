// Firmware updates through qzctl: one device, a fleet with failures, the output forms.
#include "protocol_base/command.h"
#include "qzctl_runner.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <fstream>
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
    std::string bytes = "QZFW" + version + "\n";
    for (std::size_t i = bytes.size(); i < size; ++i)
        bytes.push_back(static_cast<char>(i * 7));
    return bytes;
}

class UpdateTest : public QzctlTest {
protected:
    void SetUp() override {
        char path[] = "/tmp/qzctl-firmware-XXXXXX";
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ::close(fd);
        firmware_path_ = path;
        std::ofstream(firmware_path_, std::ios::binary) << image("2.1.0", 10000);
    }
    void TearDown() override {
        QzctlTest::TearDown();
        std::error_code ignored;
        std::filesystem::remove(firmware_path_, ignored);
    }

    std::string firmware_path_;
};

TEST_F(UpdateTest, OneDeviceWithPlainProgressLinesWhenNotOnATerminal) {
    DeviceConfig config = device_with_serial(42);
    config.chunk_size = 4000;
    add(config);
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
        "[0] serial 0000042: success",
    };
    ASSERT_GE(lines.size(), expected.size() + 1) << run.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6), expected);
    EXPECT_TRUE(lines.back().starts_with("Updated 1 of 1 device in ")) << lines.back();
    EXPECT_FALSE(contains(run.out, "\x1b")) << "no terminal controls in a pipe";
    EXPECT_FALSE(contains(run.out, "\r"));
}

TEST_F(UpdateTest, FleetUpdatesAtMostJobsAtOnceAndReportsEachFailureWithoutStoppingTheRest) {
    constexpr int kDevices = 8;
    for (int serial = 1; serial <= kDevices; ++serial) {
        DeviceConfig config = device_with_serial(serial);
        config.chunk_size = 1000;
        // Slow enough chunks that the transfers overlap.
        config.faults.answer_delay = std::chrono::milliseconds(5);
        config.faults.delay_command = QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_SEND_CHUNK_REQUEST;
        if (serial == 3)
            config.finalize_status = 3;  // the device rejects the image
        if (serial == 6)
            config.faults.close_after_requests = 5;  // 3 of the handshake, start, one chunk
        add(config);
    }
    const ProgramRun run = qzctl({"update", firmware_path_, "--all", "--jobs", "4"});
    EXPECT_EQ(run.exit_code, 11) << "the first failure in list order decides\n" << run.err;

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
    EXPECT_TRUE(contains(run.out, "  [0] serial 0000001  success (")) << run.out;

    // Between its "starting" and its outcome a device is in flight; never more than 4 at once.
    std::set<std::string> in_flight;
    std::size_t most = 0;
    for (const auto& line : lines_of(run.out)) {
        const auto colon = line.find(": ");
        if (!line.starts_with("[") || colon == std::string::npos)
            continue;
        const std::string device = line.substr(0, colon);
        const std::string event = line.substr(colon + 2);
        if (event.starts_with("starting"))
            in_flight.insert(device);
        if (event.starts_with("success") || event.starts_with("unknown") ||
            event.starts_with("QZ_STATUS")) {
            in_flight.erase(device);
        }
        most = std::max(most, in_flight.size());
    }
    EXPECT_LE(most, 4u);
    EXPECT_GE(most, 2u) << "the devices were updated one after the other";
}

TEST_F(UpdateTest, JsonResultsAndFirmwareFromStandardInput) {
    add(device_with_serial(1));
    add(device_with_serial(2));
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
    EXPECT_EQ(sim(0).state().firmware_version, "3.0.0");
    EXPECT_EQ(sim(1).state().firmware_version, "3.0.0");
}

TEST_F(UpdateTest, AllUpdatesADeviceListedTwiceOnlyOnce) {
    add(device_with_serial(1));
    add(device_with_serial(2));
    // The first device reached through two addresses, as a scan lists it when it answers on both.
    const std::string twice = addresses() + ",127.0.0.1:" + std::to_string(sim(0).port());
    ASSERT_EQ(lines_of(qzctl({"list"}, with_devices(twice)).out).size(), 4u)
        << "header and three rows";

    const ProgramRun run = qzctl({"update", firmware_path_, "--all"}, with_devices(twice));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "device 1 is device 0 listed again")) << run.err;
    EXPECT_TRUE(contains(run.out, "Updated 2 of 2 devices")) << run.out;
    std::size_t starts = 0;
    for (const auto& request : sim(0).received()) {
        starts += request.command == QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_START_REQUEST ? 1 : 0;
    }
    EXPECT_EQ(starts, 1u);
    EXPECT_EQ(sim(1).state().firmware_version, "2.1.0");
}

TEST_F(UpdateTest, MissingFileFailsBeforeAnyDeviceIsTouched) {
    add(device_with_serial(1));
    const ProgramRun run = qzctl({"update", firmware_path_ + ".missing", "--index", "0"});
    EXPECT_EQ(run.exit_code, 50);
    EXPECT_TRUE(
        contains(run.err, "QZ_STATUS_FILE_OPEN_ERROR (150): a firmware file cannot be opened"))
        << run.err;
    EXPECT_EQ(sim(0).connections_accepted(), 0u);
}

TEST_F(UpdateTest, ProgressBarsOnATerminal) {
    add(device_with_serial(1));
    add(device_with_serial(2));
    const ProgramRun run = qzctl({"update", firmware_path_, "--all"}, on_terminal());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "\x1b[2A")) << "the two bars are redrawn in place";
    EXPECT_TRUE(contains(run.out, "[##############################] 100%  success")) << run.out;
    EXPECT_TRUE(contains(run.out, "Updated 2 of 2 devices in ")) << run.out;
}

}  // namespace
}  // namespace qzctl_test
