// The qzctl command line: parses the arguments, runs the chosen command and turns its outcome
// into an exit status.
#pragma once

#include <ostream>

namespace qzctl::app {

// `out` receives results and help, `err` failures. `out_is_terminal` selects progress bars.
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        bool out_is_terminal);

}  // namespace qzctl::app
