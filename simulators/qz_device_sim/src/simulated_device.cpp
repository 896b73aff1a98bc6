/*
 * Runs a TCP server that plays a device. start() opens an IPv4 and, where possible, an IPv6
 * listener on one port, plus an eventfd, then starts an acceptor thread that polls them and gives
 * each accepted connection its own thread running serve(). serve() reads framed requests (a
 * four-byte header of little-endian command and payload length, then the payload), logs each one,
 * applies the configured faults and writes the CommandHandler's reply. One mutex guards the
 * handler, the request log, the connection list and the stopping flag, and the accessors copy
 * state out under it. stop() sets stopping, shuts down open sockets, wakes pauses and the
 * acceptor, joins every thread, then closes the listeners and the eventfd.
 */
#include "qz_device_sim/simulated_device.h"

#include "command_handler.h"
#include "wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace qz_device_sim {

namespace {

// Builds the exception from the current errno, so it must be called before anything else can
// change errno.
std::system_error system_error(const char* what) {
    return {errno, std::system_category(), what};
}

// Loops until all `size` bytes have arrived, retrying on EINTR. It returns false on an error or
// when the peer closes (recv returns 0), and the buffer then holds a partial read.
bool read_exact(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t received = ::recv(fd, data, size, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return false;
        data += received;
        size -= static_cast<std::size_t>(received);
    }
    return true;
}

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE,
        // so a departed client ends only its own connection.
        const ssize_t written = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        sent += static_cast<std::size_t>(written);
    }
    return true;
}

// A listening socket of one family on `where` (see DeviceConfig::listen_address); -1 when the
// family is unavailable or not asked for.
int listen_on(int family, std::uint16_t port, const std::string& where) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    if (where.empty()) {
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        v6.sin6_addr = in6addr_loopback;
    } else if (where == "any") {
        v4.sin_addr.s_addr = htonl(INADDR_ANY);
        v6.sin6_addr = in6addr_any;
    } else if (family == AF_INET ? inet_pton(AF_INET, where.c_str(), &v4.sin_addr) != 1
                                 : inet_pton(AF_INET6, where.c_str(), &v6.sin6_addr) != 1) {
        return -1;
    }
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return -1;
    const int one = 1;
    // SO_REUSEADDR lets a restarted simulator bind a port that is still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int result;
    if (family == AF_INET) {
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&v4), sizeof v4);
    } else {
        // IPV6_V6ONLY keeps the IPv6 socket off IPv4 addresses, so it can share the port with the
        // separate IPv4 listener.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        result = ::bind(fd, reinterpret_cast<sockaddr*>(&v6), sizeof v6);
    }
    if (result != 0 || ::listen(fd, 64) != 0) {
        // close may overwrite errno, so errno is saved and restored for the caller's system_error.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Reads back the port the kernel actually bound, which differs from the configured one when that
// is 0.
std::uint16_t bound_port(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

}  // namespace

struct SimulatedDevice::Impl {
    explicit Impl(DeviceConfig config) : handler(std::move(config)) {}

    void accept_loop();
    void serve(int fd);
    // Waits for `delay` or until the device stops; false when it stops.
    bool pause(std::chrono::milliseconds delay);
    // Sends `reply` one byte at a time, `gap` apart; false when the peer or the device goes.
    bool trickle_out(int fd, const std::vector<std::uint8_t>& reply, std::chrono::milliseconds gap);

    mutable std::mutex mutex;  // guards everything below except the sockets of the listeners
    CommandHandler handler;
    std::vector<ReceivedRequest> received;
    // Total connections ever accepted; unlike `connections`, it never decreases.
    std::size_t accepted = 0;
    // Sockets of live connections, kept so stop() can shut them down; each serve() removes its own
    // socket on exit.
    std::vector<int> connections;
    // Threads of every connection, finished ones included; they are joined only in stop().
    std::vector<std::thread> connection_threads;
    // Notified by stop() to cut short any pause() in progress.
    std::condition_variable stopped;
    bool stopping = false;

    int listen_v4 = -1;
    int listen_v6 = -1;
    // eventfd that stop() writes to wake accept_loop's poll.
    int wake = -1;
    std::uint16_t port = 0;
    std::thread acceptor;
};

void SimulatedDevice::Impl::accept_loop() {
    for (;;) {
        // The wake fd comes first so a stop is noticed. When listen_v6 is -1, only the first two
        // entries are polled (count 2).
        pollfd fds[3] = {{wake, POLLIN, 0}, {listen_v4, POLLIN, 0}, {listen_v6, POLLIN, 0}};
        const nfds_t count = listen_v6 >= 0 ? 3 : 2;
        // Any poll error other than EINTR ends the acceptor silently.
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Any event on the wake eventfd means stop() has been called.
        if (fds[0].revents != 0)
            return;
        for (nfds_t i = 1; i < count; ++i) {
            if ((fds[i].revents & POLLIN) == 0)
                continue;
            const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            const int one = 1;
            // TCP_NODELAY stops Nagle's algorithm from holding back small replies, including each
            // single byte of a trickle.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lock(mutex);
            // Checked under the lock. stop() sets stopping under the same lock before shutting
            // sockets, so no connection can be registered after stop() has taken its snapshot.
            if (stopping) {
                ::close(fd);
                return;
            }
            ++accepted;
            connections.push_back(fd);
            connection_threads.emplace_back([this, fd] { serve(fd); });
        }
    }
}

bool SimulatedDevice::Impl::pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    // wait_for with a predicate returns true when stopping became true, so the result is negated:
    // true means the full delay passed.
    return !stopped.wait_for(lock, delay, [this] { return stopping; });
}

