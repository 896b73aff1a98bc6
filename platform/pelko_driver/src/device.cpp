#include "pelko_driver/device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "socket_device.h"

namespace platform::pelko_driver {
namespace {

// A kernel character device: each request is one ioctl on the in/out buffer.
class CharacterDevice final : public Device {
public:
    explicit CharacterDevice(int fd) : fd_(fd) {}
    ~CharacterDevice() override { ::close(fd_); }
    CharacterDevice(const CharacterDevice&) = delete;
    CharacterDevice& operator=(const CharacterDevice&) = delete;

    bool control(std::uint32_t code, std::span<std::uint8_t> buffer, std::uint32_t& bytes_returned,
                 int& error) override {
        int result;
        do {
            result = ::ioctl(fd_, static_cast<unsigned long>(code), buffer.data());
        } while (result < 0 && errno == EINTR);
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
