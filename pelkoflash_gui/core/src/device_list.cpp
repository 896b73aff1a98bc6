/*
 * Holds the device rows in a vector of DeviceRow and answers questions about a single row from its
 * sub_items strings: the driver family marker, whether it is a network row, whether it may be
 * updated and whether it has release notes. The DeviceList setters change a row only when the new
 * value differs. They then call on_row_changed, followed by on_change or on_select_item, so a
 * no-op change fires no callback. Row returns nullptr for any index out of range, and every row
 * helper accepts nullptr, so callers can chain Row(SelectedIndex()) without checking first.
 */
#include "pelkoflash_gui/device_list.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace pelkoflash_gui {
namespace {

// Every byte at or below space counts as blank, control characters included, so "\t View \r"
// becomes "View".
std::string Trimmed(const std::string& text) {
    const auto first =
        std::find_if_not(text.begin(), text.end(), [](unsigned char c) { return c <= ' '; });
    const auto last =
        std::find_if_not(text.rbegin(), text.rend(), [](unsigned char c) { return c <= ' '; });
    // For all-blank text, first reaches end() while last.base() reaches begin(), so the range is
    // empty or inverted and an empty string is returned.
    if (first >= last.base())
        return {};
    return std::string(first, last.base());
}

}  // namespace

// Any card type not listed gets icon index 0.
int IconForCardType(int card_type) {
    switch (card_type) {
        case 48:
        case 68:
        case 80:
        case 90:
            return 1;
        case 54:
        case 56:
        case 60:
            return 2;
        case 58:
        case 64:
        case 70:
            return 3;
        case 50:
            return 4;
        case 62:
            return 5;
        case 72:
        case 74:
        case 78:
        case 82:
        case 84:
            return 6;
        case 76:
            return 7;
        case 86:
            return 8;
        case 88:
            return 9;
        case 92:
            return 11;
        default:
            return 0;
    }
}

// driver_name must be NUL-terminated. "zbusyr" is tested first, case-sensitively over six
// characters; otherwise the five-character test below would report it as "zbusy". The other
// families match case-insensitively on their first five characters and return the lower-case
// spelling, so "ZBUSF123" gives "zbusf". An empty result means no known family.
std::string FamilyMarkerOf(const char* driver_name) {
    if (std::strncmp(driver_name, "zbusyr", 6) == 0)
        return "zbusyr";
    for (const char* family : {"zbusy", "zbusf", "zbusl"}) {
        if (::strncasecmp(driver_name, family, 5) == 0)
            return family;
    }
    return {};
}

// The family-marker cell serves as the driver name; a null row or a row too short for that cell
// gives an empty string.
std::string DriverNameOf(const DeviceRow* row) {
    if (row == nullptr || row->sub_items.size() <= kSubFamilyMarker)
        return {};
    return row->sub_items[kSubFamilyMarker];
}

bool IsNetworkRow(const DeviceRow* row) {
    return ::strcasecmp(DriverNameOf(row).c_str(), "qzdll") == 0;
}

// A missing row or a missing flag cell counts as updatable; only the exact text "0" marks a row as
// not updatable.
bool IsUpdatable(const DeviceRow* row) {
    if (row == nullptr || row->sub_items.size() <= kSubUpdatable)
        return true;
    return row->sub_items[kSubUpdatable] != "0";
}

// The caller supplies the column index. A cell counts as having notes when it is non-blank after
// Trimmed, so "View" counts and " " does not. A negative or too-large index gives false.
bool HasReleaseNotes(const DeviceRow* row, int release_notes_index) {
    if (row == nullptr || release_notes_index < 0 ||
        release_notes_index >= static_cast<int>(row->sub_items.size())) {
        return false;
    }
    return !Trimmed(row->sub_items[static_cast<std::size_t>(release_notes_index)]).empty();
}

// The stored pointer is returned only for rows whose driver name equals "qzdll"
// case-insensitively; any other row gives nullptr even when network_device is set.
TQzDeviceInfo* NetworkDeviceOf(const DeviceRow* row) {
    return IsNetworkRow(row) ? row->network_device : nullptr;
}

DeviceRow* DeviceList::Row(int index) {
    if (index < 0 || index >= Count())
        return nullptr;
    return &rows_[static_cast<std::size_t>(index)];
}

const DeviceRow* DeviceList::Row(int index) const {
    if (index < 0 || index >= Count())
        return nullptr;
    return &rows_[static_cast<std::size_t>(index)];
}

// on_rows_reset fires after the vector is emptied, so the listener sees zero rows; no per-row
// callbacks fire.
void DeviceList::Clear() {
    rows_.clear();
    if (on_rows_reset)
        on_rows_reset();
}

// No callback fires here. The returned index equals the row count before the push.
int DeviceList::Add(DeviceRow row) {
    rows_.push_back(std::move(row));
    return Count() - 1;
}

// on_row_changed fires before on_change, and only when the checked state actually flips.
void DeviceList::SetChecked(int index, bool checked) {
    DeviceRow* row = Row(index);
    if (row == nullptr || row->checked == checked)
        return;
    row->checked = checked;
    if (on_row_changed)
        on_row_changed(index);
    if (on_change)
        on_change(index);
}

void DeviceList::SetSelected(int index, bool selected) {
    DeviceRow* row = Row(index);
    if (row == nullptr || row->selected == selected)
        return;
    row->selected = selected;
    if (on_row_changed)
        on_row_changed(index);
    if (on_select_item)
        on_select_item(index, selected);
}

// Returns the first selected row in list order, or -1 when none is selected; Row turns -1 into
// nullptr.
int DeviceList::SelectedIndex() const {
    for (int i = 0; i < Count(); ++i) {
        if (rows_[static_cast<std::size_t>(i)].selected)
            return i;
    }
    return -1;
}

int DeviceList::CheckedCount() const {
    return static_cast<int>(
        std::count_if(rows_.begin(), rows_.end(), [](const DeviceRow& r) { return r.checked; }));
}

// Each checked row sets exactly one flag, network for qzdll rows and can for everything else, so
// both flags can end up true.
CheckedKinds DeviceList::GetCheckedKinds() const {
    CheckedKinds kinds;
    for (const auto& row : rows_) {
        if (!row.checked)
            continue;
        if (IsNetworkRow(&row)) {
            kinds.network = true;
        } else {
            kinds.can = true;
        }
    }
    return kinds;
}

}  // namespace pelkoflash_gui
