#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace platform::device_watch {

struct Options {
    // Folder whose entries are the device files (the device namespace). Entries that appear,
    // disappear or are renamed count as a change.
    std::filesystem::path directory;
    // Also listen to the kernel's device add/remove events (the udev daemon's processed events
    // when it runs, the kernel's own otherwise). Failing to listen is not an error.
    bool device_events = true;
    // A burst of changes closer together than this gives one notification, this long after the
    // last of them.
    std::chrono::milliseconds settle_time{250};
};

// Watches for attached devices coming and going and calls `on_change` once per settled burst.
// Single-threaded: the owner polls fd() for readability (with its event loop or poll()) and
// calls dispatch() when it is readable; `on_change` runs inside dispatch().
class DeviceWatch {
public:
    // Throws std::system_error when the folder cannot be watched.
    DeviceWatch(Options options, std::function<void()> on_change);
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // Readable whenever dispatch() has something to do.
    int fd() const { return epoll_fd_; }

    // Reads every pending event without blocking; calls `on_change` when a burst has settled.
    void dispatch();

    // Whether kernel device events are being listened to.
    bool listens_to_device_events() const { return uevent_fd_ >= 0; }

private:
    void arm_settle_timer();
    void drain_inotify();
    void drain_uevents();
    bool settle_timer_expired();

    Options options_;
    std::function<void()> on_change_;
    int epoll_fd_ = -1;
    int inotify_fd_ = -1;
    int uevent_fd_ = -1;
    int timer_fd_ = -1;
};

}  // namespace platform::device_watch
