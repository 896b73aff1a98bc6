// The window: start-up, pages and their rules, the instructions file.

#include "pelkoflash_gui/main_form.h"

#include <sstream>
#include <thread>

#include "input_file/input_file.h"

namespace pelkoflash_gui {

// services_ is moved in before catalogue_ reads through it, which works only because services_ is
// declared before catalogue_; member initialisation follows declaration order, not the order of
// this list. Missing services get defaults: a factory for a TQzDllWrapper on the program folder,
// and a real std::this_thread sleep.
TMainForm::TMainForm(WizardView& view, WizardServices services)
    : view_(view),
      services_(std::move(services)),
      catalogue_(*services_.pelko, *services_.vomb, *services_.desktop, services_.program_folder) {
    if (!services_.make_qz_wrapper) {
        services_.make_qz_wrapper = [folder = services_.program_folder] {
            return std::make_unique<TQzDllWrapper>(folder);
        };
    }
    if (!services_.sleep) {
        services_.sleep = [](std::chrono::milliseconds pause) {
            std::this_thread::sleep_for(pause);
        };
    }
    list_.on_change = [this](int row) { ListViewChange(row); };
    list_.on_select_item = [this](int row, bool selected) { ListViewSelectItem(row, selected); };
    list_.on_rows_reset = [this] { view_.DeviceRowsReset(); };
    list_.on_row_changed = [this](int row) { view_.DeviceRowChanged(row); };
    // Attach also records the calling thread as the main thread, so the form must be built on the
    // window's thread for hand-overs to reach the view directly.
    ProgramLog::Instance().Attach(&view_);
}

// The view is detached last, so text handed over after this point finds no view instead of a
// destroyed one.
TMainForm::~TMainForm() {
    FormDestroy();
    ProgramLog::Instance().Detach(&view_);
}

// Each showing starts from a clean state: no finished run, the network library wrapper dropped, a
// fresh device list and the readme page.
void TMainForm::FormShow() {
    DoNotUpdateList_ = false;
    Finished_ = false;
    FQzWrapper.reset();
    iRelNotesIndex = kSubReleaseNotes;
    RefreshDeviceList();
    services_.can->canInitializeLibrary();
    SetActivePage(ReadmeSheet);
    PageControlChange();
    view_.ClearReadme();
    LoadReadme("readme.txt");
}

void TMainForm::FormDestroy() {
    FreeNetworkBinding();
}

void TMainForm::FreeNetworkBinding() {
    FQzWrapper.reset();
}

void TMainForm::SetActivePage(int index) {
    active_page_ = index;
    view_.ShowPage(index);
}

// With PageCount pages the index stops at PageCount - 1, and the buttons are re-evaluated even
// when the page did not change.
void TMainForm::NextBtnClick() {
    if (Finished_)
        view_.CloseWindow();
    if (active_page_ + 1 < PageCount)
        SetActivePage(active_page_ + 1);
    PageControlChange();
}

void TMainForm::BackBtnClick() {
    if (active_page_ > 0)
        SetActivePage(active_page_ - 1);
    PageControlChange();
}

void TMainForm::CloseBtnClick() {
    view_.CloseWindow();
}

// Next is first enabled everywhere except the last page; UpdateNextButton then narrows it on the
// device page, so the two calls must stay in this order.
void TMainForm::PageControlChange() {
    view_.SetButtonEnabled(Button::Next, active_page_ < PageCount - 1);
    view_.SetButtonEnabled(Button::Back, active_page_ > 0);
    UpdateNextButton();
    if (active_page_ != UpdateSheet)
        return;

    view_.ClearLog();
    const CheckedKinds kinds = list_.GetCheckedKinds();
    for (int i = 0; i < list_.Count(); ++i) {
        if (list_.Row(i)->checked)
            DescribeSelectedDevice(*list_.Row(i));
    }
    // A selection with both network and CAN rows gets its own notice, because the run programs the
    // two kinds in turn through different paths.
    if (kinds.network && kinds.can) {
        view_.SetStatusText("Ready to program selected devices sequentially.");
        view_.SetButtonEnabled(Button::Program, true);
        AppendLog("");
        AppendLog("Mixed selection detected. Devices will be updated one after the other.");
        return;
    }
    if (kinds.any()) {
        view_.SetStatusText("Ready to start programming...");
        view_.SetButtonEnabled(Button::Program, true);
    } else {
        view_.SetStatusText("No devices are selected.");
        view_.SetButtonEnabled(Button::Program, false);
    }
}

void TMainForm::UpdateNextButton() {
    if (active_page_ != SelectDevicesSheet)
        return;
    view_.SetButtonEnabled(Button::Next, list_.CheckedCount() > 0);
}

// Any device arrival or removal rebuilds the list; the result is always 1.
int TMainForm::WMDeviceChange() {
    RefreshDeviceList();
    return 1;
}

// The read is capped at 1,048,576 bytes and accepts only a regular file.
void TMainForm::LoadReadme(const std::string& file_name) {
    // A FIFO or a device by that name would block the window; a huge file would fill memory.
    constexpr std::uint64_t kMaxReadmeBytes = 1ull << 20;
    const platform::input_file::Contents contents =
        platform::input_file::read_regular(file_name, kMaxReadmeBytes);
    // The first line is always shown on failure; the reason is added only when the file existed
    // but was refused, for instance for being too large or not a regular file.
    if (!contents.ok()) {
        view_.AppendReadmeLine("No instructions were found - cannot find " + file_name);
        if (contents.problem != platform::input_file::Problem::cannot_open)
            view_.AppendReadmeLine(file_name + " " + contents.reason + ".");
        return;
    }
    std::istringstream text(contents.bytes);
    std::string line;
    while (std::getline(text, line)) {
        // A trailing carriage return is dropped, so a file with CRLF endings such as "Step 1\r\n"
        // shows as "Step 1".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        view_.AppendReadmeLine(line);
    }
}

void TMainForm::AppendLog(const std::string& line) {
    view_.AppendLogLine(line);
}

// The low tone after each failed device in a run.
void TMainForm::ShortTone() {
    view_.PlayTone(262, 100);
}

// Goes through the sleep service, which is std::this_thread::sleep_for unless the caller supplied
// another.
void TMainForm::Sleep(std::chrono::milliseconds pause) {
    services_.sleep(pause);
}

}  // namespace pelkoflash_gui
