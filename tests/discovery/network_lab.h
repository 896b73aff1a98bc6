#pragma once

// A throw-away multicast network for discovery tests. The test process moves itself into fresh
// network and mount namespaces (root only); device namespaces hang off it through veth pairs.
// Nothing touches the machine's real interfaces, and everything started here is ended by PID
// when the lab is destroyed (or dies with the test process).

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace discovery_lab {

struct LinkOptions {
    bool ipv4 = true;         // 169.254.N.1 (lab side) and 169.254.N.2 (device side)
    bool extra_ipv4 = false;  // also 169.254.N.3 on the device side
    bool ipv6 = true;         // IPv6 link-local addresses on both sides
};

// A device namespace "qzdevN" joined to the lab by the veth pair vlabN (lab side) / vdevN.
struct DeviceLink {
    int number = 0;
    std::string netns;          // "qzdevN"
    std::string lab_interface;  // "vlabN"
    unsigned lab_interface_index = 0;
    std::string device_ipv4;        // "169.254.N.2" or empty
    std::string device_extra_ipv4;  // "169.254.N.3" or empty
    std::string device_ipv6;        // link-local, without scope, or empty
};

// A program started by the lab. Its standard output can be read line by line.
struct Process {
    pid_t pid = -1;
    int stdin_fd = -1;
    int stdout_fd = -1;
    std::string buffered;
};

class NetworkLab {
public:
    // Null, with a reason to skip, when this process cannot build a lab (not root, no
    // namespaces). Must be called while the process has a single thread.
    static std::unique_ptr<NetworkLab> create(std::string& skip_reason);
    ~NetworkLab();
    NetworkLab(const NetworkLab&) = delete;
    NetworkLab& operator=(const NetworkLab&) = delete;

    // Adds a device namespace on its own veth pair; waits (bounded) for IPv6 link-local.
    DeviceLink add_device(const LinkOptions& options = {});

    // Starts `argv` in a device namespace (empty netns: the lab's own). `quiet` drops its
    // standard error unless QZ_MDNS_DEBUG is set.
    Process& spawn(const std::string& netns, const std::vector<std::string>& argv,
                   bool quiet = false);
    // Reads a line of the process's output containing `needle`; false after `limit`.
    bool wait_for_output(Process& process, const std::string& needle,
                         std::chrono::milliseconds limit);
    // The next whole line of the process's output; empty after `limit` or at its end.
    std::optional<std::string> read_line(Process& process, std::chrono::milliseconds limit);
    void write_line(Process& process, const std::string& line);
    void kill(Process& process);

    // A private D-Bus system bus and mDNS daemon in the lab's namespace, on its veths (and lo).
    bool start_system_daemon(std::string& error);
    void kill_system_daemon();
    // Sends the daemon a signal: SIGSTOP hangs it (alive, answering nothing), SIGCONT resumes.
    void signal_system_daemon(int signal);
    bool system_daemon_running() const;

    // Starts `argv` in a device namespace that has its own bus and mDNS daemon.
    Process& spawn_with_device_daemon(const DeviceLink& device,
                                      const std::vector<std::string>& argv);

    // Folder of the test's programs (where qz_mdns_announce and friends were built).
    static std::string program_folder();

private:
    NetworkLab() = default;
    bool run(const std::vector<std::string>& argv, std::string* output = nullptr);

    std::vector<std::unique_ptr<Process>> processes_;
    Process* bus_ = nullptr;
    Process* daemon_ = nullptr;
    std::vector<std::string> lab_interfaces_;
    int next_device_ = 1;
};

// Runs fn every 20 ms until it returns true or `limit` passes.
template <typename Fn>
bool eventually(Fn fn, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!fn()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace discovery_lab
