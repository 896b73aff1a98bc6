// The simulated device's configuration file and the simulator program as other components use
// it: start with a config, read the listening line, talk to the device, stop with SIGTERM.
#include "client/client.h"
#include "handshake/handshake.h"
#include "qz_device_sim/device_config.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qz_sdk_client_test {
namespace {

using qz_device_sim::parse_config;

// The first device sets every key. The empty second object must come out with defaults.
TEST(SimulatorConfig, ReadsEveryKey) {
    const auto devices = parse_config(R"({"devices": [
        {"port": 4100, "protocol_version": 1, "name": "A", "nickname": "a", "ean": "73-31453-00001-7",
         "serial_number": 99, "firmware_ean": "0x42", "feature_ean": 7, "firmware_version": "1.2",
         "bootloader_version": "b", "pcb_revision": "r", "manufacturing_date": 5, "chunk_size": 0,
         "finalize_status": 3, "comes_back": false,
         "interfaces": [{"type": 0, "mode": "0x0041", "supported_modes": 195, "link_state": 0,
                         "nickname": "p0", "tc10_state": 2}],
         "faults": {"never_answer": true, "close_after_requests": 4, "answer_delay_ms": 250,
                    "delay_command": 3, "trickle_ms": 20, "error_response_to": 7, "wrong_response_to": 9,
                    "oversized_payload_to": 11, "reject_chunk": 1, "service_status": {"7": 6}}},
        {}
    ]})");
    ASSERT_EQ(devices.size(), 2u);
    const auto& d = devices[0];
    EXPECT_EQ(d.port, 4100);
    EXPECT_EQ(d.protocol_version, 1);
    // The dashed EAN text gives the same number the exchange test reads from its EAN reply.
    EXPECT_EQ(d.ean, 0x7331453000017u);
    // Numeric fields accept a hex string ("0x42") as well as a JSON number (7).
    EXPECT_EQ(d.firmware_ean, 0x42u);
    EXPECT_EQ(d.feature_ean, 7u);
    EXPECT_EQ(d.serial_number, 99u);
    // A chunk size of 0 is kept as given, not replaced by a default.
    EXPECT_EQ(d.chunk_size, 0);
    EXPECT_EQ(d.finalize_status, 3);
    EXPECT_FALSE(d.comes_back);
    // comes_back defaults to true, as the empty second entry shows.
    EXPECT_TRUE(devices[1].comes_back);
    ASSERT_EQ(d.interfaces.size(), 1u);
    // The "mode" key fills mode_word; "0x0041" gives 0x41.
    EXPECT_EQ(d.interfaces[0].mode_word, 0x41);
    EXPECT_EQ(d.interfaces[0].supported_modes, 195);
    EXPECT_EQ(d.interfaces[0].nickname, "p0");
    EXPECT_TRUE(d.faults.never_answer);
    EXPECT_EQ(d.faults.close_after_requests, 4u);
    EXPECT_EQ(d.faults.answer_delay, std::chrono::milliseconds(250));
    EXPECT_EQ(d.faults.delay_command, 3);
    EXPECT_EQ(d.faults.trickle, std::chrono::milliseconds(20));
    EXPECT_EQ(d.faults.reject_chunk, 1);
    // The JSON object key "7" becomes the integer key 7.
    EXPECT_EQ(d.faults.service_status.at(7), 6);
    EXPECT_EQ(devices[1].name, qz_device_sim::DeviceConfig{}.name)
        << "defaults for what is not given";
}

// A FIFO or a device given as the description is refused at once, never waited for or read
// without end.
TEST(SimulatorConfig, DescriptionThatIsNotARegularFileIsRefused) {
    char folder[] = "/tmp/qz-sim-config-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so folder then names the created directory.
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/fifo.json";
    const std::string zero = std::string(folder) + "/zero.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The link resolves to a character device. The expected message below still shows the path as
    // given, not the link target.
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    for (const std::string& path : {fifo, zero}) {
        try {
            qz_device_sim::load_config_file(path);
            ADD_FAILURE() << "accepted " << path;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), path + " is not a regular file");
        }
    }
    // Removes the folder together with the FIFO and the link.
    std::filesystem::remove_all(folder);
}

TEST(SimulatorConfig, NamesTheFaultyEntry) {
    // Each row pairs a bad config with the text its error message must contain: the path of the
    // faulty entry, or "invalid JSON" for text that does not parse. Port 70000 is above 65535.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"devices": [{"port": 70000}]})", "devices[0].port"},
        {R"({"devices": [{}, {"ean": "12x"}]})", "devices[1].ean"},
        {R"({"devices": [{"interfaces": [{"mode": "0xZZ"}]}]})", "devices[0].interfaces[0].mode"},
        {R"({"devices": [{"faults": {"never_answer": 1}}]})", "devices[0].faults.never_answer"},
        {R"({"devices": [{"name": 5}]})", "devices[0].name"},
        {R"({"devices": [{"comes_back": "no"}]})", "devices[0].comes_back"},
        {R"({"devices": )", "invalid JSON"},
    };
    for (const auto& [text, where] : cases) {
        try {
            parse_config(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const std::runtime_error& error) {
            // Only containment is checked, so the wording around the path may vary.
            EXPECT_NE(std::string(error.what()).find(where), std::string::npos) << error.what();
        }
    }
}

