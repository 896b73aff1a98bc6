// Runs the qzctl program against simulated devices and collects what it printed.
#pragma once

#include "qz_device_sim/simulated_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qzctl_test {

struct ProgramRun {
    int exit_code = -1;  // -1: killed after the time limit
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string static_devices;  // QZ_API_STATIC_DEVICES
    bool browse = false;         // leave QZ_API_STATIC_DEVICES unset: a real scan
    std::string input;           // standard input
    bool terminal = false;       // standard output on a pseudo-terminal
    std::chrono::seconds limit{30};
    std::string program = QZCTL_PROGRAM;  // what runs
};

RunOptions with_devices(std::string static_devices);
RunOptions with_input(std::string input);
RunOptions on_terminal();

// Starts the program with `args`, waits at most `options.limit` (then kills it by PID).
ProgramRun run_qzctl(const std::vector<std::string>& args, const RunOptions& options);

// How a device added by QzctlTest behaves after a successful firmware update.
struct Reboot {
    bool enabled = false;
    // Silent this long, then back on the same port with its state (the new firmware);
    // nullopt: it never comes back.
    std::optional<std::chrono::milliseconds> silence{std::chrono::milliseconds(300)};
};

// Simulated devices on loopback, torn down after each test.
class QzctlTest : public ::testing::Test {
protected:
    void TearDown() override;

    // With `reboot.enabled`, the device restarts as a real one does: shortly after each
    // successful update it closes its connections and stops listening, for `reboot.silence`.
    qz_device_sim::SimulatedDevice& add(qz_device_sim::DeviceConfig config, Reboot reboot = {});
    // The device as it runs now (after a restart: the restarted one).
    qz_device_sim::SimulatedDevice& sim(std::size_t i);
    // Firmware START requests device i received, over all its restarts.
    std::size_t update_starts(std::size_t i);
    // "127.0.0.1:p1,127.0.0.1:p2,..." of every device added.
    std::string addresses() const;
    // qzctl with the devices added so far and a short scan.
    ProgramRun qzctl(const std::vector<std::string>& args, RunOptions options = {});

    std::vector<std::unique_ptr<qz_device_sim::SimulatedDevice>> devices_;

private:
    void reboot_loop(std::size_t i, Reboot reboot);

    mutable std::mutex devices_mutex_;
    std::vector<std::unique_ptr<qz_device_sim::SimulatedDevice>> retired_;
    std::vector<std::size_t> retired_index_;
    std::vector<std::thread> rebooters_;
    std::atomic<bool> ending_{false};
};

qz_device_sim::DeviceConfig device_with_serial(std::uint64_t serial);
// Lines of `text`, without their line breaks.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace qzctl_test
