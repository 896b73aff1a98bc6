#pragma once

#include "error.h"
#include "typed/ethernet.h"
#include "util/device_connection.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qz_sdk_client::interface {

using error::Result;

// One interface of a device: a reference to the device's connection and the interface index
// (0-based; sent to the device as 16 bits). Stays usable after the device record is gone.
class Interface {
public:
    Interface(std::shared_ptr<util::DeviceConnection> connection, std::uint32_t index)
        : connection_(std::move(connection)), index_(index) {}

    std::uint32_t index() const { return index_; }
    const std::shared_ptr<util::DeviceConnection>& connection() const { return connection_; }

    Result<std::string> get_nickname();
    Result<void> set_nickname(std::string_view nickname);
    Result<qz_protocol::typed::InterfaceStatus> get_status();
    Result<qz_protocol::typed::EthConfig> get_eth_config();
    Result<qz_protocol::typed::EthConfig> get_supported_eth_configs();
    Result<void> set_eth_config(const qz_protocol::typed::EthConfig& config);
    // The device's 8-bit TC10 state, unchanged.
    Result<std::uint8_t> get_tc10_state();
    Result<void> send_tc10_command(std::uint8_t command);
    Result<void> identify();

private:
    std::uint16_t wire_index() const { return static_cast<std::uint16_t>(index_); }

    std::shared_ptr<util::DeviceConnection> connection_;
    std::uint32_t index_;
};

}  // namespace qz_sdk_client::interface
