// Device and interface reports as tables and detail blocks for people, and as JSON for scripts.
// A field whose getter failed is "n/a" in text and null in JSON; JSON names the failed status
// of each such field under "errors".
#pragma once

#include "device_report.h"

#include <ostream>
#include <string>
#include <vector>

namespace qzctl::render {

// One row per device: index, name, nickname, EAN, serial, firmware EAN, firmware, bootloader and
// PCB versions, manufacturing date, number of interfaces.
void device_table(std::ostream& out, const std::vector<device_report::DeviceReport>& reports);
// Every field of one device, one per line, with the status of each failed getter.
void device_details(std::ostream& out, const device_report::DeviceReport& report);
// One block per interface.
void interface_details(std::ostream& out,
                       const std::vector<device_report::InterfaceReport>& reports);

std::string devices_json(const std::vector<device_report::DeviceReport>& reports);
std::string device_json(const device_report::DeviceReport& report);
std::string interfaces_json(const std::vector<device_report::InterfaceReport>& reports);

}  // namespace qzctl::render
