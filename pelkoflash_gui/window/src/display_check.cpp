/*
 * Decides, before the toolkit starts, whether it has a display or an explicitly chosen platform.
 * The environment is checked first, then the arguments for a -platform option.
 */
#include "display_check.hpp"

#include <cstdlib>
#include <string_view>

namespace pelkoflash_gui::window {
namespace {

bool is_set(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to the empty string counts as unset.
    return value != nullptr && *value != '\0';
}

}  // namespace

std::optional<std::string> missing_display_reason(int argc, char** argv) {
    if (is_set("DISPLAY") || is_set("WAYLAND_DISPLAY") || is_set("QT_QPA_PLATFORM"))
        return std::nullopt;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && std::string_view(argv[i]) == "-platform")
            return std::nullopt;
    }
    return "pelkoflash_gui: no display found (DISPLAY and WAYLAND_DISPLAY are not set). Run it on "
           "a desktop, try it with scripts/demo (which brings its own display), or choose a "
           "platform with QT_QPA_PLATFORM (for example QT_QPA_PLATFORM=offscreen).";
}

}  // namespace pelkoflash_gui::window
