#pragma once

#include "error.h"
#include "qz_api.h"
#include "util/device_connection.h"
#include "util/socket_address.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz_sdk_client::interface {
class Interface;
}

namespace qz_sdk_client::device {

using error::Result;

// One connected network device: the address it was reached at, the EAN and serial number read
// when it was connected, and a reference to its shared connection. Every operation but
// get_ean and get_serial_number is one request/response exchange with the device.
class Device {
public:
    Device(util::SocketAddress address, std::shared_ptr<util::DeviceConnection> connection)
        : address_(address), connection_(std::move(connection)) {}

    const util::SocketAddress& address() const { return address_; }
    std::uint64_t get_ean() const { return ean_; }
    std::uint64_t get_serial_number() const { return serial_number_; }
    const std::shared_ptr<util::DeviceConnection>& connection() const { return connection_; }

    Result<std::string> get_name();
    Result<std::string> get_nickname();
    Result<void> set_nickname(std::string_view nickname);
    Result<void> identify();
    Result<std::uint64_t> get_firmware_ean();
    Result<std::uint64_t> get_feature_ean();
    Result<std::string> get_firmware_version();
    Result<std::string> get_bootloader_version();
    Result<std::string> get_pcb_revision();
    Result<std::chrono::sys_seconds> get_manufacturing_date();
    // One interface record per index 0 .. count - 1, each sharing this device's connection. A
    // device is a box with ports, not a switch fabric: a count above kMaxInterfaces is a lie (or a
    // fault) that would have callers query each of tens of thousands of interfaces, and fails.
    static constexpr std::uint32_t kMaxInterfaces = 256;
    Result<std::vector<interface::Interface>> get_interfaces();

    // The firmware transfer: holds the connection for its whole length, with 5-second
    // time-outs that are restored afterwards. `callback_record` may be null.
    Result<void> update_firmware_from_blob(std::span<const std::uint8_t> firmware,
                                           const qz_firmware_update_callbacks_t* callback_record);
    // Reads the file completely, then transfers it. The path is the file name's bytes, in
    // whatever encoding.
    Result<void> update_firmware_from_path(const std::string& path,
                                           const qz_firmware_update_callbacks_t* callbacks);

    // The handshake's three steps (see handshake::handshake).
    Result<void> update_protocol_version();
    Result<void> update_ean();
    Result<void> update_serial_number();

private:
    util::SocketAddress address_;
    std::uint64_t ean_ = 0;
    std::uint64_t serial_number_ = 0;
    std::shared_ptr<util::DeviceConnection> connection_;
};

}  // namespace qz_sdk_client::device
