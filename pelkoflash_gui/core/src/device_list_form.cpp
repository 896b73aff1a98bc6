// The device list of the window: rebuild, checks and selection, link cells, popup menu,
// LED blinking and the log descriptions of rows.

#include <strings.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "pelkoflash_gui/main_form.h"
#include "text_format.h"

namespace pelkoflash_gui {
namespace {

// The two products that are never listed (low half of their EAN).
constexpr std::uint32_t kHiddenEanLo1 = 0x30005679;
constexpr std::uint32_t kHiddenEanLo2 = 0x30006348;

// strtol gives 0 when the card-number text has no leading digits; a row with no sub-items also
// gives 0.
int CardNumberOf(const DeviceRow& row) {
    if (row.sub_items.empty())
        return 0;
    return static_cast<int>(std::strtol(row.sub_items[kSubCardNumber].c_str(), nullptr, 10));
}

// Restores the pointer and repainting when a rebuild ends, however it ends.
class RebuildScope {
public:
    // The constructor sets the busy pointer and suspends repainting, and the destructor undoes
    // them in reverse order. Copying is deleted so the restore happens exactly once.
    explicit RebuildScope(WizardView& view) : view_(view) {
        view_.SetPointer(Pointer::Busy);
        view_.SetListRepaintSuspended(true);
    }
    RebuildScope(const RebuildScope&) = delete;
    RebuildScope& operator=(const RebuildScope&) = delete;
    ~RebuildScope() {
        view_.SetListRepaintSuspended(false);
        view_.SetPointer(Pointer::Normal);
    }

private:
    WizardView& view_;
};

}  // namespace

// Reloads the CAN library so that channels attached since the last call are counted, then rebuilds
// the rows. A row is made for channel 0 of each card, skipping hidden products, unknown driver
// families and cards whose number or serial cannot be read. Network devices are appended
// afterwards. Both exits reset the view's rows and the Next button. On an exception, the error is
// reported and the rows added so far stay in the list.
void TMainForm::RefreshDeviceList() {
    // While DoNotUpdateList_ is set, the call leaves both the list and the library untouched.
    if (DoNotUpdateList_)
        return;
    CanLibrary& can = *services_.can;
    can.canUnloadLibrary();
    can.canInitializeLibrary();
    int channels = 0;
    // channels starts at 0, so a call that writes nothing leaves the CAN loop empty and only
    // network rows get added.
    can.canGetNumberOfChannels(&channels);

    // The list is cleared before the try, so a throw part-way through leaves a partial list rather
    // than the old one.
    list_.Clear();
    try {
        // The scope ends with the try block, whether normally or by a throw, so the pointer and
        // repainting are restored before DeviceRowsReset runs.
        RebuildScope scope(view_);
        for (int c = 0; c < channels; ++c) {
            std::int32_t channel_on_card = -1;
            // A failed read also skips the channel, so each card appears once, through its channel
            // 0.
            if (can.canGetChannelData(c, kChannelOnCard, &channel_on_card,
                                      sizeof channel_on_card) != 0 ||
                channel_on_card != 0) {
                continue;
            }
            std::int32_t card_type = 0;
            std::array<std::uint32_t, 2> ean{};  // low half, high half
            const bool type_read =
                can.canGetChannelData(c, kCardType, &card_type, sizeof card_type) == 0;
            const bool ean_read = can.canGetChannelData(c, kEan, ean.data(), sizeof ean) == 0;
            // A product is hidden only when both the type and the EAN reads succeed and the low
            // EAN half matches; if either read fails, the channel is listed.
            if (type_read && ean_read && (ean[0] == kHiddenEanLo1 || ean[0] == kHiddenEanLo2))
                continue;

            std::array<char, 65> driver_name{};
            if (can.canGetChannelData(c, kDriverName, driver_name.data(), driver_name.size()) != 0)
                continue;
            // Forces termination in case the library filled all 65 bytes.
            driver_name.back() = '\0';
            const std::string marker = FamilyMarkerOf(driver_name.data());
            if (marker.empty())
                continue;

            std::int32_t card = 0;
            std::int32_t serial = 0;
            if (can.canGetChannelData(c, kCardNumber, &card, sizeof card) != 0 ||
                can.canGetChannelData(c, kSerialNumber, &serial, sizeof serial) != 0) {
                continue;
            }

            DeviceRow row;
            row.caption = "Unknown";
            std::array<char, 65> description{};
            if (can.canGetChannelData(c, kDescription, description.data(), description.size()) ==
                0) {
                description.back() = '\0';
                row.caption = description.data();
            }
            std::array<std::uint16_t, 4> revision{};
            std::string firmware = "0.0.0";
            row.firmware_known =
                can.canGetChannelData(c, kFirmwareRevision, revision.data(), sizeof revision) == 0;
            if (row.firmware_known)
                firmware = Format("%d.%d.%d", revision[3], revision[2], revision[0]);
            // Six cells are set first: card, serial, current firmware, an empty offered version
            // filled in below, the link text "View" and the family marker. The updatable flag is
            // appended after them.
            row.sub_items = {
                std::to_string(card), std::to_string(serial), firmware, "", "View", marker};
            // Set for every added row so the link, style and popup helpers know which sub-item
            // holds the release-notes text.
            iRelNotesIndex = kSubReleaseNotes;

            const std::string folder = catalogue_.FirmwareFolderFor(marker, card);
            row.sub_items[kSubNewFirmwareVersion] =
                catalogue_.OfferedFirmwareVersion(folder, ean[0], ean[1]);
            // A folder of "unknown" means no index matched. The row is marked not updatable and
            // its link text is cleared, so HasReleaseNotes returns false for it.
            if (folder == "unknown") {
                row.sub_items.emplace_back("0");
                row.sub_items[kSubReleaseNotes].clear();
            } else {
                row.sub_items.emplace_back("1");
            }
            row.image_index = IconForCardType(card_type);
            // The channel is kept so FlashLedsOfCheckedDevices can open it later.
            row.channel = c;
            list_.Add(std::move(row));
        }
        // Network rows follow the CAN rows, and anything they throw is handled by the same catch.
        AddNetworkDevices();
    } catch (const std::exception& error) {
        view_.DeviceRowsReset();
        UpdateNextButton();
        view_.ReportError(error.what());
        return;
    }
    view_.DeviceRowsReset();
    UpdateNextButton();
}

// The wrapper is made on first use and reused afterwards. If the factory gives nothing or the scan
// fails, no network rows are added.
void TMainForm::AddNetworkDevices() {
    if (!FQzWrapper)
        FQzWrapper = services_.make_qz_wrapper();
    if (!FQzWrapper || !FQzWrapper->ScanDevices(services_.network_scan_timeout_ms))
        return;
    for (int i = 0; i < FQzWrapper->DeviceCount(); ++i)
        AddNetworkDeviceRow(FQzWrapper->GetDevice(i));
}

// The offered cell stays "missing" unless the catalogue finds the file and the index gives a
// non-empty version. "View" appears only when the release-notes file sits in the firmware file's
// folder. The updatable flag follows whether the file was found.
void TMainForm::AddNetworkDeviceRow(TQzDeviceInfo* info) {
    if (info == nullptr)
        return;
    DeviceRow row;
    row.caption = info->Name();
    const QzFirmwareLookup firmware = catalogue_.FindQzFirmware(info->FirmwareEan());
    std::string offered = "missing";
    std::string link;
    if (firmware.found) {
        if (!firmware.version.empty())
            offered = firmware.version;
        std::error_code ec;
        // The error_code overload makes an unreadable folder count as having no notes instead of
        // throwing.
        if (std::filesystem::exists(firmware.file.parent_path() / kReleaseNotesFile, ec))
            link = "View";
    }
    row.sub_items = {std::to_string(info->DeviceIndex()),
                     info->SerialNumberText(),
                     info->FirmwareVersion(),
                     offered,
                     link,
                     "qzdll",
                     firmware.found ? "1" : "0"};
    iRelNotesIndex = kSubReleaseNotes;
    row.image_index = kNetworkIcon;
    // NetworkDeviceOf hands this pointer back for qzdll rows when identifying the device or
    // logging its details.
    row.network_device = info;
    row.firmware_known = info->FirmwareVersionKnown();
    list_.Add(std::move(row));
}

// ---- Checks and selection --------------------------------------------------------------------

void TMainForm::ListViewChange(int row) {
    // A check placed on a row that is not updatable is undone at once. The Next button is
    // refreshed in either case.
    const DeviceRow* r = list_.Row(row);
    if (r != nullptr && r->checked && !IsUpdatable(r))
        list_.SetChecked(row, false);
    UpdateNextButton();
}

// Selecting an updatable row toggles its check; deselecting a row changes nothing.
void TMainForm::ListViewSelectItem(int row, bool selected) {
    const DeviceRow* r = list_.Row(row);
    if (selected && r != nullptr && IsUpdatable(r))
        list_.SetChecked(row, !r->checked);
}

// Checks exactly the selected rows that are updatable and unchecks all others, then continues as
// if Next were clicked when at least one row ended up checked. Nothing happens when no row is
// selected.
void TMainForm::ListViewDblClick() {
    if (list_.SelectedIndex() < 0)
        return;
    for (int i = 0; i < list_.Count(); ++i) {
        const DeviceRow* r = list_.Row(i);
        list_.SetChecked(i, r->selected && IsUpdatable(r));
    }
    if (list_.CheckedCount() > 0)
        NextBtnClick();
}

// Rows that are not updatable are neither selected nor checked.
void TMainForm::SelectAllBtnClick() {
    for (int i = 0; i < list_.Count(); ++i) {
        if (!IsUpdatable(list_.Row(i)))
            continue;
        list_.SetSelected(i, true);
        list_.SetChecked(i, true);
    }
}

// Clears selection and check on every row, updatable or not.
void TMainForm::SelectNoneBtnClick() {
    for (int i = 0; i < list_.Count(); ++i) {
        list_.SetSelected(i, false);
        list_.SetChecked(i, false);
    }
}

void TMainForm::RefreshBtnClick() {
    RefreshDeviceList();
}

// ---- Link cells, pointer, tooltip, drawing ---------------------------------------------------

bool TMainForm::ReleaseNotesCellUnderMouse(int row, int column) const {
    // Hit-testing uses kReleaseNotesColumn while CellStyleOf draws the link at iRelNotesIndex + 1,
    // so moving either column means moving both.
    const DeviceRow* r = list_.Row(row);
    return r != nullptr && column == kReleaseNotesColumn && HasReleaseNotes(r, iRelNotesIndex);
}

// The folder is worked out again from the marker and the card number instead of being stored; a
// qzdll row maps to "qz_firm".
void TMainForm::OpenReleaseNotesOf(const DeviceRow& row) {
    catalogue_.OpenReleaseNotes(
        catalogue_.FirmwareFolderFor(DriverNameOf(&row), CardNumberOf(row)));
}

void TMainForm::ListViewClick(int row, int column) {
    if (ReleaseNotesCellUnderMouse(row, column))
        OpenReleaseNotesOf(*list_.Row(row));
}

void TMainForm::ListViewMouseMove(int row, int column) {
    view_.SetListPointer(ReleaseNotesCellUnderMouse(row, column) ? Pointer::Hand : Pointer::Normal);
    const DeviceRow* r = list_.Row(row);
    const std::string text = r != nullptr && !IsUpdatable(r) ? kNotUpdatableHint : "";
    // The tooltip is rewritten only when its text changes, so moving within rows of the same kind
    // does not make it flicker; an empty text hides it.
    if (text == list_tooltip_)
        return;
    view_.HideListTooltip();
    list_tooltip_ = text;
    view_.SetListTooltip(text, !text.empty());
}

// Disabled wins over Link, so a row that is not updatable never shows a clickable notes cell.
CellStyle TMainForm::CellStyleOf(int row, int column) const {
    const DeviceRow* r = list_.Row(row);
    if (r == nullptr)
        return CellStyle::Normal;
    if (!IsUpdatable(r))
        return CellStyle::Disabled;
    if (column == iRelNotesIndex + 1 && HasReleaseNotes(r, iRelNotesIndex))
        return CellStyle::Link;
    return CellStyle::Normal;
}

// ---- Popup menu ------------------------------------------------------------------------------

PopupMenuState TMainForm::PopupMenu1Popup() const {
    // HasReleaseNotes accepts null, so with nothing selected both flags are false.
    const DeviceRow* selected = list_.Row(list_.SelectedIndex());
    return PopupMenuState{selected != nullptr, HasReleaseNotes(selected, iRelNotesIndex)};
}

void TMainForm::ReadMe1Click() {
    const DeviceRow* selected = list_.Row(list_.SelectedIndex());
    if (HasReleaseNotes(selected, iRelNotesIndex))
        OpenReleaseNotesOf(*selected);
}

// Any selection that is not a network row, including no selection, flashes the LEDs of every
// checked device. A selected network row identifies only that device. The pointer is restored
// before an exception is rethrown.
void TMainForm::FlashLEDs1Click() {
    const DeviceRow* selected = list_.Row(list_.SelectedIndex());
    if (!IsNetworkRow(selected)) {
        FlashLedsOfCheckedDevices();
        return;
    }
    // Without a scanned wrapper there is no device to identify, so nothing happens.
    if (!FQzWrapper)
        return;
    view_.SetPointer(Pointer::Busy);
    try {
        FQzWrapper->IdentifyDevice(NetworkDeviceOf(selected));
    } catch (...) {
        view_.SetPointer(Pointer::Normal);
        throw;
    }
    view_.SetPointer(Pointer::Normal);
}

// The guard is built before canInitializeLibrary, so the library is unloaded and the pointer
// restored however the loop ends, even if initialising throws.
void TMainForm::FlashLedsOfCheckedDevices() {
    CanLibrary& can = *services_.can;
    view_.SetPointer(Pointer::Busy);
    struct Finally {
        CanLibrary& can;
        WizardView& view;
        ~Finally() {
            can.canUnloadLibrary();
            view.SetPointer(Pointer::Normal);
        }
    } finally{can, view_};

    can.canInitializeLibrary();
    for (int i = 0; i < list_.Count(); ++i) {
        const DeviceRow* row = list_.Row(i);
        // Row cannot be null here because i stays within Count().
        if (!row->checked)
            continue;
        if (IsNetworkRow(row)) {
            if (FQzWrapper)
                FQzWrapper->IdentifyDevice(NetworkDeviceOf(row));
            continue;
        }
        const int handle = can.canOpenChannel(row->channel, 0);
        // Five on/off cycles of 300 ms each block for about three seconds per checked CAN device.
        for (int blink = 0; blink < 5; ++blink) {
            can.wdFlashLeds(handle, 0, 300);
            Sleep(std::chrono::milliseconds(300));
            can.wdFlashLeds(handle, 1, 300);
            Sleep(std::chrono::milliseconds(300));
        }
        can.canClose(handle);
    }
}

// ---- Log descriptions ------------------------------------------------------------------------

void TMainForm::DescribeSelectedDevice(const DeviceRow& row) {
    // Network rows log the firmware file path, or a note naming the index file when none was
    // found. CAN rows log the caption, then the serial and current firmware only when the row has
    // those cells.
    if (IsNetworkRow(&row)) {
        const TQzDeviceInfo* info = NetworkDeviceOf(&row);
        if (info == nullptr)
            return;
        const QzFirmwareLookup firmware = catalogue_.FindQzFirmwareFile(info->FirmwareEan());
        const std::string file = firmware.found
                                     ? firmware.file.string()
                                     : Format("no mapping found in %s", kQzFirmwareIndex);
        LogNetworkDeviceDetails(info, file, "Selected ");
        return;
    }
    AppendLog(Format("Selected Halvo device: %s", row.caption.c_str()));
    if (row.sub_items.size() > 1)
        AppendLog(Format("  Serial: %s", row.sub_items[kSubSerial].c_str()));
    if (row.sub_items.size() > 2) {
        AppendLog(Format("  Current firmware: %s", row.sub_items[kSubFirmwareVersion].c_str()));
    }
}

void TMainForm::LogNetworkDeviceDetails(const TQzDeviceInfo* info, const std::string& firmware_file,
                                        const std::string& header) {
    if (info == nullptr)
        return;
    // A non-empty header leads the first line and indents the following lines by two spaces; an
    // empty header indents nothing. The firmware-file line is left out when that text is empty.
    const char* indent = header.empty() ? "" : "  ";
    AppendLog(Format("%sQZ device: %s", header.c_str(), info->Name().c_str()));
    AppendLog(Format("%sSerial number: %s", indent, info->SerialNumberText().c_str()));
    AppendLog(Format("%sDevice EAN: %s", indent, info->EanText().c_str()));
    AppendLog(Format("%sFirmware EAN: %s", indent, info->FirmwareEanText().c_str()));
    AppendLog(Format("%sCurrent firmware: %s", indent, info->FirmwareVersion().c_str()));
    if (!firmware_file.empty())
        AppendLog(Format("%sFirmware file: %s", indent, firmware_file.c_str()));
}

}  // namespace pelkoflash_gui
