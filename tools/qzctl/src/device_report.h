// Everything the library can tell about a device or one of its interfaces, read in one go. A
// getter that fails leaves its field empty with the failed status, so one bad answer does not
// hide the rest.
#pragma once

#include "api.h"
#include "qz_api.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qzctl::device_report {

struct DeviceReport {
    uint32_t index = 0;  // position in the scan's list
    uint64_t ean = 0;
    uint64_t serial_number = 0;
    api::Fetched<std::string> name;
    api::Fetched<std::string> nickname;
    api::Fetched<uint64_t> firmware_ean;
    api::Fetched<uint64_t> feature_ean;
    api::Fetched<std::string> firmware_version;
    api::Fetched<std::string> bootloader_version;
    api::Fetched<std::string> pcb_revision;
    api::Fetched<uint64_t> manufacturing_date;  // seconds since 1970-01-01 UTC
    api::Fetched<std::size_t> interface_count;
};

struct InterfaceReport {
    uint32_t index = 0;
    api::Fetched<std::string> nickname;
    api::Fetched<qz_interface_status_t> status;
    api::Fetched<qz_eth_config_t> config;     // in force
    api::Fetched<qz_eth_config_t> supported;  // what the interface can take
    api::Fetched<uint32_t> tc10_state;
};

DeviceReport read_device(uint32_t index, qz_device_t device);
// Reads the devices side by side, at most `jobs` at once; the result keeps the list's order.
std::vector<DeviceReport> read_devices(const std::vector<qz_device_t>& devices, std::size_t jobs);

InterfaceReport read_interface(uint32_t index, qz_interface_t interface);

// "2023-11-14T22:13:20Z"; nullopt for a time past the year 9999.
std::optional<std::string> iso8601_utc(uint64_t seconds);

}  // namespace qzctl::device_report
