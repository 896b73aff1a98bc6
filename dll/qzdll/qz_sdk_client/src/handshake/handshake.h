#pragma once

#include "device/device.h"
#include "error.h"
#include "util/socket_address.h"
#include "util/tcp_stream.h"

#include <chrono>

namespace qz_sdk_client::handshake {

// Turns a connected stream into a device record: sets the read and write time-outs to
// `timeout` (printing a line when one cannot be set, and going on), creates the device's
// connection, then asks GET_VERSION, GET_EAN and GET_SERIAL_NUMBER. The first failing step ends
// the handshake with its error and closes the stream. A device speaking a newer protocol fails
// with ClientSoftwareTooOldForDevice at GET_EAN. The three exchanges end within `timeout` as a
// whole, and by `cap` when one is given (a scan's end).
error::Result<device::Device> handshake(util::TcpStream stream, const util::SocketAddress& address,
                                        std::chrono::nanoseconds timeout,
                                        util::TcpStream::Deadline cap = std::nullopt);

// Opens a TCP connection to `address` (given up after `timeout`) and runs the handshake. A
// connection that cannot be made fails with NetworkError.
error::Result<device::Device> connect_device(const util::SocketAddress& address,
                                             std::chrono::nanoseconds timeout);

}  // namespace qz_sdk_client::handshake
