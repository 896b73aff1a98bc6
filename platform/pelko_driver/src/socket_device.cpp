/*
 * Implements the client end of the simulated-device wire. open_socket_device connects to the Unix
 * socket, sets a send and receive time-out, and accepts the handle only when the server's first
 * word is 0. SocketDevice::control then sends one request frame and blocks for its reply, reusing
 * a single frame buffer. After any transport failure the device is marked broken, and every later
 * call fails with ENODEV without touching the socket.
 */
#include "socket_device.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pelko_driver/socket_wire.h"

namespace platform::pelko_driver {
namespace {

using namespace socket_wire;

// A device that answers nothing for this long counts as gone.
constexpr int kReplyTimeoutSeconds = 30;

// Fills `size` bytes; false with errno set on error, time-out or end of stream.
bool receive_all(int fd, std::uint8_t* data, std::size_t size) {
    // MSG_WAITALL can still return short after a signal or a time-out, so the loop resumes where
    // it stopped. The SO_RCVTIMEO set at open shows up as EAGAIN and is reported as ETIMEDOUT.
    while (size > 0) {
        ssize_t got = ::recv(fd, data, size, MSG_WAITALL);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            errno = ETIMEDOUT;
            return false;
        }
        if (got <= 0) {
            if (got == 0)
                errno = ENODEV;  // the device went away
            return false;
        }
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

class SocketDevice final : public Device {
public:
    explicit SocketDevice(int fd) : fd_(fd) {}
    ~SocketDevice() override { ::close(fd_); }
    SocketDevice(const SocketDevice&) = delete;
    SocketDevice& operator=(const SocketDevice&) = delete;

    bool control(std::uint32_t code, std::span<std::uint8_t> buffer, std::uint32_t& bytes_returned,
                 int& error) override {
        bytes_returned = 0;
        if (broken_) {
            error = ENODEV;
            return false;
        }
        const auto size = static_cast<std::uint32_t>(buffer.size());
        // The frame is sized for the reply, which has the larger header. A 100-byte buffer sends
        // 108 bytes and receives 112, so one allocation serves both directions.
        frame_.resize(kReplyHeaderSize + buffer.size());
        put_u32(frame_.data(), code);
        put_u32(frame_.data() + 4, size);
        if (!buffer.empty())
            std::memcpy(frame_.data() + kRequestHeaderSize, buffer.data(), buffer.size());
        if (!send_all(fd_, frame_.data(), kRequestHeaderSize + buffer.size()) ||
            !receive_all(fd_, frame_.data(), kReplyHeaderSize + buffer.size())) {
            // A peer that has closed shows up as EPIPE or ECONNRESET and is reported as ENODEV,
            // the same as an end of stream.
            error = errno == EPIPE || errno == ECONNRESET ? ENODEV : errno;
            broken_ = true;  // the stream is out of step; every later request fails the same way
            return false;
        }
        // The buffer is copied back even when the device reports failure, so the caller sees
        // whatever the server wrote.
        if (!buffer.empty())
            std::memcpy(buffer.data(), frame_.data() + kReplyHeaderSize, buffer.size());
        if (get_u32(frame_.data()) == 0) {
            error = static_cast<int>(get_u32(frame_.data() + 4));
            return false;
        }
        bytes_returned = get_u32(frame_.data() + 8);
        return true;
    }

private:
    int fd_;
    bool broken_ = false;
    std::vector<std::uint8_t> frame_;
};

}  // namespace

std::unique_ptr<Device> open_socket_device(const std::string& path, int& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path exactly as long as sun_path is
    // rejected.
    if (path.size() >= sizeof address.sun_path) {
        error = ENAMETOOLONG;
        return nullptr;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    timeval timeout{kReplyTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        // A socket file nobody serves is a device that is not there.
        error = errno == ECONNREFUSED ? ENODEV : errno;
        ::close(fd);
        return nullptr;
    }
    std::uint8_t status[4];
    if (!receive_all(fd, status, sizeof status)) {
        error = errno;
        ::close(fd);
        return nullptr;
    }
    std::uint32_t open_status = get_u32(status);
    if (open_status != 0) {
        error = static_cast<int>(open_status);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<SocketDevice>(fd);
}

}  // namespace platform::pelko_driver
