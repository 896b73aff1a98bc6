#include "handshake/handshake.h"

#include <iostream>
#include <memory>

namespace qz_sdk_client::handshake {

using error::Error;

error::Result<device::Device> handshake(util::TcpStream stream, const util::SocketAddress& address,
                                        std::chrono::nanoseconds timeout,
                                        util::TcpStream::Deadline cap) {
    if (const auto failure = stream.set_read_timeout(timeout)) {
        std::cout << "Failed to set TCP read timeout " << failure.message() << " (os error "
                  << failure.value() << ")" << std::endl;
    }
    if (const auto failure = stream.set_write_timeout(timeout)) {
        std::cout << "Failed to set TCP write timeout " << failure.message() << " (os error "
                  << failure.value() << ")" << std::endl;
    }
    // The three exchanges together end within the time-out, not each of them: a device that
    // answers slowly cannot hold a scan's worker for three time-outs.
    auto connection = std::make_shared<util::DeviceConnection>(std::move(stream));
    util::TcpStream::Deadline deadline = util::TcpStream::deadline_after(timeout);
    if (cap && (!deadline || *cap < *deadline))
        deadline = cap;
    connection->set_deadline(deadline);
    device::Device device(address, connection);
    if (auto step = device.update_protocol_version(); !step)
        return error::fail(std::move(step).error());
    if (auto step = device.update_ean(); !step)
        return error::fail(std::move(step).error());
    if (auto step = device.update_serial_number(); !step)
        return error::fail(std::move(step).error());
    connection->set_deadline(std::nullopt);
    return device;
}

error::Result<device::Device> connect_device(const util::SocketAddress& address,
                                             std::chrono::nanoseconds timeout) {
    // The connection, too, is given up after `timeout` (a host that drops the request would
    // otherwise hold the caller for the operating system's connect time-out of minutes).
    const auto deadline = util::TcpStream::deadline_after(timeout);
    std::error_code failure;
    util::TcpStream stream = deadline ? util::TcpStream::connect(address, failure, *deadline)
                                      : util::TcpStream::connect(address, failure);
    if (failure)
        return error::fail(Error(Error::Kind::NetworkError));
    return handshake(std::move(stream), address, timeout);
}

}  // namespace qz_sdk_client::handshake
