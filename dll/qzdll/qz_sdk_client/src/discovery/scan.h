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

// How long a service resolved at the end of a scan may still take to connect. Nothing holds a
// scan longer: connections and handshakes run side by side, each bounded by the client time-out
// and by the end of the scan's duration (or this long after it started, for one that started
// late), so silent or slow hosts cannot stretch it.
inline constexpr std::chrono::milliseconds kConnectGrace{150};

// The DNS-SD scan: browses "_wd-command-api._tcp.local." for `duration`, connects to every
// resolved device and runs the handshake with the client's time-out, ending within `duration`
// plus kConnectGrace (and the moment the browsing facility takes to stop). Returns the records
// in the order their services were resolved (the caller sorts them); fails only with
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
