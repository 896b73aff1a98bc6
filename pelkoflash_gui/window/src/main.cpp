// pelkoflash_gui: the firmware update wizard. Reads no command line; works in its working
// directory (firmware folders, readme.txt) and finds the network library beside itself.
#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <cstdio>
#include <cstdlib>

#include "display_check.hpp"
#include "main_form_window.hpp"
#include "program_services.hpp"

int main(int argc, char** argv) {
    if (const auto reason = pelkoflash_gui::window::missing_display_reason(argc, argv)) {
        std::fprintf(stderr, "%s\n", reason->c_str());
        return 1;
    }
    QApplication application(argc, argv);
    pelkoflash_gui::window::ProgramServices services;
    pelkoflash_gui::window::MainFormWindow window(services.wizard_services(),
                                                  platform::tones::make_alsa_tone_player());
    window.watch_devices(pelkoflash_gui::window::device_namespace());
    window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                           QGuiApplication::primaryScreen()->availableGeometry()));
    window.show();
    return QApplication::exec();
}
