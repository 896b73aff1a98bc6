/*
 * Owns a TCP socket descriptor and does blocking connects, sends and receives on it. A moved-from
 * stream holds -1, so only one object ever closes a descriptor. Time-outs go into the kernel
 * through SO_RCVTIMEO and SO_SNDTIMEO and are also remembered as they were asked for.
 * exchange_deadline derives an overall deadline from the read time-out. read_exact honours that
 * deadline by polling before each recv, so the wait is bounded as a whole and not per call.
 * peer_gone_or_unasked uses a poll that does not wait to tell whether the peer hung up or sent
 * bytes between exchanges.
 */
#include "util/tcp_stream.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace qz_sdk_client::util {

namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

// A nullopt time-out leaves the timeval at zero, which the socket option takes as no time-out.
// That is why a zero duration is refused here. For example, 1.5 s gives total 1500000 µs, so
// tv_sec is 1 and tv_usec is 500000.
std::error_code set_timeout(int fd, int option, TcpStream::Timeout timeout) {
    timeval value{};
    if (timeout) {
        if (timeout->count() <= 0)
            return std::make_error_code(std::errc::invalid_argument);
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(*timeout).count();
        // Round a sub-microsecond time-out up rather than turning it into "no time-out".
        const auto total = micros == 0 ? 1 : micros;
        value.tv_sec = static_cast<time_t>(total / 1'000'000);
        value.tv_usec = static_cast<suseconds_t>(total % 1'000'000);
    }
    if (setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) != 0)
        return last_error();
    return {};
}

}  // namespace

TcpStream::TcpStream(int fd) : fd_(fd) {
    if (fd_ >= 0) {
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
}

TcpStream::~TcpStream() {
    close();
}

// The source is left holding -1, so its destructor closes nothing.
TcpStream::TcpStream(TcpStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      read_timeout_(other.read_timeout_),
      write_timeout_(other.write_timeout_) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
    if (this != &other) {
        // The self-move check keeps a stream from closing the very descriptor it is about to keep.
        close();
        fd_ = std::exchange(other.fd_, -1);
        read_timeout_ = other.read_timeout_;
        write_timeout_ = other.write_timeout_;
    }
    return *this;
}

TcpStream TcpStream::connect(const SocketAddress& address, std::error_code& error) {
    error.clear();
    const int fd = ::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        error = last_error();
        return {};
    }
    int result;
    // An interrupted connect is retried until it either succeeds or fails for another reason.
    do {
        result = ::connect(fd, address.data(), address.size());
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        error = last_error();
        ::close(fd);
        return {};
    }
    return TcpStream(fd);
}

TcpStream TcpStream::connect(const SocketAddress& address, std::error_code& error,
                             std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    error.clear();
    // The socket is non-blocking here so that connect returns EINPROGRESS at once and is not left
    // to the operating system's own time-out.
    const int fd =
        ::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
        error = last_error();
        return {};
    }
    // Records the error, closes the unfinished socket and returns a stream holding -1.
    auto give_up = [&](std::error_code why) {
        error = why;
        ::close(fd);
        return TcpStream();
    };
    if (::connect(fd, address.data(), address.size()) != 0) {
        if (errno != EINPROGRESS && errno != EINTR)
            return give_up(last_error());
        // Wait for the outcome, at most until the deadline.
        for (;;) {
            const auto left = deadline - steady_clock::now();
            if (left <= nanoseconds::zero())
                return give_up(std::make_error_code(std::errc::timed_out));
            // Rounds up to whole milliseconds so poll never wakes before the deadline: 2.3 ms left
            // becomes 3 ms. The 1,000,000 ms cap keeps the value inside an int, and the loop then
            // recomputes what is left.
            const auto millis =
                duration_cast<milliseconds>(left + milliseconds(1) - nanoseconds(1));
            pollfd entry{fd, POLLOUT, 0};
            const int ready =
                ::poll(&entry, 1,
                       static_cast<int>(std::min<milliseconds::rep>(millis.count(), 1'000'000)));
            // Zero means poll timed out and EINTR means it was interrupted; in both cases the loop
            // checks the deadline again.
            if (ready > 0)
                break;
            if (ready < 0 && errno != EINTR)
                return give_up(last_error());
        }
        // A writable socket only shows that the connect ended; SO_ERROR tells whether it
        // succeeded.
        int outcome = 0;
        socklen_t length = sizeof outcome;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &outcome, &length) != 0)
            return give_up(last_error());
        if (outcome != 0)
            return give_up({outcome, std::system_category()});
    }
    // Blocking mode is restored so that later sends and receives wait under the SO_* time-outs,
    // like a stream from the plain connect.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return give_up(last_error());
    return TcpStream(fd);
}

