#pragma once

#include "discovery/event_stream.h"

#include <memory>
#include <string>
#include <string_view>

namespace qz_sdk_client::discovery {

// A DNS-SD browsing facility: its own thread and sockets on every local interface, IPv4 and IPv6.
class ServiceDaemon {
public:
    virtual ~ServiceDaemon() = default;  // releases the thread and the sockets

    // Starts browsing one service type, e.g. "_wd-command-api._tcp.local.". Null on failure.
    // Only one browse per daemon.
    virtual std::shared_ptr<EventStream> browse(std::string_view service_type) = 0;

    // Tells the daemon to stop, without waiting for it. The browse's stream then ends once its
    // queued events have been received.
    virtual void shutdown() = 0;

    // "system daemon" or "embedded engine": which one serves the browse right now.
    virtual std::string backend_name() const = 0;
};

// Which mDNS implementation a daemon uses.
enum class BackendChoice {
    Automatic,       // the system daemon when one answers, else the embedded engine
    SystemDaemon,    // only the system daemon
    EmbeddedEngine,  // only the in-process engine
};

// Name of the environment variable that forces a backend: "daemon", "embedded" or "auto".
inline constexpr const char* backend_environment_variable = "QZ_MDNS_BACKEND";

// The choice the environment asks for (Automatic when unset or unknown).
BackendChoice backend_choice_from_environment();

struct BackendStarters;

// Starts a daemon. Null when no backend of the choice can start.
std::unique_ptr<ServiceDaemon> start_service_daemon(BackendChoice choice);
std::unique_ptr<ServiceDaemon> start_service_daemon(BackendChoice choice,
                                                    const BackendStarters& starters);
std::unique_ptr<ServiceDaemon> start_service_daemon();  // choice from the environment

}  // namespace qz_sdk_client::discovery
