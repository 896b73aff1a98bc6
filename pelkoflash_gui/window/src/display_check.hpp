// Whether the window toolkit has anything to show the wizard on, asked before it starts: without
// a display it would end the process with an abort and a misleading hint.
#pragma once

#include <optional>
#include <string>

namespace pelkoflash_gui::window {

// A one-line explanation when no display is set (DISPLAY, WAYLAND_DISPLAY) and no platform is
// chosen (QT_QPA_PLATFORM, or -platform on the command line); nothing otherwise.
std::optional<std::string> missing_display_reason(int argc, char** argv);

}  // namespace pelkoflash_gui::window
