/*
 * Turns changes in the device folder and kernel device events into one debounced callback. The
 * constructor puts an inotify watch on the folder, a one-shot timer and, when asked for, a netlink
 * device-event socket behind a single epoll descriptor, whose readability tells the owner to call
 * dispatch. Each relevant event re-arms the timer, pushing its deadline back. dispatch drains both
 * sources before it reads the timer, so on_change runs only once a full settle time has passed
 * with no further event. Every descriptor is non-blocking, so draining stops when a read reports
 * nothing left.
 */
#include "platform/device_watch/device_watch.hpp"

#include <linux/netlink.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>

namespace platform::device_watch {

namespace {

// Multicast groups of the kernel's device event socket.
constexpr unsigned kKernelEvents = 1;
// These values go straight into the nl_groups bit mask, so groups 1 and 2 are the bits 0x1 and
// 0x2.
constexpr unsigned kUdevEvents = 2;

[[noreturn]] void throw_errno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Resetting to -1 lets cleanup call this more than once, and on descriptors that were never
// opened.
void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

void add_to_epoll(int epoll_fd, int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0)
        throw_errno("epoll_ctl");
}

// Answers -1 on any failure; the constructor then goes on without device events.
int open_uevent_socket() {
    const int fd =
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        return -1;
    // With udev running, its processed events arrive once the device file exists; without it the
    // kernel's own events are all there is.
    const bool udev_runs = ::access("/run/udev/control", F_OK) == 0;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // The group is chosen once, here; a udev started after this point is not noticed.
    address.nl_groups = udev_runs ? kUdevEvents : kKernelEvents;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A device event is a datagram of NUL-separated fields; only additions and removals matter.
bool is_add_or_remove(std::string_view datagram) {
    while (!datagram.empty()) {
        const auto end = datagram.find('\0');
        const std::string_view field = datagram.substr(0, end);
        // The first ACTION= field decides: a udev datagram with "ACTION=change" gives false.
        if (field.starts_with("ACTION="))
            return field == "ACTION=add" || field == "ACTION=remove";
        // Kernel datagrams begin with a header such as "add@" followed by the device path, so this
        // accepts them at once.
        if (field.starts_with("add@") || field.starts_with("remove@"))
            return true;
        // A last field with no NUL after it ends the scan.
        if (end == std::string_view::npos)
            break;
        datagram.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace

DeviceWatch::DeviceWatch(Options options, std::function<void()> on_change)
    : options_(std::move(options)), on_change_(std::move(on_change)) {
    // A constructor that throws never runs the destructor, so the catch closes whatever was opened
    // before rethrowing.
    try {
        epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (epoll_fd_ < 0)
            throw_errno("epoll_create1");
        inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_fd_ < 0)
            throw_errno("inotify_init1");
        // IN_ONLYDIR makes a path that is not a directory fail here, so the constructor throws.
        if (::inotify_add_watch(inotify_fd_, options_.directory.c_str(),
                                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR) <
            0)
            throw_errno("inotify_add_watch");
        add_to_epoll(epoll_fd_, inotify_fd_);
        timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (timer_fd_ < 0)
            throw_errno("timerfd_create");
        add_to_epoll(epoll_fd_, timer_fd_);
        if (options_.device_events) {
            // A socket that cannot be opened leaves uevent_fd_ at -1, which
            // listens_to_device_events reports.
            uevent_fd_ = open_uevent_socket();
            if (uevent_fd_ >= 0)
                add_to_epoll(epoll_fd_, uevent_fd_);
        }
    } catch (...) {
        close_fd(uevent_fd_);
        close_fd(timer_fd_);
        close_fd(inotify_fd_);
        close_fd(epoll_fd_);
        throw;
    }
}

DeviceWatch::~DeviceWatch() {
    close_fd(uevent_fd_);
    close_fd(timer_fd_);
    close_fd(inotify_fd_);
    close_fd(epoll_fd_);
}

// Draining first lets fresh events re-arm the timer before it is read, so a burst still in
// progress moves the deadline instead of ending.
void DeviceWatch::dispatch() {
    drain_inotify();
    drain_uevents();
    if (settle_timer_expired())
        on_change_();
}

void DeviceWatch::arm_settle_timer() {
    // Re-arming moves the deadline, so a burst ends one settle time after its last event.
    const auto settle = std::chrono::duration_cast<std::chrono::nanoseconds>(options_.settle_time);
    itimerspec when{};
    // The split works like this: 250 ms becomes 0 s and 250000000 ns, and 1500 ms becomes 1 s and
    // 500000000 ns.
    when.it_value.tv_sec = static_cast<time_t>(settle.count() / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(settle.count() % 1'000'000'000);
    // A zero settle time is turned into 1 ns, so the timer still fires, almost at once.
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
        when.it_value.tv_nsec = 1;  // 0 disarms
    ::timerfd_settime(timer_fd_, 0, &when, nullptr);
}

void DeviceWatch::drain_inotify() {
    // Aligned so that the bytes can be read as inotify_event records; the loop reads again until
    // the queue is empty.
    alignas(inotify_event) std::array<char, 4096> buffer;
    bool changed = false;
    for (;;) {
        const ssize_t n = ::read(inotify_fd_, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            // An overflow means events were dropped, so it counts as a change.
            if ((event->mask & IN_Q_OVERFLOW) != 0 ||
                (event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) != 0)
                changed = true;
            // Each record is the fixed header plus len bytes of name; this steps to the next
            // record.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // The timer is armed once per drain, not once per event.
    if (changed)
        arm_settle_timer();
}

void DeviceWatch::drain_uevents() {
    if (uevent_fd_ < 0)
        return;
    std::array<char, 8192> buffer;
    bool changed = false;
    for (;;) {
        const ssize_t n = ::recv(uevent_fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // ENOBUFS means the receive queue overflowed; reading goes on to empty what remains.
        if (n < 0 && errno == ENOBUFS) {  // events were lost: assume the worst
            changed = true;
            continue;
        }
        if (n <= 0)
            break;
        if (is_add_or_remove(std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            changed = true;
    }
    if (changed)
        arm_settle_timer();
}

bool DeviceWatch::settle_timer_expired() {
    // Before expiry the non-blocking read fails, so the answer is false; a successful read clears
    // the count, so the next dispatch does not fire again.
    std::uint64_t expirations = 0;
    return ::read(timer_fd_, &expirations, sizeof expirations) == sizeof expirations &&
           expirations > 0;
}

}  // namespace platform::device_watch
