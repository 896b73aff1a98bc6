/*
 * Turns the program's arguments into a CommandLine. Help and version end the scan at once, a
 * --restart-timeout value is parsed by milliseconds_of, and anything else is skipped so the window
 * toolkit can read it later. A later --restart-timeout overwrites an earlier value, while only the
 * first bad value sets the error text.
 */
#include "command_line.hpp"

#include <pelkoflash/version.h>

#include <charconv>
#include <string_view>

namespace pelkoflash_gui::window {
namespace {

// Matched both as a whole argument, with the value in the next argument, and as a prefix ending in
// '=' with the value attached.
constexpr std::string_view kRestartTimeoutOption = "--restart-timeout";

// Milliseconds as plain decimal digits, at most an hour.
std::optional<std::chrono::milliseconds> milliseconds_of(std::string_view text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars reads no sign or leading spaces and reports overflow as an error, so '250' gives
    // 250 ms, while '-5', ' 5', '12ms' (it stops at 'm') and '3600001' (above the limit) all give
    // nothing.
    const auto [stop, failure] = std::from_chars(text.data(), end, value);
    if (text.empty() || failure != std::errc() || stop != end ||
        value > static_cast<std::uint64_t>(kLongestRestartTimeout.count()))
        return std::nullopt;
    return std::chrono::milliseconds(value);
}

}  // namespace

CommandLine read_command_line(int argc, const char* const* argv) {
    CommandLine line;
    for (int i = 1; i < argc; ++i) {
        // A null entry is passed over rather than read as a string.
        if (argv[i] == nullptr)
            continue;
        const std::string_view argument(argv[i]);
        if (argument == "--help" || argument == "-h") {
            line.request = CommandLineRequest::Help;
            return line;
        }
        if (argument == "--version" || argument == "-V") {
            line.request = CommandLineRequest::Version;
            return line;
        }
        std::optional<std::string_view> value;
        if (argument == kRestartTimeoutOption) {
            // When the value is in the next argument, that argument is consumed so the loop does
            // not read it as an option; with none left, an empty value follows and is rejected
            // below.
            if (i + 1 < argc && argv[i + 1] != nullptr)
                value = argv[++i];
            else
                value = std::string_view();
        } else if (argument.substr(0, kRestartTimeoutOption.size() + 1) ==
                   std::string(kRestartTimeoutOption) + "=") {
            value = argument.substr(kRestartTimeoutOption.size() + 1);
        }
        if (!value)
            continue;
        line.restart_timeout = milliseconds_of(*value);
        // Only the first bad value sets the request and the message; the scan still goes on, so a
        // later --help or --version still replaces the Invalid request.
        if (!line.restart_timeout && line.request != CommandLineRequest::Invalid) {
            line.request = CommandLineRequest::Invalid;
            line.error =
                "pelkoflash_gui: --restart-timeout needs a number of milliseconds from "
                "0 to 3600000, not '" +
                std::string(*value) + "'";
        }
    }
    return line;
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
           "After an update, the wizard waits for each updated network device to restart and\n"
           "reads its firmware again; it waits 120 s at most, unless told otherwise.\n"
           "\n"
           "  --restart-timeout MS  wait at most MS milliseconds for each restarting network\n"
           "                        device (0 skips the wait; at most 3600000)\n"
           "  -h, --help            print this help and exit\n"
           "  -V, --version         print the version and exit\n";
}

std::string version_text() {
    return PELKOFLASH_VERSION_LINE("pelkoflash_gui") "\n";
}

}  // namespace pelkoflash_gui::window