bool SimulatedDevice::Impl::trickle_out(int fd, const std::vector<std::uint8_t>& reply,
                                        std::chrono::milliseconds gap) {
    for (std::size_t i = 0; i < reply.size(); ++i) {
        // The gap comes only between bytes, so an n-byte reply waits n-1 gaps; for example, 4
        // bytes at 150 ms take about 450 ms.
        if (i > 0 && !pause(gap))
            return false;
        if (!write_all(fd, std::vector<std::uint8_t>{reply[i]}))
            return false;
    }
    return true;
}

void SimulatedDevice::Impl::serve(int fd) {
    std::uint32_t answered = 0;
    std::vector<std::uint8_t> payload;
    for (;;) {
        std::uint8_t header[wire::kHeaderSize];
        if (!read_exact(fd, header, sizeof header))
            break;
        // Header fields are little-endian: bytes 01 00 03 00 give command 1 and a 3-byte payload.
        const auto command = static_cast<std::uint16_t>(header[0] | header[1] << 8);
        const auto length = static_cast<std::uint16_t>(header[2] | header[3] << 8);
        payload.resize(length);
        if (!read_exact(fd, payload.data(), length))
            break;

        // The faults that decide whether and when to answer (the others are the handler's).
        bool never_answer;
        std::chrono::milliseconds delay{0};
        std::chrono::milliseconds trickle{0};
        std::optional<std::uint32_t> close_after;
        {
            std::lock_guard lock(mutex);
            const Faults& faults = handler.state().faults;
            never_answer = faults.never_answer;
            // An unset delay_command delays every command; a set one delays only that command.
            if (!faults.delay_command || *faults.delay_command == command)
                delay = faults.answer_delay;
            close_after = faults.close_after_requests;
            trickle = faults.trickle;
            // Every request is logged, including unanswered ones; the payload is copied only when
            // record_payloads is on.
            ReceivedRequest request{command, length, {}};
            if (handler.state().record_payloads)
                request.payload = payload;
            received.push_back(std::move(request));
        }
        // The request is consumed but left unanswered, and the loop goes on to read the next one.
        if (never_answer)
            continue;
        // The delay is waited outside the lock; a stop during it ends the connection without a
        // reply.
        if (delay.count() > 0 && !pause(delay))
            break;
        std::vector<std::uint8_t> reply;
        {
            std::lock_guard lock(mutex);
            // The handler is shared with accessors such as state() and updates_completed(), so it
            // is called under the mutex.
            reply = handler.handle(command, payload);
        }
        if (trickle.count() > 0 ? !trickle_out(fd, reply, trickle) : !write_all(fd, reply))
            break;
        ++answered;
        // close_after counts answered requests only. With a value of 2, the connection closes
        // right after the second reply is sent, and never_answer requests are not counted.
        if (close_after && answered >= *close_after)
            break;
    }
    std::lock_guard lock(mutex);
    // The socket is removed under the lock before it is closed, so stop() never shuts down a
    // descriptor number that has already been closed.
    connections.erase(std::remove(connections.begin(), connections.end(), fd), connections.end());
    ::close(fd);
}

