// qzctl finding devices the real way: simulated devices announced by DNS-SD on the discovery
// lab's private multicast network (root only; skips otherwise), and updating devices that restart
// after their update, found again with and without a system mDNS daemon.
#include "lab_fixture.h"
#include "qzctl_runner.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>
#include <tuple>

namespace qzctl_test {
namespace {

// Adds nothing to the lab fixture; it only names the suite.
class QzctlLab : public discovery_lab::LabTest {};

// Two devices in one simulator process on one link, found by browsing. A nickname written by
// serial number is then read back in a separate run.
TEST_F(QzctlLab, ListsAnnouncedDevicesAndActsOnOneOfThem) {
    const discovery_lab::DeviceLink link = add_device_checked();
    start_devices(link,
                  R"({"devices": [{"ean": "7331453000017", "serial_number": 11, "name": "Bench A"},
                                  {"ean": "7331453000017", "serial_number": 12, "name": "Bench B"}]})",
                  "any", "qzctl-lab");

    RunOptions browse;
    browse.browse = true;
    const ProgramRun list = run_qzctl({"list", "--json", "--timeout", "1500"}, browse);
    ASSERT_EQ(list.exit_code, 0) << list.err;
    const auto devices = nlohmann::json::parse(list.out);
    std::set<std::string> serials;
    for (const auto& device : devices) {
        // Serial numbers come back as seven-digit strings.
        serials.insert(device["serial_number"].get<std::string>());
        EXPECT_TRUE(device["errors"].empty()) << device.dump();
    }
    // Comparing sets ignores the order in which discovery listed the devices.
    EXPECT_EQ(serials, (std::set<std::string>{"0000011", "0000012"}));

    const ProgramRun nickname =
        run_qzctl({"nickname", "--serial", "12", "--timeout", "1500", "found by scan"}, browse);
    EXPECT_EQ(nickname.exit_code, 0) << nickname.err;
    const ProgramRun info =
        run_qzctl({"info", "--serial", "12", "--timeout", "1500", "--json"}, browse);
    ASSERT_EQ(info.exit_code, 0) << info.err;
    const auto shown = nlohmann::json::parse(info.out);
    EXPECT_EQ(shown["name"], "Bench B");
    EXPECT_EQ(shown["nickname"], "found by scan");
}

// (system daemon, reboot silence in ms)
using RestartParam = std::tuple<bool, int>;

class QzctlRestartLab : public discovery_lab::LabTest,
                        public testing::WithParamInterface<RestartParam> {};

// Builds the instance name from the parameters; for example, (true, 300) becomes
// "WithSystemDaemonReboot300ms".
std::string restart_label(const testing::TestParamInfo<RestartParam>& info) {
    return std::string(std::get<0>(info.param) ? "WithSystemDaemon" : "WithoutSystemDaemon") +
           "Reboot" + std::to_string(std::get<1>(info.param)) + "ms";
}

// The devices named by serial number in a --json update report.
std::map<std::string, nlohmann::json> by_serial(const std::string& out) {
    std::map<std::string, nlohmann::json> devices;
    // Parsing without exceptions gives an empty map on bad output, so the size assertions report
    // the output instead of aborting.
    const auto report = nlohmann::json::parse(out, nullptr, false);
    if (report.is_discarded())
        return devices;
    // Accepts either a list's array or an update report's object that holds a devices array.
    const auto& list = report.is_array() ? report : report["devices"];
    for (const auto& device : list)
        devices[device["serial_number"].get<std::string>()] = device;
    return devices;
}

