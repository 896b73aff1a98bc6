#pragma once

#include "network_lab.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace discovery_lab {

// Builds a fresh lab for every test; skips the test when the lab cannot be built.
class LabTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        lab_ = NetworkLab::create(reason);
        if (!lab_) GTEST_SKIP() << reason;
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
        std::vector<std::string> argv = {NetworkLab::program_folder() + "/qz_mdns_announce", "--name", name,
                                         "--port", std::to_string(port), "--publisher", publisher,
                                         "--seconds", "120"};
        Process& process = publisher == "daemon" ? lab_->spawn_with_device_daemon(device, argv)
                                                 : lab_->spawn(device.netns, argv);
        EXPECT_TRUE(lab_->wait_for_output(process, "announced " + name, std::chrono::seconds(8)))
            << "announcer for " << name << " did not come up";
        return process;
    }

    // Announces with python3-zeroconf, a stack that is not ours.
    Process& announce_independently(const DeviceLink& device, const std::string& name, std::uint16_t port,
                                    const std::vector<std::string>& addresses) {
        std::vector<std::string> argv = {"/usr/bin/python3", std::string(DISCOVERY_LAB_SOURCE_DIR) + "/zeroconf_announce.py",
                                         name, std::to_string(port), "120"};
        argv.insert(argv.end(), addresses.begin(), addresses.end());
        Process& process = lab_->spawn(device.netns, argv);
        EXPECT_TRUE(lab_->wait_for_output(process, "announced " + name, std::chrono::seconds(8)))
            << "python3-zeroconf announcer for " << name << " did not come up";
        return process;
    }

    std::unique_ptr<NetworkLab> lab_;
};

}  // namespace discovery_lab
