#pragma once

#include "device/device.h"
#include "error.h"

#include <chrono>
#include <vector>

namespace qz_sdk_client::client {

// What a scan is run with: the I/O time-out every connection it opens receives.
class Client {
public:
    static constexpr std::chrono::nanoseconds kDefaultTimeout =
        std::chrono::seconds(1) + std::chrono::nanoseconds(337'000'000);

    std::chrono::nanoseconds timeout() const { return timeout_; }

    // Finds the devices on every local network for `duration`, connects to each and returns
    // them sorted by EAN, then serial number. When the environment variable
    // QZ_API_STATIC_DEVICES is set ("host:port,[v6]:port,..."), the listed addresses are
    // connected instead of browsing.
    error::Result<std::vector<device::Device>> scan(std::chrono::nanoseconds duration) const;

private:
    std::chrono::nanoseconds timeout_ = kDefaultTimeout;
};

// Sorts device records ascending by EAN, then serial number, keeping the connection order of
// equal pairs.
void sort_devices(std::vector<device::Device>& devices);

// Connects to each address in turn and runs the handshake, printing the usual line for a device
// that is left out. Used by the static-device seam.
std::vector<device::Device> connect_static_devices(
    const std::vector<util::SocketAddress>& addresses, std::chrono::nanoseconds timeout);

// Parses "host:port,[v6]:port,..." (see SocketAddress::parse); entries that do not parse are
// reported on standard output and skipped.
std::vector<util::SocketAddress> parse_address_list(std::string_view text);

inline constexpr const char* static_devices_environment_variable = "QZ_API_STATIC_DEVICES";

}  // namespace qz_sdk_client::client
