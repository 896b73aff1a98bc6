// Start-up of the wizard window: time from creating the window to its first paint (which waits
// for the device scan) and the peak memory afterwards, each against a bare window of the same
// size measured first in the same process. Run it where devices are attached (scripts/demo's
// namespace with PF_DEMO_BENCH=1 runs it against the lab and the simulated network devices).
//
//   pelkoflash_gui_startup_bench [ROUNDS]
#include <sys/resource.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "main_form_window.hpp"
#include "program_services.hpp"

namespace {

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Shows `window`, waits for its first paint and answers the milliseconds it took.
template <typename Window, typename Painted>
double time_to_first_paint(Window& window, Painted painted) {
    QElapsedTimer clock;
    clock.start();
    window.show();
    if (!QTest::qWaitFor(painted, 30000))
        return -1;
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

class BareWindow : public QDialog {
public:
    bool painted = false;

protected:
    void paintEvent(QPaintEvent* event) override {
        QDialog::paintEvent(event);
        painted = true;
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    std::vector<double> bare_ms;
    for (int i = 0; i < rounds; ++i) {
        BareWindow bare;
        bare.setFixedSize(800, 433);
        bare_ms.push_back(time_to_first_paint(bare, [&] { return bare.painted; }));
    }
    const long bare_peak = peak_rss_kib();

    std::vector<double> wizard_ms;
    int rows = 0;
    for (int i = 0; i < rounds; ++i) {
        pelkoflash_gui::window::ProgramServices services;
        pelkoflash_gui::window::MainFormWindow window(services.wizard_services(),
                                                      platform::tones::make_silent_tone_player());
        bool painted = false;
        QObject::connect(&window, &pelkoflash_gui::window::MainFormWindow::firstPainted,
                         [&] { painted = true; });
        wizard_ms.push_back(time_to_first_paint(window, [&] { return painted; }));
        rows = window.form().List().Count();
    }
    const long wizard_peak = peak_rss_kib();

    const double bare = median(bare_ms);
    const double wizard = median(wizard_ms);
    std::printf("rows listed                      %d\n", rows);
    std::printf("bare window, first paint         %8.1f ms (median of %d)\n", bare, rounds);
    std::printf(
        "wizard window, first paint       %8.1f ms (median of %d; the scan's 1000 ms included)\n",
        wizard, rounds);
    std::printf("wizard beyond the 1000 ms scan   %8.1f ms = %.1f x the bare window\n",
                wizard - 1000.0, (wizard - 1000.0) / bare);
    std::printf("peak memory: bare %ld KiB, with the wizard %ld KiB (%.2f x)\n", bare_peak,
                wizard_peak, static_cast<double>(wizard_peak) / static_cast<double>(bare_peak));
    return 0;
}
