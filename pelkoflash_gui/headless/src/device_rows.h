#pragma once
// The rows of the wizard's device list as a report: what each device is, the firmware it runs
// and the firmware the folder offers, whether the wizard would update it and why not.

#include <optional>
#include <string>
#include <vector>

#include "pelkoflash_gui/device_list.h"
#include "pelkoflash_gui/firmware_catalogue.h"

namespace pelkoflash_gui::headless {

struct RowReport {
    int row = 0;             // position in the wizard's list
    std::string kind;        // "card" or "network"
    std::string name;        // the list's caption
    std::string number;      // card number or network device index
    std::string serial;      // serial number as the list shows it
    std::string family;      // "zbusy", "zbusyr", "zbusf", "zbusl" or "qzdll"
    std::string firmware;    // current firmware; "unknown" when it cannot be read
    std::string offered;     // offered firmware; empty or "missing" when none
    bool updatable = false;  // the wizard lets it be checked
    std::string reason;      // why it cannot be updated (empty when it can)
    bool release_notes = false;
    // Why the firmware the folder names for the device cannot be sent (empty when it can, or
    // when the folder names none).
    std::string firmware_problem;
    // Updatable and the folder offers firmware other than the one the device runs (a device
    // whose version is unknown is taken as not running it).
    bool NeedsUpdate() const;
};

RowReport ReportOf(const DeviceList& list, int row);
std::vector<RowReport> ReportsOf(const DeviceList& list);
// The same, with the firmware each network row's index entry names checked for being sendable.
std::vector<RowReport> ReportsOf(const DeviceList& list, const FirmwareCatalogue& catalogue);

}  // namespace pelkoflash_gui::headless
