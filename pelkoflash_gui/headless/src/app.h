#pragma once
// pelkoflash_headless: the wizard's decision and programming run without a window.

#include <ostream>

namespace pelkoflash_gui::headless {

// Exit statuses.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitDeviceFailed = 1;    // a selected device failed (and maybe others too)
inline constexpr int kExitUsage = 2;           // the command line cannot be understood
inline constexpr int kExitNotFound = 3;        // a selected device was not found, none failed
inline constexpr int kExitFolderUnusable = 4;  // the firmware folder cannot be used

// Runs the command line; results go to `out`, diagnostics to `err`.
int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace pelkoflash_gui::headless