std::error_code TcpStream::set_read_timeout(Timeout timeout) {
    const auto failure = set_timeout(fd_, SO_RCVTIMEO, timeout);
    // The remembered time-out changes only when the kernel accepted the new one.
    if (!failure)
        read_timeout_ = timeout;
    return failure;
}

std::error_code TcpStream::set_write_timeout(Timeout timeout) {
    const auto failure = set_timeout(fd_, SO_SNDTIMEO, timeout);
    if (!failure)
        write_timeout_ = timeout;
    return failure;
}

bool TcpStream::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE. A
        // partial write advances the span and the rest is sent again.
        const ssize_t written = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A send that accepts nothing ends the loop instead of spinning on it.
        if (written == 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

namespace {

// Waits until `fd` has something to read or `deadline` has passed. False (errno ETIMEDOUT) when
// the deadline passed first.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    // Recomputes the time left after every interrupted poll, so repeated signals cannot stretch
    // the wait past the deadline.
    for (;;) {
        const auto left = deadline - steady_clock::now();
        if (left <= nanoseconds::zero()) {
            errno = ETIMEDOUT;
            return false;
        }
        // Rounded up, so that a wait never ends before the deadline.
        const auto millis = duration_cast<milliseconds>(left + milliseconds(1) - nanoseconds(1));
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(
            &entry, 1, static_cast<int>(std::min<milliseconds::rep>(millis.count(), 1'000'000)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

}  // namespace

TcpStream::Deadline TcpStream::deadline_after(std::chrono::nanoseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    // Guards the addition against overflow: a time-out that would pass the clock's maximum gives
    // nullopt, which means no deadline at all.
    if (timeout > Clock::time_point::max() - now)
        return std::nullopt;
    return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

TcpStream::Deadline TcpStream::exchange_deadline() const {
    // Without a read time-out there is no deadline, and reads then block until data or an error
    // arrives.
    if (!read_timeout_)
        return std::nullopt;
    return deadline_after(*read_timeout_);
}

bool TcpStream::read_exact(std::span<std::uint8_t> bytes, Deadline deadline) {
    while (!bytes.empty()) {
        // With a deadline, each recv runs only after poll has reported data, so a peer sending one
        // byte at a time still runs out of time. Without one, only SO_RCVTIMEO bounds each recv.
        if (deadline && !wait_readable(fd_, *deadline))
            return false;
        const ssize_t received = ::recv(fd_, bytes.data(), bytes.size(), 0);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // recv returning 0 means the peer closed the stream, so the rest of the bytes can never
        // arrive.
        if (received == 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(received));
    }
    return true;
}

bool TcpStream::peer_gone_or_unasked() const {
    if (fd_ < 0)
        return true;
    // POLLRDHUP reports that the peer shut down its side. The zero time-out makes poll answer at
    // once and consume nothing.
    pollfd entry{fd_, POLLIN | POLLRDHUP, 0};
    const int ready = ::poll(&entry, 1, 0);
    // An interrupted poll counts as the peer being present; any other poll failure counts as gone.
    if (ready < 0)
        return errno != EINTR;
    // Nothing to read and no hang-up: the peer is there and in step.
    return ready > 0 && entry.revents != 0;
}

void TcpStream::shutdown() {
    // The descriptor stays open after this; close, or the destructor, still has to release it.
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

void TcpStream::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Setting -1 makes a second close, and the destructor after an explicit close, do nothing.
        fd_ = -1;
    }
}

}  // namespace qz_sdk_client::util
