// The qzctl command line: parses the arguments, runs the chosen command and turns its outcome
// into an exit status.
#pragma once

#include "commands/commands.h"

#include <cstdint>
#include <ostream>
#include <vector>

namespace qzctl::app {

// qzctl's own options, given before or after the command.
struct GlobalOptions {
    uint32_t timeout_ms = 1000;  // scan duration
    bool quiet = false;
    bool verbose = false;
};

// Declares the whole command line on `root`: qzctl's own options and every command with its
// options. `commands` receives what runs for each command. The program and the generator of its
// shell completion share it, so completion offers exactly what the parser accepts.
void define_command_line(CLI::App& root, GlobalOptions& global,
                         std::vector<commands::Command>& commands);

// `out` receives results and help, `err` failures. `out_is_terminal` selects progress bars.
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        bool out_is_terminal);

}  // namespace qzctl::app
