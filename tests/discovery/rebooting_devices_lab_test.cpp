// Several devices that reboot after an update, on one host of the lab's multicast network: in one
// simulator process and in two, announced by the embedded engine (scanned with and without a
// system daemon) and by a system daemon. Each is announced once, listed once, and listed again
// with its new firmware once it is back.
#include "backend_lab_fixture.h"
#include "client/client.h"

#include <gmock/gmock.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace discovery_lab {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> firmware_image(const std::string& version) {
    const std::string text = "QZFW" + version + "\nthe rest of the image";
    return {text.begin(), text.end()};
}

// One simulator process and what it printed, line by line.
struct Simulator {
    Process* process = nullptr;
    std::string name;
    int devices = 0;
    std::vector<std::string> lines;

    // How many lines begin with `prefix` (a line "not announced X" does not begin with
    // "announced X").
    int count(const std::string& prefix) const {
        int found = 0;
        for (const auto& line : lines)
            found += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return found;
    }
    std::string device_name(int index) const { return name + "-" + std::to_string(index); }
};

class RebootingDevices : public LabTest {
protected:
    // Starts `count` rebooting devices (serials from `first_serial`) in one simulator process in
    // `netns` and reads its output up to "ready".
    Simulator start_rebooting(const std::string& netns, const std::string& name, int count,
                              int first_serial, const std::string& via) {
        std::string devices = R"({"devices": [)";
        for (int i = 0; i < count; ++i) {
            devices += (i > 0 ? ", " : "") + std::string(R"({"ean": "7", "serial_number": )") +
                       std::to_string(first_serial + i) + "}";
        }
        devices += "]}";
        const std::string path = "/run/qz-sim-rebooting-" + name + ".json";
        std::ofstream(path) << devices;
        Simulator simulator;
        simulator.name = name;
        simulator.devices = count;
        simulator.process =
            &lab_->spawn(netns, {NetworkLab::program_folder() + "/qz_device_sim", "--config", path,
                                 "--listen", "any", "--announce", name, "--announce-via", via,
                                 "--reboot-after-update", "300"});
        read_until(
            simulator, [](const Simulator& s) { return s.count("ready") == 1; }, 30s);
        EXPECT_EQ(simulator.count("ready"), 1) << name << " did not come up";
        return simulator;
    }

    template <typename Done>
    void read_until(Simulator& simulator, Done done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done(simulator)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return;
            const auto line = lab_->read_line(*simulator.process, left);
            if (!line)
                return;
            simulator.lines.push_back(*line);
        }
    }

    // Every device of every simulator announced exactly once so far, and none refused.
    static void expect_each_announced_once(const std::vector<Simulator>& simulators,
                                           const std::string& via) {
        for (const auto& simulator : simulators) {
            EXPECT_EQ(simulator.count("not announced"), 0)
                << testing::PrintToString(simulator.lines);
            for (int i = 0; i < simulator.devices; ++i) {
                EXPECT_EQ(simulator.count("announced " + simulator.device_name(i) + " via " + via),
                          1)
                    << testing::PrintToString(simulator.lines);
            }
        }
    }

    // Lists every device once, updates each, waits for every reboot and lists them all again,
    // each once, with the new firmware.
    void update_and_find_again(std::vector<Simulator>& simulators, const std::string& via) {
        expect_each_announced_once(simulators, via);
        std::size_t total = 0;
        for (const auto& simulator : simulators)
            total += static_cast<std::size_t>(simulator.devices);

        Found before = scan(1000ms);
        ASSERT_EQ(before.devices.size(), total) << before.output;
        for (auto& device : before.devices) {
            ASSERT_TRUE(device.update_firmware_from_blob(firmware_image("2.0.0"), nullptr))
                << device.get_serial_number();
        }
        for (auto& simulator : simulators) {
            simulator.lines.clear();
            read_until(
                simulator,
                [](const Simulator& s) { return s.count("rebooted device=") == s.devices; }, 30s);
            for (int i = 0; i < simulator.devices; ++i) {
                EXPECT_EQ(
                    simulator.count("rebooted device=" + std::to_string(i) + " firmware=2.0.0"), 1)
                    << testing::PrintToString(simulator.lines);
            }
        }
        expect_each_announced_once(simulators, via);

        Found after = scan(1000ms);
        std::multiset<std::uint64_t> serials;
        for (auto& device : after.devices) {
            serials.insert(device.get_serial_number());
            auto version = device.get_firmware_version();
            EXPECT_EQ(version ? version.value() : "(no answer)", "2.0.0");
        }
        std::multiset<std::uint64_t> expected;
        for (const auto& device : before.devices)
            expected.insert(device.get_serial_number());
        EXPECT_EQ(serials, expected) << after.output;
    }
};

using RebootingDevicesLab = WithBackend<RebootingDevices>;

TEST_P(RebootingDevicesLab, EmbeddedEngineAnnouncesEachDeviceOfOneHostOnceAndAgainAfterItsReboot) {
    const DeviceLink link = add_device_checked();
    start_backend();
    std::vector<Simulator> simulators;
    simulators.push_back(start_rebooting(link.netns, "first", 3, 100, "embedded"));
    simulators.push_back(start_rebooting(link.netns, "second", 2, 200, "embedded"));
    let_first_announcement_pass();
    update_and_find_again(simulators, "embedded engine");
}

INSTANTIATE_TEST_SUITE_P(Backends, RebootingDevicesLab,
                         testing::Values(Backend::EmbeddedEngine, Backend::SystemDaemon),
                         backend_label);

TEST_F(RebootingDevices, SystemDaemonAnnouncesEachDeviceOfOneHostOnceAndAgainAfterItsReboot) {
    std::string error;
    ASSERT_TRUE(lab_->start_system_daemon(error)) << error;
    std::vector<Simulator> simulators;
    simulators.push_back(start_rebooting("", "first", 3, 100, "daemon"));
    simulators.push_back(start_rebooting("", "second", 2, 200, "daemon"));
    let_first_announcement_pass();
    update_and_find_again(simulators, "system daemon");
}

}  // namespace
}  // namespace discovery_lab
