// pelkoflash_gui: the firmware update wizard. Reads no command line beyond --help, --version and
// --restart-timeout; works in its working directory (firmware folders, readme.txt) and finds the
// network library beside itself.
#include <pelkoflash/version.h>
#include <QApplication>
#include <QScreen>
#include <QStyle>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_line.hpp"
#include "display_check.hpp"
#include "main_form_window.hpp"
#include "program_services.hpp"

namespace {

// Status 0 only when the whole text reached standard output.
int print(const std::string& text) {
    const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
    return written ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
    using pelkoflash_gui::window::CommandLineRequest;
    const auto command_line = pelkoflash_gui::window::read_command_line(argc, argv);
    switch (command_line.request) {
        case CommandLineRequest::Help:
            return print(pelkoflash_gui::window::help_text());
        case CommandLineRequest::Version:
            return print(pelkoflash_gui::window::version_text());
        case CommandLineRequest::Invalid:
            std::fprintf(stderr, "%s\n", command_line.error.c_str());
            return 2;
        case CommandLineRequest::OpenWindow:
            break;
    }
    if (const auto reason = pelkoflash_gui::window::missing_display_reason(argc, argv)) {
        std::fprintf(stderr, "%s\n", reason->c_str());
        return 1;
    }
    QApplication application(argc, argv);
    // The desktop ties the window to its launcher (and its icon) through this name; on X11 the
    // launcher's StartupWMClass names the window's class, the program's name.
    QGuiApplication::setDesktopFileName(PELKOFLASH_DESKTOP_ID);
    pelkoflash_gui::window::ProgramServices services;
    auto wizard_services = services.wizard_services();
    if (command_line.restart_timeout)
        wizard_services.restart_timeout = *command_line.restart_timeout;
    pelkoflash_gui::window::MainFormWindow window(wizard_services,
                                                  platform::tones::make_alsa_tone_player());
    window.watch_devices(pelkoflash_gui::window::device_namespace());
    window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                           QGuiApplication::primaryScreen()->availableGeometry()));
    window.show();
    return QApplication::exec();
}
