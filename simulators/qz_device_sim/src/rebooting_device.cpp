/*
 * Wraps one SimulatedDevice with its own DNS-SD announcer and reboots it after a successful
 * firmware update. The main thread calls start once and then poll repeatedly, and poll hands a
 * finished update to a reboot thread. That thread waits out answer_grace, keeps the device state,
 * withdraws the service and stops the device. It then waits silence_ and brings the device up
 * again on the same port. The destructor wakes any pause through ended_ and joins that thread
 * before tearing down.
 */
#include "rebooting_device.h"

namespace qz_device_sim {

namespace {

// The finalize answer has to reach the client before the device goes.
constexpr std::chrono::milliseconds answer_grace{150};
constexpr std::chrono::seconds announce_limit{10};

}  // namespace

RebootingDevice::RebootingDevice(std::size_t index, DeviceConfig config, std::string instance_name,
                                 mdns_announcer::Publisher publisher,
                                 std::chrono::milliseconds silence, Print print)
    : index_(index),
      config_(std::move(config)),
      instance_name_(std::move(instance_name)),
      publisher_(publisher),
      silence_(silence),
      print_(std::move(print)) {}

// ended_ is set under mutex_ so a pause about to wait cannot miss it. The join comes before the
// resets, so the reboot thread no longer touches device_ or announcer_.
RebootingDevice::~RebootingDevice() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    ending_.notify_all();
    if (rebooter_.joinable())
        rebooter_.join();
    announcer_.reset();
    if (device_)
        device_->stop();
}

bool RebootingDevice::start(std::string& error) {
    return bring_up(error);
}

bool RebootingDevice::bring_up(std::string& error) {
    device_ = std::make_unique<SimulatedDevice>(config_);
    device_->start();
    // On a reboot config_.port already holds the port first bound, so a first start with port 0
    // keeps whatever free port it got.
    port_ = device_->port();
    mdns_announcer::Announcement announcement;
    announcement.services.push_back({instance_name_, port_});
    announcer_ = mdns_announcer::Announcer::start(announcement, publisher_, error);
    if (!announcer_)
        return false;
    const bool announced = announcer_->wait_announced(announce_limit);
    for (const auto& name : announcer_->instance_names()) {
        print_(std::string(announced ? "announced " : "not announced ") + name + " via " +
               announcer_->publisher_name());
    }
    return true;
}

void RebootingDevice::poll() {
    if (rebooting_ || !device_ || device_->updates_completed() == 0)
        return;
    rebooting_ = true;
    // A finished reboot thread must be joined before the std::thread is reassigned, because
    // assigning to a joinable one calls std::terminate.
    if (rebooter_.joinable())
        rebooter_.join();
    rebooter_ = std::thread([this] { reboot(); });
}

void RebootingDevice::reboot() {
    if (!pause(answer_grace))
        return;
    config_ = device_->state();
    config_.port = port_;  // back on the same port
    announcer_.reset();    // withdraws the service
    device_->stop();
    device_.reset();
    print_("rebooting device=" + std::to_string(index_));
    if (!config_.comes_back) {
        print_("device=" + std::to_string(index_) + " stays down");
        return;  // and never reboots again: rebooting_ stays set
    }
    if (!pause(silence_))
        return;
    std::string error;
    try {
        if (!bring_up(error))
            print_("reboot of device=" + std::to_string(index_) + " failed: " + error);
    } catch (const std::exception& failure) {
        print_("reboot of device=" + std::to_string(index_) + " failed: " + failure.what());
    }
    print_("rebooted device=" + std::to_string(index_) + " firmware=" + config_.firmware_version);
    rebooting_ = false;
}

bool RebootingDevice::pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !ending_.wait_for(lock, delay, [this] { return ended_; });
}

}  // namespace qz_device_sim
