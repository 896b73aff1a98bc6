/*
 * Builds a private multicast network for the discovery tests and runs programs on it. create()
 * moves the test process into new network and mount namespaces with its own /run. Each
 * add_device() joins a fresh device namespace to that network through a veth pair. spawn() forks
 * programs, optionally inside a device namespace, with pipes whose output read_line() and
 * wait_for_output() take line by line from a per-process buffer. start_system_daemon() adds a
 * private D-Bus system bus and an avahi-daemon that serves the interfaces made so far. The
 * destructor kills every spawned process, latest first.
 */
#include "network_lab.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace discovery_lab {
namespace {

using namespace std::chrono_literals;

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    return static_cast<bool>(file);
}

bool quiet_daemons() {
    const char* debug = std::getenv("QZ_MDNS_DEBUG");
    return debug == nullptr || *debug == '\0' || std::strcmp(debug, "0") == 0;
}

// fork + exec with the child bound to our life (it is killed when the test process dies).
pid_t start_child(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd,
                  bool quiet_stderr) {
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (stdin_fd >= 0)
        ::dup2(stdin_fd, STDIN_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (stdout_fd >= 0) {
        ::dup2(stdout_fd, STDOUT_FILENO);
    } else if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
    }
    if (quiet_stderr && null >= 0)
        ::dup2(null, STDERR_FILENO);
    // Closes every other inherited descriptor, including other processes' pipe ends and the
    // originals just duplicated. This way no stray copy of a write end keeps a reader from seeing
    // end of file.
    for (int fd = 3; fd < 1024; ++fd)
        ::close(fd);
    // execvp searches PATH, so "ip" or "avahi-daemon" need no folder. Exit code 127 marks a failed
    // exec, which run() reports as failure.
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

// For ("qz-lab", "lo,vlab1") the text sets host-name=qz-lab and allow-interfaces=lo,vlab1. An
// empty list leaves the allow line out, and wide-area and the hinfo and workstation records are
// off.
std::string avahi_config(const std::string& host_name, const std::string& interfaces) {
    std::ostringstream text;
    text << "[server]\nhost-name=" << host_name << "\nuse-ipv4=yes\nuse-ipv6=yes\n";
    if (!interfaces.empty())
        text << "allow-interfaces=" << interfaces << "\n";
    text << "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation="
            "no\n";
    return text.str();
}

}  // namespace

std::unique_ptr<NetworkLab> NetworkLab::create(std::string& skip_reason) {
    if (::geteuid() != 0) {
        skip_reason =
            "the multicast lab needs root (network namespaces); run the discovery tests as root";
        return nullptr;
    }
    if (::access("/usr/sbin/ip", X_OK) != 0 && ::access("/sbin/ip", X_OK) != 0 &&
        ::access("/bin/ip", X_OK) != 0) {
        skip_reason = "the multicast lab needs the ip program (iproute2)";
        return nullptr;
    }
    // Moves the whole test process into new namespaces, so everything the lab does afterwards is
    // seen only by it and its children. Each later create() unshares again, giving the next test
    // fresh ones.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        skip_reason = std::string("cannot create network namespaces here: ") +
                      std::generic_category().message(errno);
        return nullptr;
    }
    // Mounts are made private first so the tmpfs on /run stays out of the host's mount namespace.
    // The tmpfs hides the host's /run, so the lab's bus and daemon use the standard socket paths
    // without meeting the host's.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", 0, "mode=755") != 0) {
        skip_reason =
            std::string("cannot make a private /run: ") + std::generic_category().message(errno);
        return nullptr;
    }
    for (const char* folder : {"/run/netns", "/run/dbus", "/run/avahi-daemon"})
        ::mkdir(folder, 0755);
    // Without duplicate address detection, new IPv6 link-local addresses are usable at once rather
    // than tentative.
    write_file("/proc/sys/net/ipv6/conf/all/accept_dad", "0");
    write_file("/proc/sys/net/ipv6/conf/default/accept_dad", "0");

    std::unique_ptr<NetworkLab> lab(new NetworkLab());
    if (!lab->run({"ip", "link", "set", "lo", "multicast", "on", "up"})) {
        skip_reason = "cannot bring up the lab's loopback interface";
        return nullptr;
    }
    return lab;
}

// Reverse order of spawning, so the mDNS daemon dies before the bus it was started on.
NetworkLab::~NetworkLab() {
    std::for_each(processes_.rbegin(), processes_.rend(),
                  [this](auto& process) { kill(*process); });
}

