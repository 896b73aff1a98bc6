#pragma once

#include <memory>
#include <string>

#include "pelko_driver/device.h"

namespace platform::pelko_driver {

// Connects to a simulated device's socket and reads its open status.
std::unique_ptr<Device> open_socket_device(const std::string& path, int& error);

}  // namespace platform::pelko_driver
