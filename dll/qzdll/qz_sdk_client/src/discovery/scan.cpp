/*
 * Runs a timed browse and connects what it resolves: a worker thread feeds resolved services from
 * the daemon's stream to a ServiceConnector while the caller sleeps for the duration. Then
 * shutdown ends the stream, the worker drains it and exits, and finish() collects the devices.
 */
#include "discovery/scan.h"

#include "client/client.h"
#include "discovery/service_connector.h"

#include <system_error>
#include <thread>

namespace qz_sdk_client::discovery {
namespace {

using error::Error;

// The discovery worker: hands every resolved service to the connector, in the order the stream
// delivers them, until the stream ends.
void discovery_worker(EventStream& events, ServiceConnector& connector) {
    while (auto event = events.receive()) {
        if (event->kind == ServiceEventKind::ServiceResolved)
            connector.add(std::move(event->service));
    }
}

}  // namespace

error::Result<std::vector<device::Device>> scan(const DaemonStarter& start_daemon,
                                                std::chrono::nanoseconds duration,
                                                std::chrono::nanoseconds io_timeout) {
    std::unique_ptr<ServiceDaemon> daemon = start_daemon();
    if (!daemon)
        return error::fail(
            Error(Error::Kind::DeviceDiscoveryError, "Failed to create MDNS Service Daemon"));
    std::shared_ptr<EventStream> events = daemon->browse(device_service_type);
    if (!events)
        return error::fail(
            Error(Error::Kind::DeviceDiscoveryError, "Failed to browse for service"));

    // The connector's listen end is fixed here, before the worker starts, so every connection
    // deadline counts from the scan's start.
    ServiceConnector connector(io_timeout, std::chrono::steady_clock::now() + duration,
                               kConnectGrace);
    std::thread worker;
    try {
        // The worker captures events and connector by reference; both outlive it until the join
        // below.
        worker = std::thread([&] { discovery_worker(*events, connector); });
    } catch (const std::system_error&) {
        daemon->shutdown();
        return error::fail(
            Error(Error::Kind::DeviceDiscoveryError, "Failed to start the discovery worker"));
    }
    // A zero or negative duration skips the wait; the listen end is then already past, so each
    // attempt gets only the grace.
    if (duration > std::chrono::nanoseconds::zero())
        std::this_thread::sleep_for(duration);
    // Ends the browse; the worker hands on whatever is still queued.
    daemon->shutdown();
    worker.join();
    events.reset();
    // Ending the handle waits, within its release budget, for the backends to be released before
    // the connector's attempts are awaited.
    daemon.reset();
    return connector.finish();
}

error::Result<std::vector<device::Device>> scan(const client::Client& client,
                                                std::chrono::nanoseconds duration) {
    return scan([] { return start_service_daemon(); }, duration, client.timeout());
}

}  // namespace qz_sdk_client::discovery
