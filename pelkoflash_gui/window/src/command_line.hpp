// The wizard's command line. The program answers --help and --version before the window toolkit
// starts, so both work without a display; --restart-timeout sets how long the window waits for
// updated network devices to come back. Every other argument is left to the toolkit as it always
// was.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace pelkoflash_gui::window {

enum class CommandLineRequest {
    OpenWindow,  // no --help or --version: start the window
    Help,        // -h or --help: print the help text and end
    Version,     // -V or --version: print the version and end
    Invalid,     // an option of ours with a value it cannot take: print the error and end
};

// The longest wait for a restarting device that can be asked for: one hour.
inline constexpr std::chrono::milliseconds kLongestRestartTimeout{3'600'000};

struct CommandLine {
    CommandLineRequest request = CommandLineRequest::OpenWindow;
    // --restart-timeout MS (or =MS): 0 skips the wait; unset keeps the wizard's default.
    std::optional<std::chrono::milliseconds> restart_timeout;
    std::string error;  // with Invalid: what was wrong, for standard error
};

// What the arguments after the program name ask for; the first of --help and --version counts,
// and wins over an invalid value.
CommandLine read_command_line(int argc, const char* const* argv);

// The text printed for --help, ending with a line break.
std::string help_text();

// The text printed for --version: "pelkoflash_gui (pelkoflash) VERSION" and a line break.
std::string version_text();

}  // namespace pelkoflash_gui::window