SimulatedDevice::SimulatedDevice(DeviceConfig config)
    : impl_(std::make_unique<Impl>(std::move(config))) {}

SimulatedDevice::~SimulatedDevice() {
    stop();
}

void SimulatedDevice::start() {
    Impl& d = *impl_;
    // A joinable acceptor means start() already succeeded, so a second call does nothing.
    if (d.acceptor.joinable())
        return;
    const std::string where = d.handler.state().listen_address;
    d.listen_v4 = listen_on(AF_INET, d.handler.state().port, where);
    if (d.listen_v4 >= 0) {
        // The IPv6 listener takes the IPv4 listener's actual port, so both families answer on one
        // port even when the configured port is 0.
        d.port = bound_port(d.listen_v4);
        d.listen_v6 = listen_on(AF_INET6, d.port, where);
    } else {
        // Without IPv4, the IPv6 listener alone must succeed, or start() throws.
        d.listen_v6 = listen_on(AF_INET6, d.handler.state().port, where);
        if (d.listen_v6 < 0) {
            throw system_error(
                ("cannot listen on " + (where.empty() ? std::string("127.0.0.1") : where)).c_str());
        }
        d.port = bound_port(d.listen_v6);
    }
    d.wake = ::eventfd(0, EFD_CLOEXEC);
    if (d.wake < 0)
        throw system_error("eventfd");
    // The acceptor starts only after the listeners and the eventfd exist, because accept_loop
    // reads those descriptors without the lock.
    d.acceptor = std::thread([&d] { d.accept_loop(); });
}

void SimulatedDevice::stop() {
    Impl& d = *impl_;
    // Without a joinable acceptor there is nothing to stop, so the destructor's call after an
    // earlier stop() returns at once.
    if (!d.acceptor.joinable())
        return;
    {
        std::lock_guard lock(d.mutex);
        d.stopping = true;
        for (const int fd : d.connections)
            ::shutdown(fd, SHUT_RDWR);
    }
    d.stopped.notify_all();
    const std::uint64_t one = 1;
    // Any write to the eventfd makes it readable, which wakes the acceptor's poll.
    [[maybe_unused]] const auto ignored = ::write(d.wake, &one, sizeof one);
    d.acceptor.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(d.mutex);
        // The threads are moved out under the lock and joined outside it, because each serve()
        // takes the same mutex to finish.
        threads.swap(d.connection_threads);
    }
    for (auto& thread : threads)
        thread.join();
    // Descriptors are reset to -1 after closing, so has_ipv6() reports false once stopped.
    for (int* fd : {&d.listen_v4, &d.listen_v6, &d.wake}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

// Stays 0 until start() has bound a listener.
std::uint16_t SimulatedDevice::port() const {
    return impl_->port;
}
bool SimulatedDevice::has_ipv6() const {
    return impl_->listen_v6 >= 0;
}

// New faults take effect from the next request each connection reads, because serve() copies them
// per request.
void SimulatedDevice::set_faults(const Faults& faults) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler.state().faults = faults;
}

std::size_t SimulatedDevice::updates_completed() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->handler.updates_completed();
}

DeviceConfig SimulatedDevice::state() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->handler.state();
}

std::vector<ReceivedRequest> SimulatedDevice::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

std::size_t SimulatedDevice::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received.size();
}

void SimulatedDevice::clear_received() {
    std::lock_guard lock(impl_->mutex);
    impl_->received.clear();
}

std::size_t SimulatedDevice::connections_accepted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

std::size_t SimulatedDevice::open_connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections.size();
}

}  // namespace qz_device_sim
