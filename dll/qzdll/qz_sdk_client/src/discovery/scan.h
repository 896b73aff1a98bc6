#pragma once

#include "device/device.h"
#include "error.h"

#include <chrono>
#include <vector>

namespace qz_sdk_client::client {
class Client;
}

namespace qz_sdk_client::discovery {

// The DNS-SD scan: browses "_wd-command-api._tcp.local." for `duration`, connects to every
// resolved device and runs the handshake with the client's time-out. Returns the records in
// the order they were connected (the caller sorts them); fails only with
// DeviceDiscoveryError when the browsing facility cannot start.
error::Result<std::vector<device::Device>> scan(const client::Client& client, std::chrono::nanoseconds duration);

}  // namespace qz_sdk_client::discovery
