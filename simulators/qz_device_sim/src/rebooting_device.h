#pragma once

#include "qz_device_sim/simulated_device.h"

#include "mdns_announcer/announcer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qz_device_sim {

// A simulated device that is its own host on the network and reboots after every successful
// firmware update, as a real one does: it withdraws its service, closes its connections and
// stops listening, stays silent for `silence`, then listens on the same port again, with the
// state it had (and so the new firmware), and announces itself from a fresh responder.
class RebootingDevice {
public:
    using Print = std::function<void(const std::string&)>;

    RebootingDevice(std::size_t index, DeviceConfig config, std::string instance_name,
                    mdns_announcer::Publisher publisher, std::chrono::milliseconds silence,
                    Print print);
    ~RebootingDevice();  // ends a reboot under way
    RebootingDevice(const RebootingDevice&) = delete;
    RebootingDevice& operator=(const RebootingDevice&) = delete;

    // Starts listening and announcing; false (with a reason) when either fails. Prints
    // "announced NAME via PUBLISHER" once the service is established.
    bool start(std::string& error);
    std::uint16_t port() const { return port_; }

    // Starts a reboot when an update has finished since the last look (and none is under way).
    void poll();

private:
    bool bring_up(std::string& error);
    void reboot();
    // Waits `delay` or until the device is destroyed; false when destroyed.
    bool pause(std::chrono::milliseconds delay);

    const std::size_t index_;
    DeviceConfig config_;
    const std::string instance_name_;
    const mdns_announcer::Publisher publisher_;
    const std::chrono::milliseconds silence_;
    const Print print_;
    std::uint16_t port_ = 0;

    // Touched by poll() only while no reboot is under way, else by the reboot thread only.
    std::unique_ptr<SimulatedDevice> device_;
    std::unique_ptr<mdns_announcer::Announcer> announcer_;
    std::atomic<bool> rebooting_{false};
    std::thread rebooter_;

    std::mutex mutex_;
    std::condition_variable ending_;
    bool ended_ = false;
};

}  // namespace qz_device_sim
