// Scans that meet devices at awkward moments on the lab's multicast network, with and without a
// system mDNS daemon: a device announced as the scan starts, a device that reboots after an
// update (between two scans, and during one), a device that trickles its answers beside a
// healthy one, and a daemon that hangs in the middle of a scan.
#include "backend_lab_fixture.h"
#include "client/client.h"

#include <gmock/gmock.h>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace discovery_lab {
namespace {

using namespace std::chrono_literals;
using qz_sdk_client::client::Client;

// An image the simulated device takes its new version from.
std::vector<std::uint8_t> firmware_image(const std::string& version) {
    const std::string text = "QZFW" + version + "\nthe rest of the image";
    return {text.begin(), text.end()};
}

class AwkwardMoments : public LabTest {
protected:
    // Starts simulated devices in the device's namespace and waits for "ready" only: the scan
    // that follows meets services that have just been announced for the first time.
    Process& start_fresh(const DeviceLink& link, const std::string& devices,
                         const std::string& name, const std::vector<std::string>& extra = {}) {
        const std::string path = "/run/qz-sim-" + link.netns + "-" + name + ".json";
        std::ofstream(path) << devices;
        std::vector<std::string> argv = {NetworkLab::program_folder() + "/qz_device_sim",
                                         "--config",
                                         path,
                                         "--listen",
                                         "any",
                                         "--announce",
                                         name,
                                         "--announce-via",
                                         "embedded"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        Process& process = lab_->spawn(link.netns, argv);
        EXPECT_TRUE(lab_->wait_for_output(process, "ready", 20s)) << name << " did not come up";
        return process;
    }
};

using AwkwardMomentsLab = WithBackend<AwkwardMoments>;

TEST_P(AwkwardMomentsLab, DeviceAnnouncedAsTheScanStartsIsListed) {
    const DeviceLink link = add_device_checked();
    start_backend();
    start_fresh(link, R"({"devices": [{"ean": "1", "serial_number": 11}]})", "just-now");
    const Found found = scan(1000ms);
    ASSERT_EQ(found.devices.size(), 1u) << found.output;
    EXPECT_EQ(found.devices[0].get_serial_number(), 11u);
}

TEST_P(AwkwardMomentsLab, DeviceRebootedBetweenTwoScansIsListedWithItsNewFirmware) {
    const DeviceLink link = add_device_checked();
    start_backend();
    Process& sim = start_fresh(link, R"({"devices": [{"ean": "2", "serial_number": 22}]})",
                               "reboots", {"--reboot-after-update", "300"});
    Found before = scan(1000ms);
    ASSERT_EQ(before.devices.size(), 1u) << before.output;
    ASSERT_TRUE(before.devices[0].update_firmware_from_blob(firmware_image("2.0.0"), nullptr));
    // Scanned again as soon as it is back, from a fresh responder.
    ASSERT_TRUE(lab_->wait_for_output(sim, "rebooted device=0 firmware=2.0.0", 20s));
    Found after = scan(1000ms);
    ASSERT_EQ(after.devices.size(), 1u) << after.output;
    auto version = after.devices[0].get_firmware_version();
    ASSERT_TRUE(version) << version.error().diagnostic();
    EXPECT_EQ(version.value(), "2.0.0");
}

TEST_P(AwkwardMomentsLab, DeviceRebootingDuringAScanIsListedWithItsNewFirmwareOnceBack) {
    const DeviceLink link = add_device_checked();
    start_backend();
    // Silent for 1.5 s: a record that said goodbye stays in a listener's cache for one more
    // second, and a device back within that second refreshes its old records instead of
    // appearing anew. A real device takes longer than that to restart.
    Process& sim = start_fresh(link, R"({"devices": [{"ean": "3", "serial_number": 33}]})",
                               "reboots-midway", {"--reboot-after-update", "1500"});
    Found before = scan(1000ms);
    ASSERT_EQ(before.devices.size(), 1u) << before.output;
    ASSERT_TRUE(before.devices[0].update_firmware_from_blob(firmware_image("3.0.0"), nullptr));
    // The scan starts while the device is still up; it goes, stays silent and comes back with
    // a fresh responder well within the scan.
    Found during = scan(4000ms);
    EXPECT_TRUE(lab_->wait_for_output(sim, "rebooted device=0", 5s));
    std::vector<std::string> versions;
    for (auto& device : during.devices) {
        auto version = device.get_firmware_version();
        versions.push_back(version ? version.value() : "(gone)");
    }
    EXPECT_THAT(versions, testing::Contains("3.0.0")) << during.output;
}

TEST_P(AwkwardMomentsLab, TricklingDeviceIsLeftOutWithinItsTimeoutAndTheHealthyOneListed) {
    const DeviceLink link = add_device_checked();
    start_backend();
    start_fresh(link, R"({"devices": [
        {"ean": "4", "serial_number": 1, "faults": {"trickle_ms": 150}},
        {"ean": "5", "serial_number": 2}]})",
                "trickles");
    const Found found = scan(1000ms);
    ASSERT_EQ(found.devices.size(), 1u) << found.output;
    EXPECT_EQ(found.devices[0].get_ean(), 0x5u);
    EXPECT_THAT(found.output,
                testing::HasSubstr("Failed to connect to device TcpStreamReadError("));
    // A generous bound: the scan's duration, one handshake time-out, and room for a busy machine.
    EXPECT_LT(found.took, 1000ms + Client::kDefaultTimeout + 1500ms);
}

INSTANTIATE_TEST_SUITE_P(Backends, AwkwardMomentsLab,
                         testing::Values(Backend::EmbeddedEngine, Backend::SystemDaemon),
                         backend_label);

TEST_F(AwkwardMoments, HungSystemDaemonHoldsUpAScanOnlyBriefly) {
    const DeviceLink link = add_device_checked();
    std::string error;
    ASSERT_TRUE(lab_->start_system_daemon(error)) << error;
    start_fresh(link, R"({"devices": [{"ean": "6", "serial_number": 66}]})", "before-the-hang");
    let_first_announcement_pass();

    std::thread hang([&] {
        std::this_thread::sleep_for(500ms);
        lab_->signal_system_daemon(SIGSTOP);
    });
    const Found found = scan(1000ms);
    hang.join();
    lab_->signal_system_daemon(SIGCONT);
    ASSERT_EQ(found.devices.size(), 1u) << "resolved before the hang: " << found.output;
    // The bound is 100 ms beyond the duration; the margin is for a busy machine. Without the
    // bound a hung daemon holds the scan for the system bus's call time-out (25 s).
    EXPECT_LT(found.took, 2000ms);
}

}  // namespace
}  // namespace discovery_lab
