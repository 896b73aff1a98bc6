#include "command_line.hpp"

#include <pelkoflash/version.h>

#include <string_view>

namespace pelkoflash_gui::window {

CommandLineRequest command_line_request(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr)
            continue;
        const std::string_view argument(argv[i]);
        if (argument == "--help" || argument == "-h")
            return CommandLineRequest::Help;
        if (argument == "--version" || argument == "-V")
            return CommandLineRequest::Version;
    }
    return CommandLineRequest::OpenWindow;
}

std::string help_text() {
    return "Usage: pelkoflash_gui [OPTION]\n"
           "Opens the firmware update wizard: one window that lists every attached interface\n"
           "device with its current and offered firmware, and programs the checked devices one\n"
           "after the other, with a log of every step.\n"
           "\n"
           "The wizard works in its working folder: it shows readme.txt on its first page and\n"
           "offers the firmware of the folders mpelko and pcie (pelko cards), sarn and sarnv2\n"
           "(vomb cards) and qz_firm (network devices), each with its index file, the images and\n"
           "an optional ReleaseNotes.txt. Without an option it opens the window; it needs a\n"
           "display (DISPLAY or WAYLAND_DISPLAY, or a platform chosen with QT_QPA_PLATFORM).\n"
           "\n"
           "  -h, --help     print this help and exit\n"
           "  -V, --version  print the version and exit\n";
}

std::string version_text() {
    return PELKOFLASH_VERSION_LINE("pelkoflash_gui") "\n";
}

}  // namespace pelkoflash_gui::window
