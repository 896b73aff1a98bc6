#include "discovery/scan.h"

#include "client/client.h"
#include "client/left_out_report.h"
#include "handshake/handshake.h"
#include "util/socket_address.h"
#include "util/tcp_stream.h"

#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace qz_sdk_client::discovery {
namespace {

using error::Error;

// One line on standard output, written in one piece so that lines of parallel scans do not mix.
void print_line(const std::string& text) {
    std::cout << (text + "\n") << std::flush;
}

util::SocketAddress socket_address(const ServiceAddress& address, std::uint16_t port) {
    if (address.family == AF_INET)
        return util::SocketAddress::ipv4(address.ipv4, port);
    return util::SocketAddress::ipv6(address.ipv6, port, address.interface_index);
}

// Connects to a resolved device: its addresses one after the other, the first that accepts
// wins. The handshake then decides whether it is listed.
void connect_service(const ResolvedService& service, std::chrono::nanoseconds io_timeout,
                     std::vector<device::Device>& found) {
    std::optional<util::TcpStream> stream;
    util::SocketAddress used;
    for (const auto& address : service.addresses) {
        const util::SocketAddress candidate = socket_address(address, service.port);
        std::error_code failure;
        util::TcpStream attempt = util::TcpStream::connect(candidate, failure);
        if (!failure) {
            stream = std::move(attempt);
            used = candidate;
            break;
        }
    }
    if (!stream) {
        print_line("Failed to connect to device " + Error(Error::Kind::NetworkError).diagnostic());
        std::string tried;
        for (const auto& address : service.addresses)
            tried +=
                (tried.empty() ? "" : ", ") + socket_address(address, service.port).to_string();
        client::report_left_out("\"" + service.instance_name + "\" (" + tried + ")",
                                "no address accepts a connection");
        return;
    }
    const std::string where = "\"" + service.instance_name + "\" (" + used.to_string() + ")";
    auto device = handshake::handshake(std::move(*stream), used, io_timeout);
    if (device) {
        found.push_back(std::move(device).value());
    } else if (device.error().kind() == Error::Kind::ClientSoftwareTooOldForDevice) {
        print_line("Encountered a device with newer (incompatible) firmware");
        client::report_left_out(where, "newer (incompatible) firmware");
    } else {
        print_line("Failed to connect to device " + device.error().diagnostic());
        client::report_left_out(where, device.error().diagnostic());
    }
}

// The discovery worker: every resolved service in the order the stream delivers them, until the
// stream ends.
void discovery_worker(EventStream& events, std::chrono::nanoseconds io_timeout,
                      std::vector<device::Device>& found) {
    while (auto event = events.receive()) {
        if (event->kind == ServiceEventKind::ServiceResolved)
            connect_service(event->service, io_timeout, found);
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

    std::vector<device::Device> found;
    std::thread worker;
    try {
        worker = std::thread([&] { discovery_worker(*events, io_timeout, found); });
    } catch (const std::system_error&) {
        daemon->shutdown();
        return error::fail(
            Error(Error::Kind::DeviceDiscoveryError, "Failed to start the discovery worker"));
    }
    if (duration > std::chrono::nanoseconds::zero())
        std::this_thread::sleep_for(duration);
    // Ends the browse; the worker finishes what it is connecting and whatever is still queued.
    daemon->shutdown();
    worker.join();
    events.reset();
    daemon.reset();
    return found;
}

error::Result<std::vector<device::Device>> scan(const client::Client& client,
                                                std::chrono::nanoseconds duration) {
    return scan([] { return start_service_daemon(); }, duration, client.timeout());
}

}  // namespace qz_sdk_client::discovery