// Runs argv to completion and returns true only for exit status 0. With `output`, the child's
// stdout is read through a pipe until end of file, an error, 1000 reads or 10 s of silence.
// Without it, stdout and stderr go to /dev/null. The child then gets 10 s (1000 polls 10 ms apart)
// to exit before it is killed and reaped.
bool NetworkLab::run(const std::vector<std::string>& argv, std::string* output) {
    int out[2] = {-1, -1};
    if (output != nullptr && ::pipe(out) != 0)
        return false;
    const pid_t pid = start_child(argv, -1, output != nullptr ? out[1] : -1, output == nullptr);
    // The parent closes its copy of the write end so the read loop sees end of file once the child
    // exits.
    if (output != nullptr)
        ::close(out[1]);
    if (pid < 0)
        return false;
    if (output != nullptr) {
        char chunk[512];
        for (int rounds = 0; rounds < 1000; ++rounds) {
            pollfd ready{out[0], POLLIN, 0};
            if (::poll(&ready, 1, 10000) <= 0)
                break;
            const ssize_t n = ::read(out[0], chunk, sizeof chunk);
            if (n <= 0)
                break;
            output->append(chunk, static_cast<size_t>(n));
        }
        ::close(out[0]);
    }
    int status = 0;
    for (int rounds = 0; rounds < 1000; ++rounds) {  // 10 s at most
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        ::usleep(10 * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return false;
}

DeviceLink NetworkLab::add_device(const LinkOptions& options) {
    DeviceLink link;
    link.number = next_device_++;
    const std::string n = std::to_string(link.number);
    link.netns = "qzdev" + n;
    link.lab_interface = "vlab" + n;
    const std::string device_interface = "vdev" + n;
    run({"ip", "netns", "add", link.netns});
    // The new namespace has its own sysctls, so DAD is switched off again there. It is also
    // switched off for default, so the veth end arriving next inherits the setting.
    const std::string set_up_namespace =
        "echo 0 > /proc/sys/net/ipv6/conf/all/accept_dad;"
        " echo 0 > /proc/sys/net/ipv6/conf/default/accept_dad;"
        " ip link set lo multicast on up";
    run({"ip", "netns", "exec", link.netns, "sh", "-c", set_up_namespace});
    run({"ip", "link", "add", link.lab_interface, "type", "veth", "peer", "name", device_interface,
         "netns", link.netns});
    if (options.ipv4)
        run({"ip", "addr", "add", "169.254." + n + ".1/24", "dev", link.lab_interface});
    run({"ip", "link", "set", link.lab_interface, "multicast", "on", "up"});
    if (!options.ipv6) {
        run({"ip", "netns", "exec", link.netns, "sh", "-c",
             "echo 1 > /proc/sys/net/ipv6/conf/" + device_interface + "/disable_ipv6"});
    }
    if (options.ipv4) {
        link.device_ipv4 = "169.254." + n + ".2";
        run({"ip", "netns", "exec", link.netns, "ip", "addr", "add", link.device_ipv4 + "/24",
             "dev", device_interface});
    }
    if (options.extra_ipv4) {
        link.device_extra_ipv4 = "169.254." + n + ".3";
        run({"ip", "netns", "exec", link.netns, "ip", "addr", "add", link.device_extra_ipv4 + "/24",
             "dev", device_interface});
    }
    run({"ip", "netns", "exec", link.netns, "ip", "link", "set", device_interface, "multicast",
         "on", "up"});
    link.lab_interface_index = ::if_nametoindex(link.lab_interface.c_str());
    // start_system_daemon lists these in allow-interfaces, so only devices added before it starts
    // are served.
    lab_interfaces_.push_back(link.lab_interface);

    // Runs "ip -6 -o addr show dev X scope link", under ip netns exec when prefixed, and returns
    // the text between "inet6 " and the next "/". For example "... inet6 fe80::1/64 scope link"
    // gives "fe80::1", and the result is empty when there is none yet.
    auto link_local = [&](const std::vector<std::string>& prefix, const std::string& interface) {
        std::string output;
        std::vector<std::string> argv = prefix;
        for (const char* word : {"ip", "-6", "-o", "addr", "show", "dev"})
            argv.emplace_back(word);
        argv.push_back(interface);
        argv.emplace_back("scope");
        argv.emplace_back("link");
        run(argv, &output);
        const auto inet6 = output.find("inet6 ");
        if (inet6 == std::string::npos)
            return std::string();
        const auto start = inet6 + 6;
        return output.substr(start, output.find('/', start) - start);
    };
    // The lab side always gets IPv6 link-local: IPv6 multicast needs it.
    eventually([&] { return !link_local({}, link.lab_interface).empty(); }, 5s);
    if (options.ipv6) {
        eventually(
            [&] {
                // Assigning inside the predicate keeps the latest lookup, so device_ipv6 stays
                // empty if none appears within 5 s, which add_device_checked reports.
                return !(link.device_ipv6 =
                             link_local({"ip", "netns", "exec", link.netns}, device_interface))
                            .empty();
            },
            5s);
    }
    return link;
}

// Prefixes argv with ip netns exec when netns is given. The pipes are O_CLOEXEC, but the child's
// dup2 copies onto descriptors 0 and 1 survive exec. The returned reference stays valid until the
// lab is destroyed, because processes_ holds unique_ptrs and growing it does not move a Process.
Process& NetworkLab::spawn(const std::string& netns, const std::vector<std::string>& argv,
                           bool quiet) {
    std::vector<std::string> full;
    if (!netns.empty())
        full = {"ip", "netns", "exec", netns};
    full.insert(full.end(), argv.begin(), argv.end());
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        std::abort();
    auto process = std::make_unique<Process>();
    process->pid = start_child(full, in[0], out[1], quiet && quiet_daemons());
    ::close(in[0]);
    ::close(out[1]);
    process->stdin_fd = in[1];
    process->stdout_fd = out[0];
    processes_.push_back(std::move(process));
    return *processes_.back();
}

// Consumes lines until one contains `needle`; lines before it are dropped, and one deadline covers
// them all.
bool NetworkLab::wait_for_output(Process& process, const std::string& needle,
                                 std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        const auto line = read_line(process, std::max(left, 0ms));
        if (!line)
            return false;
        if (line->find(needle) != std::string::npos)
            return true;
    }
}

// A complete line already buffered is returned without touching the pipe. Otherwise it polls for
// the time left and appends what it reads, keeping a partial line for the next call: buffered
// "ready\nann" returns "ready" and keeps "ann". A timeout, end of file or a closed descriptor
// gives nullopt.
std::optional<std::string> NetworkLab::read_line(Process& process,
                                                 std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (const auto newline = process.buffered.find('\n'); newline != std::string::npos) {
            std::string line = process.buffered.substr(0, newline);
            process.buffered.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || process.stdout_fd < 0)
            return std::nullopt;
        pollfd ready{process.stdout_fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return std::nullopt;
        char chunk[512];
        const ssize_t n = ::read(process.stdout_fd, chunk, sizeof chunk);
        if (n <= 0)
            return std::nullopt;
        process.buffered.append(chunk, static_cast<size_t>(n));
    }
}

void NetworkLab::write_line(Process& process, const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = ::write(process.stdin_fd, text.data(), text.size());
}

// Kills with SIGKILL, reaps, and marks pid and descriptors as -1. Calling it again, as the
// destructor does after kill_system_daemon, then does nothing.
void NetworkLab::kill(Process& process) {
    if (process.pid > 0) {
        ::kill(process.pid, SIGKILL);
        int status = 0;
        ::waitpid(process.pid, &status, 0);
        process.pid = -1;
    }
    for (int* fd : {&process.stdin_fd, &process.stdout_fd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

// A system bus that keeps running as root: the stock configuration switches to its own user,
// which would cut the bus loose from the test (it would outlive a test that crashes).
const char* const lab_bus_config =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// Both daemons start in well under a second on an idle machine. The waits are long because on a
// shared 2-core machine under a load of 25 (the parallel suite beside other builds) avahi-daemon
// once did not own its bus name within 5 s. A daemon that exits is reported as such at once.
constexpr std::chrono::seconds kDaemonStartLimit{30};

// The bus comes first and must have its socket before avahi-daemon starts, because success is
// judged by the daemon's name on that bus. After two devices the avahi configuration allows
// "lo,vlab1,vlab2". The wait ends once the bus reports an owner for org.freedesktop.Avahi, or at
// kDaemonStartLimit.
bool NetworkLab::start_system_daemon(std::string& error) {
    write_file("/run/qz-lab-bus.conf", lab_bus_config);
    bus_ = &spawn(
        "", {"dbus-daemon", "--config-file=/run/qz-lab-bus.conf", "--nofork", "--nopidfile"}, true);
    if (!eventually([] { return ::access("/run/dbus/system_bus_socket", F_OK) == 0; },
                    kDaemonStartLimit)) {
        error = "the private system bus did not start";
        return false;
    }
    std::string interfaces = "lo";
    for (const auto& name : lab_interfaces_)
        interfaces += "," + name;
    write_file("/run/qz-lab-avahi.conf", avahi_config("qz-lab", interfaces));
    std::vector<std::string> argv = {"avahi-daemon",   "-f",          "/run/qz-lab-avahi.conf",
                                     "--no-drop-root", "--no-chroot", "--no-rlimits"};
    daemon_ = &spawn("", argv, true);
    const bool owned = eventually(
        [this] {
            int status = 0;
            if (daemon_->pid > 0 && ::waitpid(daemon_->pid, &status, WNOHANG) == daemon_->pid)
                daemon_->pid = -1;
            return daemon_->pid <= 0 ||
                   run({"dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/", "org.freedesktop.DBus.GetNameOwner", "string:org.freedesktop.Avahi"});
        },
        kDaemonStartLimit);
    if (daemon_->pid <= 0) {
        error = "the private mDNS daemon exited before it came up";
        return false;
    }
    if (!owned)
        error = "the private mDNS daemon did not come up within 30 s";
    return owned;
}

// Only the mDNS daemon is killed; the bus stays. Its Process remains in processes_ with pid -1, so
// the destructor's kill of it does nothing.
void NetworkLab::kill_system_daemon() {
    if (daemon_ != nullptr)
        kill(*daemon_);
    daemon_ = nullptr;
}

void NetworkLab::signal_system_daemon(int signal) {
    if (daemon_ != nullptr && daemon_->pid > 0)
        ::kill(daemon_->pid, signal);
}

bool NetworkLab::system_daemon_running() const {
    return daemon_ != nullptr && daemon_->pid > 0;
}

// Runs argv inside the device namespace, in new mount and PID namespaces, with its own /run, bus
// and avahi-daemon limited to the device's vdev interface. The script waits up to 100 × 0.05 s = 5
// s each for the bus socket and for the daemon's bus name. It then execs argv, which becomes the
// namespace's first process, so the kernel kills the bus and daemon when it exits.
Process& NetworkLab::spawn_with_device_daemon(const DeviceLink& device,
                                              const std::vector<std::string>& argv) {
    const std::string config =
        avahi_config(device.netns + "-daemon", "vdev" + std::to_string(device.number));
    const std::string script =
        "mount -t tmpfs tmpfs /run && mkdir -p /run/dbus /run/avahi-daemon || exit 1\n"
        "dbus-daemon --system --fork --nopidfile || exit 1\n"
        "i=0; until [ -S /run/dbus/system_bus_socket ] || [ $i -ge 100 ]; do sleep 0.05; "
        "i=$((i+1)); done\n"
        "printf '%s' '" +
        config +
        "' > /run/avahi.conf\n"
        "avahi-daemon -D -f /run/avahi.conf --no-drop-root --no-chroot --no-rlimits 2>/dev/null || "
        "exit 1\n"
        "i=0; until dbus-send --system --print-reply --dest=org.freedesktop.DBus / "
        "org.freedesktop.DBus.GetNameOwner string:org.freedesktop.Avahi >/dev/null 2>&1 || [ $i "
        "-ge 100 ]; "
        "do sleep 0.05; i=$((i+1)); done\n"
        "exec \"$@\"\n";
    // The "sh" after the script becomes $0, so argv lands in "$@" for the final exec.
    std::vector<std::string> full = {"unshare",      "--mount",      "--pid",         "--fork",
                                     "--kill-child", "--mount-proc", "--propagation", "private",
                                     "sh",           "-c",           script,          "sh"};
    full.insert(full.end(), argv.begin(), argv.end());
    return spawn(device.netns, full, true);
}

// Returns the folder of the running test binary, where the lab's helper programs are looked for.
// readlink adds no terminator, so its returned length is used, and a failed readlink gives an
// empty string. For example "/build/tests/lab" gives "/build/tests".
std::string NetworkLab::program_folder() {
    char path[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string self(path, n > 0 ? static_cast<size_t>(n) : 0);
    return self.substr(0, self.rfind('/'));
}

}  // namespace discovery_lab
