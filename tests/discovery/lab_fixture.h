#pragma once

#include "network_lab.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace discovery_lab {

// Builds a fresh lab for every test; skips the test when the lab cannot be built.
class LabTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        lab_ = NetworkLab::create(reason);
        if (!lab_)
            GTEST_SKIP() << reason;
    }

    DeviceLink add_device_checked(const LinkOptions& options = {}) {
        DeviceLink link = lab_->add_device(options);
        if (options.ipv6) {
            EXPECT_FALSE(link.device_ipv6.empty()) << "no IPv6 link-local on " << link.netns;
        }
        return link;
    }

    // Announces a device with our announcer inside the device's namespace and waits until it is.
    Process& announce(const DeviceLink& device, const std::string& name, std::uint16_t port,
                      const std::string& publisher = "embedded") {
        std::vector<std::string> argv = {NetworkLab::program_folder() + "/qz_mdns_announce",
                                         "--name",
                                         name,
                                         "--port",
                                         std::to_string(port),
                                         "--publisher",
                                         publisher,
                                         "--seconds",
                                         "120"};
        Process& process = publisher == "daemon" ? lab_->spawn_with_device_daemon(device, argv)
                                                 : lab_->spawn(device.netns, argv);
        EXPECT_TRUE(lab_->wait_for_output(process, "announced " + name, std::chrono::seconds(8)))
            << "announcer for " << name << " did not come up";
        let_first_announcement_pass();
        return process;
    }

    // Announces with python3-zeroconf, a stack that is not ours.
    Process& announce_independently(const DeviceLink& device, const std::string& name,
                                    std::uint16_t port, const std::vector<std::string>& addresses) {
        std::vector<std::string> argv = {
            "/usr/bin/python3", std::string(DISCOVERY_LAB_SOURCE_DIR) + "/zeroconf_announce.py",
            name, std::to_string(port), "120"};
        argv.insert(argv.end(), addresses.begin(), addresses.end());
        Process& process = lab_->spawn(device.netns, argv);
        EXPECT_TRUE(lab_->wait_for_output(process, "announced " + name, std::chrono::seconds(8)))
            << "python3-zeroconf announcer for " << name << " did not come up";
        // It announces three times in quick succession and then stays silent for a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return process;
    }

    // Runs qz_device_sim in the device's namespace with `devices` as its JSON configuration,
    // listening on `listen` and, unless `announce` is empty, announcing itself.
    Process& start_devices(const DeviceLink& link, const std::string& devices,
                           const std::string& listen, const std::string& announce) {
        const std::string path =
            "/run/qz-sim-" + link.netns + "-" + std::to_string(config_count_++) + ".json";
        std::ofstream(path) << devices;
        std::vector<std::string> argv = {NetworkLab::program_folder() + "/qz_device_sim",
                                         "--config", path, "--listen", listen};
        if (!announce.empty()) {
            for (const char* word :
                 {"--announce", announce.c_str(), "--announce-via", "embedded"}) {
                argv.emplace_back(word);
            }
        }
        Process& process = lab_->spawn(link.netns, argv);
        EXPECT_TRUE(lab_->wait_for_output(process, "ready", std::chrono::seconds(20)))
            << "simulated devices did not come up";
        if (!announce.empty())
            let_first_announcement_pass();
        return process;
    }

    // A responder does not answer again what it multicast less than half a second ago, so a
    // fresh listener's first question, asked right after an announcement, goes unanswered until
    // the next announcement a second later. Real scans rarely meet a device in that moment;
    // tests always would.
    static void let_first_announcement_pass() {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }

    std::unique_ptr<NetworkLab> lab_;
    int config_count_ = 0;
};

}  // namespace discovery_lab
