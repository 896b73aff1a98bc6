#include "pelko_driver/device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pelko_driver/driver_abi.h"
#include "pelko_driver/requests.h"
#include "socket_device.h"

namespace platform::pelko_driver {
namespace {

// A kernel character device: each request is one ioctl on the in/out buffer. The request codes
// carry no size (driver_abi.h); the driver takes it from its table, and a call that succeeds has
// filled the whole buffer.
class CharacterDevice final : public Device {
public:
    explicit CharacterDevice(int fd) : fd_(fd) {}
    ~CharacterDevice() override { ::close(fd_); }
    CharacterDevice(const CharacterDevice&) = delete;
    CharacterDevice& operator=(const CharacterDevice&) = delete;

    bool control(std::uint32_t code, std::span<std::uint8_t> buffer, std::uint32_t& bytes_returned,
                 int& error) override {
        // The driver copies its table's size both ways: a shorter buffer would be overrun.
        if (buffer.size() < requests::buffer_size(code)) {
            error = EINVAL;
            bytes_returned = 0;
            return false;
        }
        // An interrupted request was not carried out; send it again, a bounded number of times.
        int result = -1;
        for (int tries = 0; tries < PELKO_ABI_MAX_INTERRUPTED_TRIES; ++tries) {
            result = ::ioctl(fd_, static_cast<unsigned long>(code), buffer.data());
            if (result >= 0 || errno != EINTR)
                break;
        }
        if (result < 0) {
            error = errno;
            bytes_returned = 0;
            return false;
        }
        bytes_returned = static_cast<std::uint32_t>(buffer.size());
        return true;
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<Device> open_device(const std::string& path, int& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = errno;
        return nullptr;
    }
    if (S_ISSOCK(info.st_mode))
        return open_socket_device(path, error);
    if (!S_ISCHR(info.st_mode)) {
        error = ENODEV;
        return nullptr;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    return std::make_unique<CharacterDevice>(fd);
}

}  // namespace platform::pelko_driver
