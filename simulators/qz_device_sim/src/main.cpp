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

#include <pthread.h>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>

namespace {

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
    app.add_option("--serial", single.serial_number, "Serial number");
    app.add_option("--protocol-version", single.protocol_version, "Protocol version (0-3)");
    app.add_option("--firmware-version", single.firmware_version, "Firmware version text");
    app.add_option("--chunk-size", single.chunk_size, "Firmware chunk size the device asks for");
    app.add_option("--interfaces", interface_count, "Number of interfaces (default settings)");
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
                   "(needs --announce; every device is then its own host)");
    CLI11_PARSE(app, argc, argv);
    if (reboot_silence_ms > 0 && announce_name.empty()) {
        std::cerr << "qz_device_sim: --reboot-after-update needs --announce\n";
        return 2;
    }

    std::vector<DeviceConfig> configs;
    try {
        if (!config_path.empty()) {
            configs = load_config_file(config_path);
        } else {
            if (!ean_digits.empty()) {
                const auto ean = ean_from_digits(ean_digits);
                if (!ean)
                    throw std::runtime_error("--ean: expected up to 16 decimal digits");
                single.ean = *ean;
            }
            single.interfaces.assign(interface_count, InterfaceConfig{});
            configs.push_back(single);
        }
    } catch (const std::exception& error) {
        std::cerr << "qz_device_sim: " << error.what() << '\n';
        return 2;
    }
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
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Lines of the reboot threads and of the main thread do not mix.
    std::mutex print_mutex;
    auto print = [&print_mutex](const std::string& line) {
        std::lock_guard lock(print_mutex);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    if (reboot_silence_ms > 0) {
        std::vector<std::unique_ptr<RebootingDevice>> rebooting;
        for (std::size_t i = 0; i < configs.size(); ++i) {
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
            const int received = sigtimedwait(&signals, nullptr, &tick);
            if (received == SIGTERM || received == SIGINT)
                break;
            for (auto& device : rebooting)
                device->poll();
        }
        return 0;
    }

    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    try {
        for (std::size_t i = 0; i < configs.size(); ++i) {
            auto device = std::make_unique<SimulatedDevice>(configs[i]);
            device->start();
            std::printf("listening device=%zu port=%u ean=%llx serial=%llu\n", i, device->port(),
                        static_cast<unsigned long long>(configs[i].ean),
                        static_cast<unsigned long long>(configs[i].serial_number));
            devices.push_back(std::move(device));
        }
    } catch (const std::exception& error) {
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
        const bool announced = announcer->wait_announced(std::chrono::seconds(10));
        for (const auto& name : announcer->instance_names()) {
            std::printf("%s %s via %s\n", announced ? "announced" : "not announced", name.c_str(),
                        announcer->publisher_name().c_str());
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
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
