// pelkoflash_demo_driver: opens the wizard window in the current folder and clicks through one
// whole update of every updatable device, as a person would: Next, Select All, Next, Start
// Upgrade, OK on the information box. Prints the device list before and after, the log and the
// outcome, and saves a screenshot of each page into the folder named by its one argument.
// Exits 0 when the run ended in "Success!" and every updated device shows its new firmware.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <map>

#include "main_form_window.hpp"
#include "program_services.hpp"

namespace {

using pelkoflash_gui::window::MainFormWidgets;
using pelkoflash_gui::window::MainFormWindow;

struct Row {
    QString device, serial, firmware, offered;
    bool updatable;
};

std::vector<Row> rows_of(const MainFormWidgets& ui, const pelkoflash_gui::TMainForm& form) {
    std::vector<Row> rows;
    for (int i = 0; i < ui.ListView->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = ui.ListView->row(i);
        rows.push_back({item->text(0), item->text(2), item->text(3), item->text(4),
                        pelkoflash_gui::IsUpdatable(form.List().Row(i))});
    }
    return rows;
}

void print_rows(const char* title, const std::vector<Row>& rows) {
    std::printf("\n%s\n", title);
    std::printf("  %-24s %-12s %-18s %-20s %s\n", "Device", "Serial", "Firmware version",
                "New firmware version", "Updatable");
    for (const Row& r : rows)
        std::printf("  %-24s %-12s %-18s %-20s %s\n", qPrintable(r.device), qPrintable(r.serial),
                    qPrintable(r.firmware), qPrintable(r.offered), r.updatable ? "yes" : "no");
    std::fflush(stdout);
}

bool save(QWidget& window, const QDir& folder, const QString& name) {
    QApplication::processEvents();
    const QString path = folder.filePath(name);
    const bool saved = window.grab().save(path);
    std::printf("screenshot %s%s\n", qPrintable(path), saved ? "" : " (failed)");
    return saved;
}

// Presses OK on any information box that the run opens (the power-cycle note).
void answer_information_boxes(QWidget& window, const QDir& shots) {
    auto* timer = new QTimer(&window);
    QObject::connect(timer, &QTimer::timeout, [&window, shots] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (box == nullptr || !box->isVisible())
                continue;
            std::printf("information box: %s\n", qPrintable(box->text()));
            save(*box, shots, "5-information-box.png");
            box->button(QMessageBox::Ok) != nullptr ? box->button(QMessageBox::Ok)->click()
                                                    : box->accept();
        }
        (void)window;
    });
    timer->start(100);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: pelkoflash_demo_driver SCREENSHOT_FOLDER\n");
        return 2;
    }
    const QDir shots(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(shots.path());

    pelkoflash_gui::window::ProgramServices services;
    MainFormWindow window(services.wizard_services(), platform::tones::make_alsa_tone_player());
    window.watch_devices(pelkoflash_gui::window::device_namespace());
    MainFormWidgets& ui = window.widgets();
    window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                           application.primaryScreen()->availableGeometry()));
    window.show();  // start-up: the device scan, then the first paint
    if (!QTest::qWaitForWindowExposed(&window, 10000)) {
        std::fprintf(stderr, "the window did not appear\n");
        return 1;
    }
    save(window, shots, "1-readme.png");

    QTest::mouseClick(ui.NextBtn, Qt::LeftButton);
    const auto before = rows_of(ui, window.form());
    print_rows("Devices found:", before);
    save(window, shots, "2-select-devices.png");

    QTest::mouseClick(ui.SelectAllBtn, Qt::LeftButton);
    save(window, shots, "3-select-devices-checked.png");
    if (!ui.NextBtn->isEnabled()) {
        std::fprintf(stderr, "no device can be updated\n");
        return 1;
    }
    QTest::mouseClick(ui.NextBtn, Qt::LeftButton);
    save(window, shots, "4-update-firmware.png");

    answer_information_boxes(window, shots);
    QTest::mouseClick(ui.ProgramBtn, Qt::LeftButton);  // returns when the run has ended
    const QString status = ui.StatusText->text();
    save(window, shots, "6-finished.png");

    std::printf("\nLog:\n%s\n\nStatus: %s\n", qPrintable(ui.Memo1->toPlainText()),
                qPrintable(status));
    const auto after = rows_of(ui, window.form());
    print_rows("Devices after the update:", after);

    // Every device that was updatable before now runs the firmware it was offered. Rows are
    // matched by name and serial: the network scan may find devices in another order.
    bool all_updated = status == "Success!";
    std::map<QString, QString> firmware_after;
    for (const Row& now : after)
        firmware_after[now.device + '/' + now.serial] = now.firmware;
    for (const Row& was : before) {
        if (!was.updatable)
            continue;
        const QString now = firmware_after[was.device + '/' + was.serial];
        if (now != was.offered) {
            std::printf("not updated: %s shows \"%s\", offered \"%s\"\n", qPrintable(was.device),
                        qPrintable(now), qPrintable(was.offered));
            all_updated = false;
        }
    }

    // The list page once more, with the new versions (the page itself is closed to the user now).
    ui.PageControl->setCurrentWidget(ui.SelectDevicesSheet);
    save(window, shots, "7-devices-after-update.png");
    ui.PageControl->setCurrentWidget(ui.UpdateSheet);

    QTest::keyClick(&window, Qt::Key_Return);  // the finished window closes on Enter
    std::printf("\nOutcome: %s\n", all_updated ? "every updatable device was updated" : "FAILED");
    return all_updated ? 0 : 1;
}
