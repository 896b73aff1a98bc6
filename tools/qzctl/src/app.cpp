/*
 * Builds qzctl's command line with CLI11 and parses it. Help and version requests print to `out`
 * and exit with success, and parse errors print to `err` and exit with the usage status. It then
 * runs the one parsed command, and turns a thrown api::Failure into a message on `err` and that
 * failure's exit code.
 */
#include "app.h"

#include "api.h"
#include "commands/commands.h"
#include "exit_status.h"

#include <pelkoflash/version.h>
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <vector>

namespace qzctl::app {

namespace {

// The API version is asked of the library at run time and shown after the tool's own version line.
std::string version_text() {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    qz_get_api_version(&major, &minor, &patch);
    return std::string(PELKOFLASH_VERSION_LINE("qzctl")) + "\nqz_api API " + std::to_string(major) +
           "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string root_footer() {
    return "DESCRIPTION\n"
           "  Lists, configures and updates network devices from a shell. Every command first "
           "scans\n"
           "  the local networks for --timeout milliseconds, then acts on the devices it found:\n"
           "  choose one with --index N (its row in 'qzctl list') or --serial S [--ean E].\n"
           "  Run 'qzctl COMMAND --help' for the details of each command.\n\n"
           "OUTPUT\n"
           "  Results go to standard output, failures and the library's own diagnostics to "
           "standard\n"
           "  error, so standard output stays fit for scripts (see --json).\n\n"
           "ENVIRONMENT\n"
           "  QZ_API_STATIC_DEVICES=host:port,[v6addr]:port,...\n"
           "      connect these addresses instead of browsing (benches without multicast)\n"
           "  QZ_API_VERBOSE=1\n"
           "      what --verbose sets: the library names each device a scan left out\n\n"
           "EXIT STATUS\n" +
           exit_status::table_text() + "  Every failure prints the status name and its meaning.";
}

}  // namespace

void define_command_line(CLI::App& root, GlobalOptions& global,
                         std::vector<commands::Command>& commands) {
    // Zero or one command. fallthrough passes options the command does not know up to root, so the
    // global options also work after the command name.
    root.require_subcommand(0, 1);
    root.fallthrough();
    root.footer(root_footer());
    root.set_version_flag("-V,--version", version_text());
    root.add_option("-t,--timeout", global.timeout_ms,
                    "Scan duration in milliseconds (default 1000)");
    root.add_flag("-q,--quiet", global.quiet,
                  "Only results and failures: no progress, no confirmations");
    root.add_flag("-v,--verbose", global.verbose,
                  "Name on standard error each device the scan left out: its address and why");

    commands::add_device_commands(root, commands);
    commands::add_interface_commands(root, commands);
    commands::add_update_command(root, commands);
}

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        bool out_is_terminal) {
    CLI::App root("Command-line tool for network devices", "qzctl");
    GlobalOptions global;
    std::vector<commands::Command> commands;
    define_command_line(root, global, commands);

    // CLI11 reports help and version requests as exceptions derived from ParseError, so their
    // handlers must come before the generic one, or they would be treated as usage errors.
    try {
        root.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << root.help();
        return exit_status::kSuccess;
    } catch (const CLI::CallForAllHelp&) {
        out << root.help("", CLI::AppFormatMode::All);
        return exit_status::kSuccess;
    } catch (const CLI::CallForVersion&) {
        out << version_text() << '\n';
        return exit_status::kSuccess;
    } catch (const CLI::ParseError& error) {
        err << "qzctl: " << error.what()
            << "\nRun 'qzctl --help' or 'qzctl COMMAND --help' for usage.\n";
        return exit_status::kUsage;
    }

    // The library writes the report itself, during the scan.
    if (global.verbose)
        ::setenv("QZ_API_VERBOSE", "1", 1);  // NOLINT(concurrency-mt-unsafe): no thread runs yet
    // Built after parsing, so it holds the values given on the command line.
    const commands::Context context{out, err, out_is_terminal, global.quiet, global.timeout_ms};
    // Only the parsed command runs. `out` is flushed before anything goes to `err`, so results
    // printed before a failure are not held back behind its message.
    for (const auto& command : commands) {
        if (!command.app->parsed())
            continue;
        try {
            const int status = command.run(context);
            out.flush();
            return status;
        } catch (const api::Failure& failure) {
            out.flush();
            err << "qzctl: " << failure.what() << '\n';
            return failure.exit_code();
        }
    }
    // No command: say what there is.
    err << root.help();
    // Reached when no command was given: the help goes to `err` with the usage status.
    return exit_status::kUsage;
}

}  // namespace qzctl::app
