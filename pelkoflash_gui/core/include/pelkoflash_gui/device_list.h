#pragma once
// The rows of the device list and the queries the wizard makes on them.
//
// A row holds a caption, up to seven text sub-items at fixed positions, an icon index and one
// attached value (the CAN channel of a CAN-library row, the TQzDeviceInfo of a network row):
//   0 card number / device index   1 serial number   2 firmware version
//   3 offered firmware version     4 release-notes link text ("View" or empty)
//   5 family marker                6 updatable flag ("1" or "0")

#include <functional>
#include <string>
#include <vector>

namespace pelkoflash_gui {

class TQzDeviceInfo;

enum SubItem : int {
    kSubCardNumber = 0,
    kSubSerial = 1,
    kSubFirmwareVersion = 2,
    kSubNewFirmwareVersion = 3,
    kSubReleaseNotes = 4,
    kSubFamilyMarker = 5,
    kSubUpdatable = 6,
};

// Columns as the list shows them (the caption is column 0, sub-item i is column i + 1).
inline constexpr int kReleaseNotesColumn = 5;
inline constexpr int kNetworkIcon = 10;

struct DeviceRow {
    std::string caption;
    std::vector<std::string> sub_items;
    int image_index = 0;
    int channel = -1;  // CAN-library row: channel of the card's first channel
    TQzDeviceInfo* network_device = nullptr;  // network row: snapshot owned by the network binding
    bool checked = false;
    bool selected = false;
    // False when the device's firmware version could not be read: the text shown then is a
    // stand-in, never a version to compare.
    bool firmware_known = true;
};

// Icon of a CAN-library row by card type.
int IconForCardType(int card_type);

// The family marker of a CAN-library driver name ("zbusy", "zbusyr", "zbusf", "zbusl"), or
// empty when the wizard does not know the family.
std::string FamilyMarkerOf(const char* driver_name);

// Row queries; `row` may be null.
std::string DriverNameOf(const DeviceRow* row);
bool IsNetworkRow(const DeviceRow* row);
bool IsUpdatable(const DeviceRow* row);
bool HasReleaseNotes(const DeviceRow* row, int release_notes_index);
TQzDeviceInfo* NetworkDeviceOf(const DeviceRow* row);

struct CheckedKinds {
    bool network = false;
    bool can = false;
    bool any() const { return network || can; }
};

// The rows in list order. Changing a row's check or selection calls the matching handler
// (as a list control reports such changes), whoever made the change.
class DeviceList {
public:
    std::function<void(int row)> on_change;                      // check state changed
    std::function<void(int row, bool selected)> on_select_item;  // selection changed
    std::function<void()> on_rows_reset;                         // all rows replaced
    std::function<void(int row)> on_row_changed;                 // any visible change of a row

    int Count() const { return static_cast<int>(rows_.size()); }
    bool Empty() const { return rows_.empty(); }
    DeviceRow* Row(int index);
    const DeviceRow* Row(int index) const;
    const std::vector<DeviceRow>& Rows() const { return rows_; }

    void Clear();
    // Adds a row and answers its index; the handlers are not called for it.
    int Add(DeviceRow row);
    void SetChecked(int index, bool checked);
    void SetSelected(int index, bool selected);

    // The first selected row, or -1.
    int SelectedIndex() const;
    int CheckedCount() const;
    CheckedKinds GetCheckedKinds() const;

private:
    std::vector<DeviceRow> rows_;
};

}  // namespace pelkoflash_gui
