// The sub-commands of qzctl. Each `add_*` function declares its commands on the root and
// records what runs when one of them is chosen.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

namespace CLI {
class App;
}

namespace qzctl::commands {

// What every command runs with.
struct Context {
    std::ostream& out;     // results; the library's own diagnostics never reach it
    std::ostream& err;     // failures
    bool out_is_terminal;  // whether `out` is a terminal (progress bars instead of lines)
    bool quiet;            // only results and failures
    uint32_t scan_timeout_ms;
};

// Runs a chosen command; returns the exit status or throws api::Failure.
using Runner = std::function<int(const Context&)>;

struct Command {
    CLI::App* app;
    Runner run;
};

// list, info, identify, nickname
void add_device_commands(CLI::App& root, std::vector<Command>& commands);
// interfaces, eth set, tc10
void add_interface_commands(CLI::App& root, std::vector<Command>& commands);
// update
void add_update_command(CLI::App& root, std::vector<Command>& commands);

}  // namespace qzctl::commands
