/*
 * Sets up the wizard window tests. SetUp makes a temporary folder, makes it the process's current
 * directory, and writes the readme, index and firmware files into it. It also fills the fake CAN
 * channels, the flash-programmer answers and the network devices. open_window then wires these
 * fakes into a WizardServices and shows the window. The remaining helpers turn list rows into
 * viewport points so tests can click them. TearDown destroys the window before it restores the
 * directory and deletes the folder.
 */
#include "wizard_fixture.hpp"

#include <QStyle>
#include <QStyleOptionViewItem>
#include <cstdlib>

namespace pelkoflash_gui::window::testing {

QApplication& application() {
    // Relies on main() having created the single QApplication; the cast assumes the instance is a
    // QApplication and not a plain core application.
    return *static_cast<QApplication*>(QCoreApplication::instance());
}

void WizardWindowTest::SetUp() {
    application();
    std::string pattern = (fs::temp_directory_path() / "wizard_window_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    previous_dir_ = fs::current_path();
    // From here on, relative paths resolve inside the temporary folder; TearDown switches back to
    // previous_dir_.
    fs::current_path(dir_);
    write_file("readme.txt", "Step one.\nStep two.\n");
    write_file("mpelko/pelkoflash.ini",
               "[default]\nMajorVersion=2\nMinorVersion=2\nBuildNumber=5\n");
    write_file("qz_firm/qz_flash.ini",
               "[Index]\n1=gw\n[gw]\nEanHi=0x7330\nEanLo=0x12345101\nFile=gw.bin\nVersion=1.4.0\n");
    write_file("qz_firm/gw.bin", std::string(1000, 'x'));
    write_file("qz_firm/ReleaseNotes.txt", "notes\n");

    // Card 0: served (mpelko); card 1: two channels, served; card 2: served by no folder.
    can_.channels = {
        {48, 0, 0, 10417, {0, 0, 1, 2}, 0x30007001, 7, "Duo", "zbusy"},
        {56, 1, 0, 20233, {3, 0, 8, 1}, 0x30007002, 7, "Solo", "zbusyr"},
        {56, 1, 1, 20233, {3, 0, 8, 1}, 0x30007002, 7, "Solo", "zbusyr"},
        {86, 3, 0, 40007, {4, 0, 0, 1}, 0x30007099, 7, "Logger", "zbusy"},
    };
    // Cards 0, 1 and 3 report EANs, but the mpelko index serves only the low parts of cards 0 and
    // 1, so card 3 (Logger) has no folder.
    pelko_.ean_of_card = {{0, {0x30007001, 7}}, {1, {0x30007002, 7}}, {3, {0x30007099, 7}}};
    pelko_.served = {{"mpelko/pelkoflash.ini", {0x30007001, 0x30007002}}};
    network_ = {{"Gateway A", 0x733012345101, "1.3.0"}, {"Bridge T1", 0x733012345103, "0.9.1"}};
    // A card restarts into the version its folder offers (2.2.5).
    pelko_.on_restart = [this](int card) {
        for (FakeCard& c : can_.channels) {
            if (c.card == card) {
                c.firmware[0] = 5;
                c.firmware[2] = 2;
                c.firmware[3] = 2;
            }
        }
    };
}

void WizardWindowTest::TearDown() {
    // The window goes first, while the fakes and the folder it was given still exist.
    window_.reset();
    fs::current_path(previous_dir_);
    fs::remove_all(dir_);
}

void WizardWindowTest::write_file(const fs::path& relative, const std::string& text) {
    fs::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative, std::ios::binary) << text;
}

void WizardWindowTest::open_window() {
    WizardServices services;
    services.can = &can_;
    services.pelko = &pelko_;
    services.vomb = &vomb_;
    services.desktop = &desktop_;
    services.program_folder = dir_;
    services.make_qz_wrapper = [this] {
        return std::make_unique<FakeQzWrapper>(dir_, network_, &identified_);
    };
    // The sleep hook returns at once, so any wait the window makes through it costs no time;
    // restart rescans are spaced 20 ms apart.
    services.sleep = [](std::chrono::milliseconds) {};
    services.restart_timeout = restart_timeout_;
    services.restart_scan_round = std::chrono::milliseconds(20);
    auto tones = std::make_unique<platform::tones::RecordingTonePlayer>();
    // Only a raw pointer is kept, because the window takes ownership of the player; tones_ is
    // valid only while window_ exists.
    tones_ = tones.get();
    window_ = std::make_unique<MainFormWindow>(std::move(services), std::move(tones));
    window_->show();
    // Fails the test if the window is not exposed within 5 s.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get(), 5000));
}

QPoint WizardWindowTest::row_centre(int row, int column) const {
    const DeviceListView* list = window_->widgets().ListView;
    const QRect rect = list->visualItemRect(list->row(row));
    // Returns the x midpoint of the column's viewport span and the y centre of the row's rect; a
    // column starting at 100 with width 60 gives x = 130.
    return {list->columnViewportPosition(column) + list->columnWidth(column) / 2,
            rect.center().y()};
}

QPoint WizardWindowTest::check_box_of(int row) const {
    DeviceListView* list = window_->widgets().ListView;
    const QModelIndex index = list->indexFromItem(list->row(row), 0);
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.rect = list->visualRect(index);
    // Builds a style option for that cell as a delegate would and asks the style where the check
    // indicator sits, so clicks land on the box and not on the text, whatever style is in use.
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    return list->style()
        ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list)
        .center();
}

void WizardWindowTest::click_check_box(int row) {
    QTest::mouseClick(window_->widgets().ListView->viewport(), Qt::LeftButton, {},
                      check_box_of(row));
}

bool WizardWindowTest::checked(int row) const {
    return window_->widgets().ListView->row(row)->checkState(0) == Qt::Checked;
}

QStringList WizardWindowTest::log_lines() const {
    // A log that ends with a newline yields a final empty string, which tests using last() must
    // allow for.
    return window_->widgets().Memo1->toPlainText().split('\n');
}

}  // namespace pelkoflash_gui::window::testing
