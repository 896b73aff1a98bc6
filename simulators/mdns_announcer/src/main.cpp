// qz_mdns_announce: announces one "_wd-command-api._tcp" service until the time is up or the
// process is terminated. Lines on standard input control it: "withdraw", "announce", "quit".
#include "mdns_announcer/announcer.h"

#include <pelkoflash/version.h>
#include <CLI/CLI.hpp>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

// Set only by request_stop on SIGTERM or SIGINT and polled by the main loop; sig_atomic_t keeps
// the handler's write well-defined.
volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) {
    stop_requested = 1;
}

void report(mdns_announcer::Announcer& announcer) {
    // Waits up to five seconds and prints one line either way. front() relies on main pushing
    // exactly one service before start.
    if (announcer.wait_announced(std::chrono::seconds(5))) {
        std::printf("announced %s via %s\n", announcer.instance_names().front().c_str(),
                    announcer.publisher_name().c_str());
    } else {
        std::printf("not yet announced %s\n", announcer.instance_names().front().c_str());
    }
    // Flushing lets a process reading the pipe see each status line at once.
    std::fflush(stdout);
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): only a failed allocation escapes, and ends the run
int main(int argc, char** argv) {
    CLI::App app{"Announces a simulated network device by DNS-SD"};
    app.set_version_flag("--version", PELKOFLASH_VERSION_LINE("qz_mdns_announce"));
    mdns_announcer::Announcement announcement;
    mdns_announcer::Service service;
    std::string publisher = "auto";
    double seconds = 3600;
    app.add_option("--name", service.instance_name, "instance name")->required();
    app.add_option("--port", service.port, "TCP port of the device")->required();
    app.add_option("--host", announcement.host_name, "host name (embedded engine only)");
    app.add_option("--publisher", publisher, "auto, daemon or embedded")
        ->check(CLI::IsMember({"auto", "daemon", "embedded"}));
    app.add_option("--seconds", seconds, "how long to stay (default 3600)");
    // On a parse error, --help or --version, this returns from main before anything is announced.
    CLI11_PARSE(app, argc, argv);
    announcement.services.push_back(service);

    (void)std::signal(SIGTERM, request_stop);  // cannot fail for these signals
    (void)std::signal(SIGINT, request_stop);

    std::string error;
    auto announcer = mdns_announcer::Announcer::start(
        announcement, mdns_announcer::publisher_from_text(publisher), error);
    if (!announcer) {
        std::fprintf(stderr, "qz_mdns_announce: %s\n", error.c_str());
        return 1;
    }
    report(*announcer);

    // The duration is a double, so fractional values such as 0.5 seconds are honoured.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool input_open = true;
    std::string line;
    while (stop_requested == 0 && std::chrono::steady_clock::now() < end) {
        // Once standard input has ended, only a signal or the deadline can end the run; the 100 ms
        // sleep keeps the loop from spinning.
        if (!input_open) {
            ::usleep(100 * 1000);
            continue;
        }
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // The 100 ms timeout bounds how late a signal or the deadline is noticed. A poll
        // interrupted by a signal returns -1 and goes back to the loop check.
        if (::poll(&input, 1, 100) <= 0)
            continue;
        if (!std::getline(std::cin, line)) {
            input_open = false;
            continue;
        }
        // Any other line is read and ignored.
        if (line == "withdraw") {
            announcer->withdraw();
            std::printf("withdrawn\n");
            std::fflush(stdout);
        } else if (line == "announce") {
            announcer->announce();
            report(*announcer);
        } else if (line == "quit") {
            break;
        }
    }
    return 0;
}
