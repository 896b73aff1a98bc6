#pragma once

#include "discovery/event_stream.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace qz_sdk_client::discovery {

// One Avahi event loop with its own thread: either a connection to the system's mDNS daemon or
// an mDNS engine of our own. It browses one service type and pushes the browse's events to the
// stream it was made with.
class AvahiBackend {
public:
    virtual ~AvahiBackend() = default;

    // Starts browsing and the event-loop thread. False (with a reason) when the browse cannot
    // start.
    virtual bool browse(const std::string& type, const std::string& domain, std::string& error) = 0;
    // Ends the browse; SearchStopped is the last event it pushes. Never called on the loop thread.
    virtual void stop() = 0;
};

// Connects to a running system daemon over D-Bus. Null (with a reason) when none answers.
// `on_lost` runs on the loop thread when the daemon goes away during the browse.
std::unique_ptr<AvahiBackend> connect_system_daemon(EventSink& events,
                                                    std::function<void()> on_lost,
                                                    std::string& error);

// Starts an in-process mDNS engine on every local IPv4 and IPv6 interface. It only listens and
// asks; it publishes nothing. Null (with a reason) when its sockets cannot be opened.
std::unique_ptr<AvahiBackend> start_embedded_engine(EventSink& events, std::string& error);

// How a browsing facility gets its backends; the real ones above unless a test swaps them.
struct BackendStarters {
    std::function<std::unique_ptr<AvahiBackend>(EventSink&, std::function<void()>, std::string&)>
        system_daemon = connect_system_daemon;
    std::function<std::unique_ptr<AvahiBackend>(EventSink&, std::string&)> embedded_engine =
        start_embedded_engine;
};

// How long stopping and releasing the backends may hold up whoever ends a browse. A hung system
// daemon (stopped, not dead) blocks every call into it; what is still stopping after this is
// left to finish on its own thread.
inline constexpr std::chrono::milliseconds release_budget{100};

}  // namespace qz_sdk_client::discovery
