#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform::pelko_driver {

// An open device file. Closing the object closes the handle.
class Device {
public:
    virtual ~Device() = default;

    // One synchronous device-control request: `buffer` is sent and, after the call, holds what the
    // driver wrote back (the same size both ways). Returns true on success with `bytes_returned`
    // set; on failure returns false and sets `error` to an errno value.
    virtual bool control(std::uint32_t code, std::span<std::uint8_t> buffer,
                         std::uint32_t& bytes_returned, int& error) = 0;
};

// Opens a device file for reading and writing. A character device gets one ioctl per request; a
// Unix stream socket is a simulated device (wire format in socket_wire.h). Any other path, or a
// missing one, fails. On failure returns null and sets `error` to an errno value.
std::unique_ptr<Device> open_device(const std::string& path, int& error);

// strerror's text for `code` followed by a line break; an empty text when the system has none.
std::string system_error_text(int code);

}  // namespace platform::pelko_driver
