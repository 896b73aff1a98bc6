// qz_device_sim: serves simulated network devices on loopback until SIGTERM or SIGINT.
//   qz_device_sim --config devices.json
//   qz_device_sim --name "Bench unit" --serial 42 --port 5000 --protocol-version 1
//   qz_device_sim --listen any --announce "Bench unit"   (reachable on the network and announced
//                                                          by DNS-SD as "_wd-command-api._tcp")
//   qz_device_sim ... --announce NAME --reboot-after-update 2000
//                                    (each device its own host: after every successful firmware
//                                     update it withdraws its service, is silent for 2000 ms,
//                                     then listens and announces itself again, new firmware)
// Prints one line per device once it listens:
//   listening device=<index> port=<port> ean=<digits> serial=<serial>
// with --announce one per device once its service is established:
//   announced <instance name> via <publisher>
// and then "ready". A reboot prints "rebooting device=<index>", later "announced ..." again and
// "rebooted device=<index> firmware=<version>".
#include "qz_device_sim/device_config.h"
#include "qz_device_sim/simulated_device.h"
#include "rebooting_device.h"

#include "mdns_announcer/announcer.h"

#include <pelkoflash/version.h>
#include <CLI/CLI.hpp>

#include <arpa/inet.h>
#include <pthread.h>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>

namespace {

using DeviceTexts = std::vector<std::pair<std::string, const std::string*>>;

// Device texts are at most 127 bytes of UTF-8.
constexpr std::size_t kMaxTextBytes = 127;
constexpr unsigned kMaxInterfaces = 65535;  // the interface index is 16 bits on the wire
// Upper bound of --reboot-after-update: 3 600 000 ms is one hour.
constexpr unsigned kMaxRebootMs = 3'600'000;

// A decimal number that fits 64 bits; no sign, no blanks, no other base.
std::optional<std::uint64_t> parse_decimal(const std::string& text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    // The first-character check refuses an empty text, a sign or leading blanks before
    // std::from_chars sees the text. from_chars reports a value above 18446744073709551615 as an
    // error, and the at != end check refuses trailing characters, so "42 " and "4e2" fail.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    const auto [at, error] = std::from_chars(text.data(), end, value, 10);
    if (error != std::errc{} || at != end)
        return std::nullopt;
    return value;
}

// Walks the bytes, with follow counting the continuation bytes still owed by the current lead
// byte. Lead bytes 0xC2-0xDF owe one, 0xE0-0xEF two and 0xF0-0xF4 three. Bytes 0xF5-0xFF are
// flagged with the sentinel 9 and refused at once. A continuation byte or 0xC0/0xC1 where a lead
// is expected is refused too. For "é" as C3 A9, C3 sets follow to 1 and A9 brings it back to 0. A
// text that ends mid-sequence leaves follow above 0 and fails.
bool is_utf8(const std::string& text) {
    std::size_t follow = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (follow > 0) {
            if ((byte & 0xC0) != 0x80)
                return false;
            --follow;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            follow = 3;
        } else if (byte >= 0xE0) {
            follow = byte <= 0xEF ? 2 : 9;
        } else if (byte >= 0xC2) {
            follow = 1;
        } else if (byte >= 0x80) {
            return false;
        }
        if (follow == 9)
            return false;
    }
    return follow == 0;
}

