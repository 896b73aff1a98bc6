// The wizard's command line. The window reads none; the program answers --help and --version
// before the window toolkit starts, so both work without a display. Every other argument is left
// to the toolkit as it always was.
#pragma once

#include <string>

namespace pelkoflash_gui::window {

enum class CommandLineRequest {
    OpenWindow,  // no --help or --version: start the window
    Help,        // -h or --help: print the help text and end
    Version,     // -V or --version: print the version and end
};

// What the arguments after the program name ask for; the first of --help and --version counts.
CommandLineRequest command_line_request(int argc, const char* const* argv);

// The text printed for --help, ending with a line break.
std::string help_text();

// The text printed for --version: "pelkoflash_gui (pelkoflash) VERSION" and a line break.
std::string version_text();

}  // namespace pelkoflash_gui::window
