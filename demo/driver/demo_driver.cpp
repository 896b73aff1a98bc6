// pelkoflash_demo_driver: opens the wizard window in the current folder and clicks through one
// whole update of every updatable device, as a person would: Next, Select All, Next, Start
// Upgrade, OK on the information box. Prints the device list before and after, the log and the
// outcome, and saves a screenshot of each page into the folder named by its first argument.
//
// The outcome is judged against the demo's plan (its second argument, written with the demo
// folder): every device the demo started that has firmware offered must be listed before the
// run and show the offered version after it. Exits 0 only when the run ended in "Success!" and
// that holds for every planned device; otherwise the outcome is FAILED, with the devices that
// were not listed or not updated named.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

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

// One device of the plan (plan.tsv: kind, name, serial, offered version or "-").
struct Planned {
    std::string kind, name, serial, offered;
    bool to_update() const { return offered != "-"; }
};

std::vector<Planned> read_plan(const char* path, bool& ok) {
    std::vector<Planned> plan;
    std::ifstream file(path);
    ok = static_cast<bool>(file);
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Planned device;
        if (!std::getline(fields, device.kind, '\t') || !std::getline(fields, device.name, '\t') ||
            !std::getline(fields, device.serial, '\t') || !std::getline(fields, device.offered)) {
            ok = false;
            continue;
        }
        plan.push_back(device);
    }
    return plan;
}

// The row of a planned device: same name and serial.
const Row* find_row(const std::vector<Row>& rows, const Planned& device) {
    for (const Row& row : rows) {
        if (row.device.toStdString() == device.name && row.serial.toStdString() == device.serial)
            return &row;
    }
    return nullptr;
}

// Judges the run against the plan; prints a line per device to be updated and returns whether
// every one of them was listed and updated.
bool judge(const std::vector<Planned>& plan, const std::vector<Row>& before,
           const std::vector<Row>& after) {
    int planned = 0;
    int updated = 0;
    std::printf("\nPlan:\n");
    for (const Planned& device : plan) {
        if (!device.to_update())
            continue;
        ++planned;
        const Row* was = find_row(before, device);
        const Row* now = find_row(after, device);
        std::string verdict;
        if (was == nullptr) {
            verdict = "NOT LISTED before the run";
        } else if (!was->updatable) {
            verdict = "listed, but not offered its update";
        } else if (now == nullptr) {
            verdict = "NOT LISTED after the run";
        } else if (now->firmware.toStdString() != device.offered) {
            verdict = "NOT UPDATED: shows " + now->firmware.toStdString();
        } else {
            verdict = "updated";
            ++updated;
        }
        std::printf("  %-8s %-24s %-10s -> %-8s %s\n", device.kind.c_str(), device.name.c_str(),
                    device.serial.c_str(), device.offered.c_str(), verdict.c_str());
    }
    std::printf("%d of %d planned updates done\n", updated, planned);
    return planned > 0 && updated == planned;
}

bool save(QWidget& window, const QDir& folder, const QString& name) {
    QApplication::processEvents();
    const QString path = folder.filePath(name);
    const bool saved = window.grab().save(path);
    std::printf("screenshot %s%s\n", qPrintable(path), saved ? "" : " (failed)");
    return saved;
}

// Saves the Update page once while the run waits for the network devices to restart.
void capture_the_wait(QWidget& window, const MainFormWidgets& ui, const QDir& shots) {
    auto* timer = new QTimer(&window);
    QObject::connect(timer, &QTimer::timeout, [&window, &ui, shots, timer] {
        const QString status = ui.StatusText->text();
        if (!status.startsWith("Waiting for"))
            return;
        std::printf("status during the run: %s\n", qPrintable(status));
        save(window, shots, "5-waiting-for-restart.png");
        timer->stop();
    });
    timer->start(50);
}

// The devices the run read back with the offered firmware, by the log's outcome lines.
int verified_in_log(const QString& log) {
    return static_cast<int>(log.count(QStringLiteral(": updated and verified, firmware ")));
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
    std::optional<std::chrono::milliseconds> restart_timeout;
    if (argc == 4) {
        char* end = nullptr;
        const unsigned long long ms = std::strtoull(argv[3], &end, 10);
        if (end != argv[3] && *end == '\0' && ms <= 3'600'000)
            restart_timeout = std::chrono::milliseconds(ms);
    }
    if ((argc != 3 && argc != 4) || (argc == 4 && !restart_timeout)) {
        std::fprintf(stderr,
                     "usage: pelkoflash_demo_driver SCREENSHOT_FOLDER PLAN_TSV "
                     "[RESTART_TIMEOUT_MS]\n");
        return 2;
    }
    bool plan_ok = false;
    const std::vector<Planned> plan = read_plan(argv[2], plan_ok);
    if (!plan_ok) {
        std::fprintf(stderr, "cannot read the demo's plan %s\n", argv[2]);
        return 2;
    }
    const QDir shots(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(shots.path());

    pelkoflash_gui::window::ProgramServices services;
    auto wizard_services = services.wizard_services();
    if (restart_timeout)
        wizard_services.restart_timeout = *restart_timeout;
    MainFormWindow window(wizard_services, platform::tones::make_alsa_tone_player());
    window.watch_devices(pelkoflash_gui::window::device_namespace());
    MainFormWidgets& ui = window.widgets();
    window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                           QGuiApplication::primaryScreen()->availableGeometry()));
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
        judge(plan, before, {});
        std::printf("\nOutcome: FAILED\n");
        return 1;
    }
    QTest::mouseClick(ui.NextBtn, Qt::LeftButton);
    save(window, shots, "4-update-firmware.png");

    answer_information_boxes(window, shots);
    capture_the_wait(window, ui, shots);
    QTest::mouseClick(ui.ProgramBtn, Qt::LeftButton);  // returns when the run has ended
    const QString status = ui.StatusText->text();
    save(window, shots, "6-finished.png");

    std::printf("\nLog:\n%s\n\nStatus: %s\n", qPrintable(ui.Memo1->toPlainText()),
                qPrintable(status));
    const auto after = rows_of(ui, window.form());
    print_rows("Devices after the update:", after);

    const int planned = static_cast<int>(
        std::count_if(plan.begin(), plan.end(), [](const Planned& p) { return p.to_update(); }));
    const int verified = verified_in_log(ui.Memo1->toPlainText());
    const bool all_updated =
        judge(plan, before, after) && status == "Success!" && verified == planned;

    // The list page once more, with the new versions (the page itself is closed to the user now).
    ui.PageControl->setCurrentWidget(ui.SelectDevicesSheet);
    save(window, shots, "7-devices-after-update.png");
    ui.PageControl->setCurrentWidget(ui.UpdateSheet);

    QTest::keyClick(&window, Qt::Key_Return);  // the finished window closes on Enter
    std::printf("\nOutcome: %d of %d planned devices updated and verified: %s\n", verified, planned,
                all_updated ? "every updatable device was updated" : "FAILED");
    return all_updated ? 0 : 1;
}
