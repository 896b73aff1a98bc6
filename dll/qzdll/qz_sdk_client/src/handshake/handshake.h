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
// with ClientSoftwareTooOldForDevice at GET_EAN.
error::Result<device::Device> handshake(util::TcpStream stream, const util::SocketAddress& address,
                                        std::chrono::nanoseconds timeout);

// Opens a plain blocking TCP connection to `address` and runs the handshake. A connection that
// cannot be made fails with NetworkError.
error::Result<device::Device> connect_device(const util::SocketAddress& address,
                                             std::chrono::nanoseconds timeout);

}  // namespace qz_sdk_client::handshake