// Nothing (loopback), "any", or one IPv4 or IPv6 address.
bool is_listen_address(const std::string& text) {
    // in6_addr is big enough for either family, so one buffer serves both inet_pton calls; only
    // the return value is used.
    in6_addr address{};
    return text.empty() || text == "any" || ::inet_pton(AF_INET, text.c_str(), &address) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// Why the single-device options cannot make a device; empty when they can.
std::string refuse_texts(const DeviceTexts& texts) {
    // Only the first failing option is reported. Sizes are in bytes, so a 128-byte name yields
    // "--name: at most 127 bytes, not 128".
    for (const auto& [option, text] : texts) {
        if (text->size() > kMaxTextBytes) {
            return option + ": at most " + std::to_string(kMaxTextBytes) + " bytes, not " +
                   std::to_string(text->size());
        }
        if (!is_utf8(*text))
            return option + ": not valid UTF-8";
    }
    return {};
}

int serve(int argc, char** argv) {
    using namespace qz_device_sim;

    CLI::App app{"Simulated network devices on 127.0.0.1 and ::1"};
    app.set_version_flag("--version", PELKOFLASH_VERSION_LINE("qz_device_sim"));
    std::string config_path;
    DeviceConfig single;
    std::string ean_digits;
    std::optional<std::uint16_t> port;
    unsigned interface_count = 1;
    std::string listen_address;
    std::string announce_name;
    std::string announce_via = "auto";
    app.add_option("-c,--config", config_path, "JSON file describing the devices");
    app.add_option("-p,--port", port, "Port of the (first) device; 0 picks a free one");
    app.add_option("--name", single.name, "Device name");
    app.add_option("--nickname", single.nickname, "Device nickname");
    app.add_option("--ean", ean_digits, "Device EAN as decimal digits");
    std::string serial_text;
    app.add_option("--serial", serial_text, "Serial number (decimal, up to 18446744073709551615)");
    app.add_option("--protocol-version", single.protocol_version,
                   "Protocol version (0-3; higher ones for a device newer than the client)");
    app.add_option("--firmware-version", single.firmware_version, "Firmware version text");
    app.add_option("--chunk-size", single.chunk_size, "Firmware chunk size the device asks for");
    app.add_option("--interfaces", interface_count, "Number of interfaces (default settings)")
        ->check(CLI::Range(0U, kMaxInterfaces));
    app.add_option(
        "--listen", listen_address,
        "Listen on: loopback (default), \"any\" or one IPv4/IPv6 address (every device)");
    app.add_option(
        "--announce", announce_name,
        "Announce by DNS-SD under this instance name (several devices: NAME-0, NAME-1, ...)");
    app.add_option("--announce-via", announce_via, "Announce through: auto, daemon or embedded")
        ->check(CLI::IsMember({"auto", "daemon", "embedded"}));
    unsigned reboot_silence_ms = 0;
    app.add_option("--reboot-after-update", reboot_silence_ms,
                   "Reboot after every successful firmware update, silent for this many ms "
                   "(needs --announce; every device is then its own host)")
        ->check(CLI::Range(0U, kMaxRebootMs));
    // CLI11_PARSE returns from serve on --help, --version or a malformed command line, before any
    // check below.
    CLI11_PARSE(app, argc, argv);
    const auto refuse = [](const std::string& reason) {
        std::cerr << "qz_device_sim: " << reason << '\n';
        return 2;
    };
    // The option count is checked as well, so an explicit empty --serial "" is refused rather than
    // ignored.
    if (!serial_text.empty() || app.count("--serial") > 0) {
        const auto serial = parse_decimal(serial_text);
        if (!serial) {
            return refuse("--serial: \"" + serial_text +
                          "\" is not a decimal number from 0 to 18446744073709551615");
        }
        single.serial_number = *serial;
    }
    if (!is_listen_address(listen_address)) {
        return refuse("--listen: \"" + listen_address +
                      R"(" is neither "any" nor an IPv4 or IPv6 address)");
    }
    if (const std::string reason = refuse_texts({{"--name", &single.name},
                                                 {"--nickname", &single.nickname},
                                                 {"--firmware-version", &single.firmware_version},
                                                 {"--announce", &announce_name}});
        !reason.empty()) {
        return refuse(reason);
    }
    // Without --announce there is no service to withdraw and re-announce, so reboot mode is
    // refused up front. It exits with status 2, like every other option error.
    if (reboot_silence_ms > 0 && announce_name.empty()) {
        std::cerr << "qz_device_sim: --reboot-after-update needs --announce\n";
        return 2;
    }

    std::vector<DeviceConfig> configs;
    try {
        // A config file takes over completely: --name, --ean, --serial, --interfaces and the other
        // single-device options are then ignored, while --port and --listen below still apply.
        if (!config_path.empty()) {
            configs = load_config_file(config_path);
        } else {
            if (!ean_digits.empty()) {
                const auto ean = ean_from_digits(ean_digits);
                if (!ean)
                    throw std::runtime_error("--ean: expected up to 16 decimal digits");
                single.ean = *ean;
            }
            // Every interface gets the InterfaceConfig defaults; --interfaces 0 gives a device
            // with none.
            single.interfaces.assign(interface_count, InterfaceConfig{});
            configs.push_back(single);
        }
    } catch (const std::exception& error) {
        std::cerr << "qz_device_sim: " << error.what() << '\n';
        return 2;
    }
    // --port sets only the first device; the others keep the ports from the config file.
    if (port && !configs.empty())
        configs.front().port = *port;
    if (!listen_address.empty()) {
        for (auto& config : configs)
            config.listen_address = listen_address;
    }

    // Signals are taken by sigwait below, not by whichever thread happens to run.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // The mask is set before any device or reboot thread starts, so those threads inherit it.
    // SIGTERM and SIGINT then stay pending until the main thread waits for them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Lines of the reboot threads and of the main thread do not mix.
    std::mutex print_mutex;
    // Flushes after every line, so a process reading the output sees "listening", "announced" and
    // "ready" as they happen, even when stdout is a pipe.
    auto print = [&print_mutex](const std::string& line) {
        std::lock_guard lock(print_mutex);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    if (reboot_silence_ms > 0) {
        // Declared after print_mutex, so on return these devices are destroyed first. A reboot
        // thread that still prints while being ended therefore finds the mutex alive.
        std::vector<std::unique_ptr<RebootingDevice>> rebooting;
        for (std::size_t i = 0; i < configs.size(); ++i) {
            // One device keeps the bare name; several get NAME-0, NAME-1, ... in config order.
            const std::string name =
                configs.size() == 1 ? announce_name : announce_name + "-" + std::to_string(i);
            auto device = std::make_unique<RebootingDevice>(
                i, configs[i], name, mdns_announcer::publisher_from_text(announce_via),
                std::chrono::milliseconds(reboot_silence_ms), print);
            std::string error;
            try {
                if (!device->start(error)) {
                    std::cerr << "qz_device_sim: cannot announce " << name << ": " << error << '\n';
                    return 1;
                }
            } catch (const std::exception& failure) {
                std::cerr << "qz_device_sim: " << failure.what() << '\n';
                return 1;
            }
            print("listening device=" + std::to_string(i) +
                  " port=" + std::to_string(device->port()));
            rebooting.push_back(std::move(device));
        }
        print("ready");
        const timespec tick{0, 50'000'000};
        for (;;) {
            // sigtimedwait returns -1 after each 50 ms tick without a signal, so the loop polls
            // every device about twenty times a second until SIGTERM or SIGINT arrives.
            const int received = sigtimedwait(&signals, nullptr, &tick);
            if (received == SIGTERM || received == SIGINT)
                break;
            for (auto& device : rebooting)
                device->poll();
        }
        // Returning destroys every RebootingDevice, which ends any reboot under way and withdraws
        // its service.
        return 0;
    }

    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    try {
        for (std::size_t i = 0; i < configs.size(); ++i) {
            auto device = std::make_unique<SimulatedDevice>(configs[i]);
            device->start();
            // The EAN is printed in hex, which for a nibble-packed EAN shows its decimal digits:
            // --ean 12 is stored as 0x12 and printed as ean=12.
            std::printf("listening device=%zu port=%u ean=%llx serial=%llu\n", i, device->port(),
                        static_cast<unsigned long long>(configs[i].ean),
                        static_cast<unsigned long long>(configs[i].serial_number));
            devices.push_back(std::move(device));
        }
    } catch (const std::exception& error) {
        // A device that fails to start ends the program with status 1; the devices already made
        // are destroyed with the vector on return.
        std::cerr << "qz_device_sim: " << error.what() << '\n';
        return 1;
    }
    // All devices of this process share one host: they are announced together.
    std::unique_ptr<mdns_announcer::Announcer> announcer;
    if (!announce_name.empty()) {
        mdns_announcer::Announcement announcement;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            announcement.services.push_back(
                {devices.size() == 1 ? announce_name : announce_name + "-" + std::to_string(i),
                 devices[i]->port()});
        }
        std::string error;
        announcer = mdns_announcer::Announcer::start(
            announcement, mdns_announcer::publisher_from_text(announce_via), error);
        if (!announcer) {
            std::cerr << "qz_device_sim: cannot announce " << announce_name << ": " << error
                      << '\n';
            return 1;
        }
        // Waits up to 10 seconds. On timeout each service is reported as "not announced", but
        // serving goes on.
        const bool announced = announcer->wait_announced(std::chrono::seconds(10));
        for (const auto& name : announcer->instance_names()) {
            std::printf("%s %s via %s\n", announced ? "announced" : "not announced", name.c_str(),
                        announcer->publisher_name().c_str());
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);

    int received = 0;
    // Blocks until SIGTERM or SIGINT, the only signals in the set.
    sigwait(&signals, &received);
    // The announcer goes first, so the services are withdrawn before the devices stop answering.
    announcer.reset();
    for (auto& device : devices)
        device->stop();
    return 0;
}

}  // namespace

// Anything that escapes set-up or serving ends the program with a message and status 1.
int main(int argc, char** argv) {
    try {
        return serve(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "qz_device_sim: " << error.what() << '\n';
        return 1;
    }
}