// Every outcome on purpose, through real scans: verified, failed at finalize, did not come back,
// came back with another version; and an immediate list afterwards shows the restarted devices.
TEST_P(QzctlRestartLab, UpdateFollowsEachDeviceThroughItsRestart) {
    using namespace std::chrono_literals;
    // daemon decides whether a system mDNS daemon runs; silence_ms is passed to the simulator as
    // --reboot-after-update.
    const auto [daemon, silence_ms] = GetParam();
    const discovery_lab::DeviceLink link = add_device_checked();
    if (daemon) {
        std::string error;
        ASSERT_TRUE(lab_->start_system_daemon(error)) << error;
    }
    const std::string config = "/run/qzctl-restart-" + link.netns + ".json";
    // Device 32 is configured with finalize_status 3, which the fleet update is expected to report
    // as a failure at the finalize step.
    std::ofstream(config) << R"({"devices": [{"ean": "7331453000017", "serial_number": 31},
                                             {"ean": "7331453000017", "serial_number": 32,
                                              "finalize_status": 3},
                                             {"ean": "7331453000017", "serial_number": 33}]})";
    discovery_lab::Process& sim = lab_->spawn(
        link.netns, {discovery_lab::NetworkLab::program_folder() + "/qz_device_sim", "--config",
                     config, "--listen", "any", "--announce", "restarting", "--announce-via",
                     "embedded", "--reboot-after-update", std::to_string(silence_ms)});
    // Updates only start once the simulator has printed "ready".
    ASSERT_TRUE(lab_->wait_for_output(sim, "ready", 30s));
    let_first_announcement_pass();
    // Writes an image of "QZFW", the version and a newline, padded with 9000 bytes. The version in
    // the file is the version_after reported later: image("9.9.9") yields "9.9.9".
    const auto image = [](const std::string& version) {
        std::string path = "/run/qzctl-restart-" + version + ".bin";
        std::ofstream(path, std::ios::binary) << "QZFW" << version << "\n"
                                              << std::string(9000, 'x');
        return path;
    };
    const std::string good = image("2.0.0");
    const std::string other = image("9.9.9");
    RunOptions browse;
    browse.browse = true;
    browse.limit = 60s;
    // Half the reboot silence, for example 150 ms for 300, is shorter than the device stays away,
    // so an update with this restart timeout ends as did_not_come_back.
    const std::string wait_ms = std::to_string(silence_ms / 2);

    const ProgramRun fleet = run_qzctl(
        {"--timeout", "1500", "update", good, "--all", "--json", "--expect-version", "2.0.0"},
        browse);
    // One failed device among verified ones makes the whole fleet run exit with 11.
    EXPECT_EQ(fleet.exit_code, 11) << fleet.err;
    auto outcomes = by_serial(fleet.out);
    ASSERT_EQ(outcomes.size(), 3u) << fleet.out << fleet.err;
    EXPECT_EQ(outcomes["0000031"]["outcome"], "verified") << fleet.out;
    EXPECT_EQ(outcomes["0000031"]["version_after"], "2.0.0");
    EXPECT_EQ(outcomes["0000032"]["outcome"], "failed");
    EXPECT_EQ(outcomes["0000032"]["failed_step"], "finalize");
    EXPECT_EQ(outcomes["0000033"]["outcome"], "verified") << fleet.out;
    // A restart cannot take less than the silence: for 3000 ms, restart_seconds must be at least
    // 3.0.
    EXPECT_GE(outcomes["0000033"]["restart_seconds"].get<double>(), silence_ms / 1000.0);

    // A list run straight after the update already finds all three restarted devices; device 32
    // keeps 1.0.0 because its finalize failed.
    const ProgramRun list = run_qzctl({"--timeout", "1500", "list", "--json"}, browse);
    ASSERT_EQ(list.exit_code, 0) << list.err;
    auto listed = by_serial(list.out);
    ASSERT_EQ(listed.size(), 3u) << list.out << list.err;
    EXPECT_EQ(listed["0000031"]["firmware_version"], "2.0.0");
    EXPECT_EQ(listed["0000032"]["firmware_version"], "1.0.0");
    EXPECT_EQ(listed["0000033"]["firmware_version"], "2.0.0");

    // The next update starts only after the simulator reports that device 0 has rebooted.
    ASSERT_TRUE(lab_->wait_for_output(sim, "rebooted device=0", 20s));
    const ProgramRun gone = run_qzctl({"--timeout", "1500", "update", good, "--serial", "31",
                                       "--json", "--restart-timeout", wait_ms},
                                      browse);
    // Exit code 4 goes with the did_not_come_back outcome.
    EXPECT_EQ(gone.exit_code, 4) << gone.err;
    EXPECT_EQ(by_serial(gone.out)["0000031"]["outcome"], "did_not_come_back") << gone.out;

    // Waits again for the reboot that followed the timed-out update, and for the announcement to
    // pass, before updating with the other image.
    ASSERT_TRUE(lab_->wait_for_output(sim, "rebooted device=0", 20s));
    let_first_announcement_pass();
    const ProgramRun changed = run_qzctl({"--timeout", "1500", "update", other, "--serial", "31",
                                          "--json", "--expect-version", "2.0.0"},
                                         browse);
    // The device returns with 9.9.9 where 2.0.0 was expected, giving exit code 5 and the
    // other_version outcome.
    EXPECT_EQ(changed.exit_code, 5) << changed.err;
    const auto back = by_serial(changed.out)["0000031"];
    EXPECT_EQ(back["outcome"], "other_version") << changed.out;
    EXPECT_EQ(back["version_after"], "9.9.9");
}

// Four instances: with and without a system daemon, each with 300 ms and 3000 ms of reboot
// silence.
INSTANTIATE_TEST_SUITE_P(BothBackends, QzctlRestartLab,
                         testing::Combine(testing::Bool(), testing::Values(300, 3000)),
                         restart_label);

}  // namespace
}  // namespace qzctl_test
