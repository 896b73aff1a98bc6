// pelko_lab: serves the simulated pelko devices of a lab description until SIGTERM or SIGINT.
//
//   pelko_lab --namespace DIR --config lab.json
//
// Prints one line "pelko_lab: serving N devices in DIR/" once every device file exists.

#include <pelkoflash/version.h>
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <utility>

#include "pelko_lab/lab.h"

// NOLINTNEXTLINE(bugprone-exception-escape): outside the try only allocations can throw
int main(int argc, char** argv) {
    CLI::App app{"Serves simulated pelko devices as Unix sockets in a device namespace folder"};
    app.set_version_flag("--version", PELKOFLASH_VERSION_LINE("pelko_lab"));
    std::string namespace_dir;
    std::string config_path;
    app.add_option("--namespace", namespace_dir,
                   "Folder of the device files (PELKO_DEVICE_NAMESPACE)")
        ->required();
    app.add_option("--config", config_path, "JSON description of the devices")
        ->required()
        ->check(CLI::ExistingFile);
    CLI11_PARSE(app, argc, argv);

    // The description is read while the stop signals still end the program: nothing it reads
    // can hold it past SIGTERM.
    pelko_lab::LabConfig config;
    try {
        config = pelko_lab::load_config(config_path);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pelko_lab: %s\n", error.what());
        return 1;
    }

    // Block the stop signals before any thread starts, then wait for one of them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        pelko_lab::Lab lab(namespace_dir, std::move(config), pelko_lab::Lab::Options{false});
        std::printf("pelko_lab: serving %zu devices in %s\n", lab.device_count(),
                    lab.namespace_dir().c_str());
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stop_signals, &signal);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pelko_lab: %s\n", error.what());
        return 1;
    }
    return 0;
}
