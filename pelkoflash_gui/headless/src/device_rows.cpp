/*
 * Turns each row of the wizard's device list into a RowReport by reading the row's sub-items at
 * fixed indexes, and checks whether the firmware named for each network row can be sent. The plain
 * ReportsOf builds one report per row in list order, so each report's row number is its position
 * in the list. The catalogue overload builds on those reports and, for each network device, looks
 * up its firmware EAN in the catalogue, or failing that in the index file in the current
 * directory. No state is kept between calls.
 */
#include "device_rows.h"

#include <algorithm>

#include "pelkoflash_gui/firmware_catalogue.h"
#include "pelkoflash_gui/firmware_image_check.h"
#include "pelkoflash_gui/qzdll_wrapper.h"
#include "pelkoflash_gui/version_text.h"

namespace pelkoflash_gui::headless {
namespace {

// An index past the row's sub-items gives an empty string, so a short row yields blank fields
// rather than an out-of-range read.
std::string SubItem(const DeviceRow& row, int index) {
    return index < static_cast<int>(row.sub_items.size()) ? row.sub_items[index] : std::string();
}

}  // namespace

bool RowReport::NeedsUpdate() const {
    // An empty or "missing" offer never needs an update; otherwise the versions are compared
    // through SameVersion, not by plain text equality.
    return updatable && !offered.empty() && offered != "missing" && !SameVersion(firmware, offered);
}

RowReport ReportOf(const DeviceList& list, int row) {
    // The row is dereferenced unchecked, so `row` must be a position the list holds.
    const DeviceRow& r = *list.Row(row);
    RowReport report;
    report.row = row;
    report.kind = IsNetworkRow(&r) ? "network" : "card";
    report.name = r.caption;
    report.number = SubItem(r, kSubCardNumber);
    report.serial = SubItem(r, kSubSerial);
    // When the row's firmware is not known, its sub-item is ignored and kUnknownVersion is
    // reported instead.
    report.firmware = r.firmware_known ? SubItem(r, kSubFirmwareVersion) : kUnknownVersion;
    report.offered = SubItem(r, kSubNewFirmwareVersion);
    report.family = SubItem(r, kSubFamilyMarker);
    report.updatable = IsUpdatable(&r);
    report.release_notes = HasReleaseNotes(&r, kSubReleaseNotes);
    // A reason is only set for rows that cannot be updated, so it stays empty for updatable ones;
    // the row's kind picks the explanation.
    if (!report.updatable) {
        report.reason =
            report.kind == "network"
                ? std::string("no firmware for the device's firmware EAN in ") + kQzFirmwareIndex
                : "no firmware folder serves this device";
    }
    return report;
}

std::vector<RowReport> ReportsOf(const DeviceList& list) {
    std::vector<RowReport> rows;
    // The count is clamped at zero so a negative count cannot become a huge reservation; the loop
    // then runs no times.
    rows.reserve(static_cast<std::size_t>(std::max(list.Count(), 0)));
    for (int i = 0; i < list.Count(); ++i)
        rows.push_back(ReportOf(list, i));
    return rows;
}

std::vector<RowReport> ReportsOf(const DeviceList& list, const FirmwareCatalogue& catalogue) {
    std::vector<RowReport> rows = ReportsOf(list);
    for (RowReport& report : rows) {
        // Rows for which NetworkDeviceOf gives null keep the report ReportsOf built.
        const TQzDeviceInfo* info = NetworkDeviceOf(list.Row(report.row));
        if (info == nullptr)
            continue;
        QzFirmwareLookup firmware = catalogue.FindQzFirmware(info->FirmwareEan());
        // The index file in the working directory is read only when the catalogue neither found
        // the EAN nor named a file; if the working directory cannot be read, current_path gives an
        // empty path and the bare index name is used.
        if (!firmware.found && firmware.file.empty()) {
            std::error_code ec;
            firmware = LookupQzFirmware(std::filesystem::current_path(ec) / kQzFirmwareIndex,
                                        info->FirmwareEan());
        }
        if (firmware.file.empty())
            continue;  // no entry for the device: it is simply not updatable
        // The problem is marked with the index name; the rest of the report is unchanged, so an
        // updatable row can still carry a problem.
        if (const auto problem = FirmwareImageProblem(firmware.file))
            report.firmware_problem = *problem + " (named by " + kQzFirmwareIndex + ")";
    }
    return rows;
}

}  // namespace pelkoflash_gui::headless
