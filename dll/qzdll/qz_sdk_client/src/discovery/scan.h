#pragma once

#include "device/device.h"
#include "discovery/service_daemon.h"
#include "error.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace qz_sdk_client::client {
class Client;
}

namespace qz_sdk_client::discovery {

// The service type every network device announces.
inline constexpr const char* device_service_type = "_wd-command-api._tcp.local.";

// The DNS-SD scan: browses "_wd-command-api._tcp.local." for `duration`, connects to every
// resolved device and runs the handshake with the client's time-out. Returns the records in
// the order they were connected (the caller sorts them); fails only with
// DeviceDiscoveryError when the browsing facility cannot start.
error::Result<std::vector<device::Device>> scan(const client::Client& client,
                                                std::chrono::nanoseconds duration);

// The same with the daemon made by `start_daemon` (null: cannot start) and an explicit I/O
// time-out for the connections.
using DaemonStarter = std::function<std::unique_ptr<ServiceDaemon>()>;
error::Result<std::vector<device::Device>> scan(const DaemonStarter& start_daemon,
                                                std::chrono::nanoseconds duration,
                                                std::chrono::nanoseconds io_timeout);

}  // namespace qz_sdk_client::discovery
