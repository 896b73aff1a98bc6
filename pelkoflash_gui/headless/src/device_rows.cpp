#include "device_rows.h"

#include <algorithm>

#include "pelkoflash_gui/firmware_catalogue.h"

namespace pelkoflash_gui::headless {
namespace {

std::string SubItem(const DeviceRow& row, int index) {
    return index < static_cast<int>(row.sub_items.size()) ? row.sub_items[index] : std::string();
}

}  // namespace

bool RowReport::NeedsUpdate() const {
    return updatable && !offered.empty() && offered != "missing" && offered != firmware;
}

RowReport ReportOf(const DeviceList& list, int row) {
    const DeviceRow& r = *list.Row(row);
    RowReport report;
    report.row = row;
    report.kind = IsNetworkRow(&r) ? "network" : "card";
    report.name = r.caption;
    report.number = SubItem(r, kSubCardNumber);
    report.serial = SubItem(r, kSubSerial);
    report.firmware = SubItem(r, kSubFirmwareVersion);
    report.offered = SubItem(r, kSubNewFirmwareVersion);
    report.family = SubItem(r, kSubFamilyMarker);
    report.updatable = IsUpdatable(&r);
    report.release_notes = HasReleaseNotes(&r, kSubReleaseNotes);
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
    rows.reserve(static_cast<std::size_t>(std::max(list.Count(), 0)));
    for (int i = 0; i < list.Count(); ++i)
        rows.push_back(ReportOf(list, i));
    return rows;
}

std::optional<RowReport> FindSameDevice(const std::vector<RowReport>& rows, const RowReport& row) {
    for (const RowReport& candidate : rows) {
        if (candidate.kind == row.kind && candidate.family == row.family &&
            candidate.serial == row.serial) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace pelkoflash_gui::headless
