/*
 * Builds the device list that a scan returns. Client::scan takes one of two sources. When the
 * static-devices environment variable is set, parse_address_list splits its text and
 * connect_static_devices handshakes each address. Otherwise discovery::scan browses the network.
 * Both paths end in sort_devices, so the order does not depend on the source.
 */
#include "client/client.h"

#include "client/left_out_report.h"

#include "discovery/scan.h"
#include "handshake/handshake.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace qz_sdk_client::client {

using error::Error;

void sort_devices(std::vector<device::Device>& devices) {
    // The stable sort keeps records that share both EAN and serial number in the order they were
    // connected.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const device::Device& a, const device::Device& b) {
                         if (a.get_ean() != b.get_ean())
                             return a.get_ean() < b.get_ean();
                         return a.get_serial_number() < b.get_serial_number();
                     });
}

std::vector<util::SocketAddress> parse_address_list(std::string_view text) {
    std::vector<util::SocketAddress> addresses;
    while (!text.empty()) {
        const auto comma = text.find(',');
        auto entry = text.substr(0, comma);
        // Without a comma, the rest of the text is the last entry and the loop ends. For
        // "a:1,,b:2", the empty middle entry is skipped below.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        while (!entry.empty() && entry.front() == ' ')
            entry.remove_prefix(1);
        while (!entry.empty() && entry.back() == ' ')
            entry.remove_suffix(1);
        if (entry.empty())
            continue;
        if (auto address = util::SocketAddress::parse(entry)) {
            addresses.push_back(*address);
        } else {
            std::cout << "Ignoring unreadable device address " << entry << std::endl;
        }
    }
    return addresses;
}

std::vector<device::Device> connect_static_devices(
    const std::vector<util::SocketAddress>& addresses, std::chrono::nanoseconds timeout) {
    std::vector<device::Device> devices;
    for (const auto& address : addresses) {
        auto device = handshake::connect_device(address, timeout);
        if (device) {
            devices.push_back(std::move(device).value());
        } else if (device.error().kind() == Error::Kind::ClientSoftwareTooOldForDevice) {
            std::cout << "Encountered a device with newer (incompatible) firmware" << std::endl;
            report_left_out(address.to_string(), "newer (incompatible) firmware");
        } else {
            std::cout << "Failed to connect to device " << device.error().diagnostic() << std::endl;
            report_left_out(address.to_string(), device.error().diagnostic());
        }
    }
    return devices;
}

error::Result<std::vector<device::Device>> Client::scan(std::chrono::nanoseconds duration) const {
    std::vector<device::Device> devices;
    // An empty value still counts as set. It yields no addresses, an empty result and no browsing.
    if (const char* listed = std::getenv(static_devices_environment_variable); listed != nullptr) {
        devices = connect_static_devices(parse_address_list(listed), timeout_);
    } else {
        auto found = discovery::scan(*this, duration);
        // Only the browsing path can fail the whole scan.
        if (!found)
            return error::fail(std::move(found).error());
        devices = std::move(found).value();
    }
    sort_devices(devices);
    return devices;
}

}  // namespace qz_sdk_client::client
