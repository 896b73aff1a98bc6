#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::pelko_driver {

// The folder of the device files, ending with "/": "/dev/", or the value of the environment
// variable PELKO_DEVICE_NAMESPACE (read at each call; a missing trailing "/" is added).
std::string device_namespace();

// The device file of card `card` of driver `driver` with suffix `suffix`, e.g. "/dev/zbusy0.info".
std::string device_path(std::string_view driver, int card, std::string_view suffix);

struct DeviceFileName {
    std::string driver;
    int card = 0;
    bool operator==(const DeviceFileName&) const = default;
};

// The devices of the namespace that have a device file with `suffix`: every entry named
// <driver><card>.<suffix> where driver is letters only and card is decimal, sorted by driver
// name, then card number.
std::vector<DeviceFileName> list_devices(std::string_view suffix = "info");

}  // namespace platform::pelko_driver