// Runs the simulator program with a config file; ends it with SIGTERM in the destructor.
class SimulatorProcess {
public:
    // The child's standard output goes to the write end of a pipe, and the parent keeps the read
    // end for read_until_ready.
    explicit SimulatorProcess(const std::string& config_path) {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // The child drops its copy of the read end, so only the parent reads from the pipe.
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string program = QZ_DEVICE_SIM_PROGRAM;
        std::string flag = "--config";
        std::string path = config_path;
        // posix_spawn wants non-const char pointers, so the strings are copied into locals whose
        // data() stays valid for the call.
        char* argv[] = {program.data(), flag.data(), path.data(), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) {
            throw std::runtime_error("cannot start the simulator");
        }
        posix_spawn_file_actions_destroy(&actions);
        // With its own write end closed, the parent's read returns 0 once the child exits.
        // read_until_ready then stops instead of polling to its limit.
        close(out[1]);
        output_ = out[0];
    }
    ~SimulatorProcess() {
        // pid_ is -1 once stop has reaped the child, so it is never signalled twice.
        if (pid_ > 0)
            stop();
        close(output_);
    }

    // Standard output up to the line "ready" (waits at most 10 s).
    std::string read_until_ready() {
        std::string text;
        char chunk[256];
        // 100 rounds of 100 ms poll give the 10 s limit. The text is returned even if "ready"
        // never came, and the caller's checks fail on what is missing.
        for (int waited = 0; text.find("ready\n") == std::string::npos && waited < 100; ++waited) {
            pollfd fd{output_, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0)
                continue;
            const ssize_t n = read(output_, chunk, sizeof chunk);
            // 0 means end of file: the simulator exited or closed its output.
            if (n <= 0)
                break;
            text.append(chunk, static_cast<std::size_t>(n));
        }
        return text;
    }

    // SIGTERM, then the exit status (waits at most 5 s, then kills it).
    int stop() {
        kill(pid_, SIGTERM);
        int status = 0;
        // 500 checks 10 ms apart give the 5 s limit. A child that was ended by a signal instead of
        // exiting also yields -1.
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10'000);
        }
        // The blocking waitpid after SIGKILL reaps the child, so no zombie is left.
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

TEST(SimulatorProgram, ServesTheConfiguredDevicesUntilSigterm) {
    char path[] = "/tmp/qz_sim_config_XXXXXX";
    // mkstemp creates the file and fills in the XXXXXX part of path.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string config = R"({"devices": [{"name": "first", "serial_number": 11},
                                                {"name": "second", "serial_number": 22, "protocol_version": 1}]})";
    ASSERT_EQ(write(fd, config.data(), config.size()), static_cast<ssize_t>(config.size()));
    close(fd);

    SimulatorProcess simulator(path);
    const std::string output = simulator.read_until_ready();
    std::error_code ignored;
    // The simulator has read its config by the time it prints "ready", so the file can go. A
    // failed removal is ignored.
    std::filesystem::remove(path, ignored);
    // "listening device=<i> port=<port> ean=<digits> serial=<n>", one line per device.
    std::vector<std::uint16_t> ports;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        unsigned index = 0, port = 0;
        unsigned long long serial = 0;
        // The EAN field takes up to 31 hex digits plus the terminator. Lines that do not match all
        // four fields are skipped.
        char ean[32] = {};
        if (std::sscanf(line.c_str(), "listening device=%u port=%u ean=%31[0-9a-f] serial=%llu",
                        &index, &port, ean, &serial) == 4) {
            // Devices must be announced in config order with indexes from 0, and serials 11 and
            // 22, that is (index + 1) × 11.
            EXPECT_EQ(index, ports.size());
            EXPECT_EQ(serial, (ports.size() + 1) * 11);
            ports.push_back(static_cast<std::uint16_t>(port));
        }
    }
    ASSERT_EQ(ports.size(), 2u) << output;

    const char* names[] = {"first", "second"};
    for (std::size_t i = 0; i < 2; ++i) {
        auto address =
            qz_sdk_client::util::SocketAddress::parse("127.0.0.1:" + std::to_string(ports[i]));
        auto device = qz_sdk_client::handshake::connect_device(
            *address, qz_sdk_client::client::Client::kDefaultTimeout);
        ASSERT_TRUE(device) << device.error().diagnostic();
        // The serial comes from the handshake, as in the exchange test. Each port must serve its
        // own configured device.
        EXPECT_EQ(device->get_serial_number(), (i + 1) * 11);
        auto name = device->get_name();
        ASSERT_TRUE(name);
        EXPECT_EQ(*name, names[i]);
    }
    // SIGTERM must end the simulator with exit status 0.
    EXPECT_EQ(simulator.stop(), 0);
}

}  // namespace
}  // namespace qz_sdk_client_test
