/*
 * Runs a private D-Bus system bus for one test, with a mock system manager on it. The constructor
 * makes a scratch folder, writes a bus config into it, starts dbus-daemon and waits until its
 * socket accepts connections. It then saves and replaces DBUS_SYSTEM_BUS_ADDRESS, and starts
 * dbusmock with the systemd template, waiting until the manager's name has an owner. Each setup
 * failure goes into failure_ instead of being thrown. add_unit and stop_requests each open a fresh
 * system-bus connection, which reaches this bus only through the address the constructor set. The
 * destructor ends the mock, then the daemon, then restores the variable and deletes the folder.
 */
#include "private_system_bus.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace service_manager_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";
constexpr const char* kManagerName = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";

// Copies the words so that posix_spawn gets the non-const char* it needs. argv[0] must be a full
// path because posix_spawn does not search PATH. Standard output is appended to `log` and standard
// error is duplicated onto it, so both processes write to one file. Returns -1 when the spawn
// fails.
pid_t spawn(const std::vector<std::string>& words, const std::string& log) {
    std::vector<char*> argv;
    std::vector<std::string> copy = words;
    for (std::string& word : copy)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Ends a process this object started: SIGTERM, up to 2 s, then SIGKILL.
void end(pid_t& pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    // 200 polls of 10 ms make the 2 s. waitpid also reaps the child, and setting pid to -1 makes a
    // second call, such as the destructor's after wait_for_manager saw the mock exit, a no-op.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// A successful connect shows that the daemon is listening. The zeroed address keeps sun_path
// terminated, because strncpy copies at most one byte less than its size.
bool can_connect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// A connection to the private bus for the test's own calls.
struct Connection {
    // Null when opening fails; sd_bus_open_system finds the bus through DBUS_SYSTEM_BUS_ADDRESS,
    // so this reaches the private bus only once the constructor has set it.
    sd_bus* bus = nullptr;
    Connection() {
        if (sd_bus_open_system(&bus) < 0)
            bus = nullptr;
    }
    ~Connection() { sd_bus_flush_close_unref(bus); }
};

}  // namespace

PrivateSystemBus::PrivateSystemBus() {
    // mkdtemp replaces the XXXXXX in place, so afterwards `pattern` holds the folder's path.
    char pattern[] = "/tmp/pf-system-bus-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        failure_ = "no scratch folder";
        return;
    }
    folder_ = pattern;
    const std::string socket = folder_ + "/bus";
    // A system-type bus on the folder's socket whose default policy lets any user own any name and
    // send to or receive from anyone, so the mock can claim the manager's name.
    std::ofstream(folder_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>system</type>\n  <listen>unix:path="
        << socket
        << "</listen>\n  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
           "    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n"
           "  </policy>\n</busconfig>\n";
    const std::string log = folder_ + "/log";
    // --nofork keeps dbus-daemon as the spawned process itself, so its PID is the one `end`
    // signals.
    daemon_ = spawn({"/usr/bin/dbus-daemon", "--config-file=" + folder_ + "/bus.conf", "--nofork",
                     "--nopidfile", "--nosyslog"},
                    log);
    bool listening = false;
    // Up to 500 tries 10 ms apart, about 5 s; skipped entirely when the spawn failed.
    for (int i = 0; daemon_ > 0 && i < 500 && !listening; ++i) {
        listening = can_connect(socket);
        if (!listening)
            std::this_thread::sleep_for(10ms);
    }
    if (!listening) {
        failure_ = "dbus-daemon did not start";
        return;
    }
    // The old value is kept for the destructor. The new address is set before the mock is spawned,
    // so the mock inherits it through environ.
    if (const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
        had_address_ = true;
        previous_address_ = previous;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);

    const std::string template_file = std::string(PF_SYSTEMD_TEMPLATE);
    mock_ =
        spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", template_file}, log);
    // The log holds the output of both the daemon and the mock, so the failure text shows why the
    // mock did not come up.
    if (mock_ <= 0 || !wait_for_manager()) {
        std::ifstream in(log);
        failure_ = "the mock manager did not start: " +
                   std::string(std::istreambuf_iterator<char>(in), {});
    }
}

// The mock is ended before the bus it is connected to. The environment is restored even when setup
// failed, and an error from deleting the folder is ignored.
PrivateSystemBus::~PrivateSystemBus() {
    end(mock_);
    end(daemon_);
    if (had_address_)
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previous_address_.c_str(), 1);
    else
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

bool PrivateSystemBus::wait_for_manager() {
    Connection connection;
    if (connection.bus == nullptr)
        return false;
    // Asks the bus daemon whether the manager's name has an owner; `owned` stays 0 when the call
    // fails. If the mock has already exited, it is reaped here and mock_ is cleared, so waiting
    // stops at once.
    for (int i = 0; i < 1000; ++i) {  // up to 10 s: python starts slowly on a busy machine
        sd_bus_message* reply = nullptr;
        int owned = 0;
        if (sd_bus_call_method(connection.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                               kManagerName) >= 0) {
            sd_bus_message_read(reply, "b", &owned);
        }
        sd_bus_message_unref(reply);
        if (owned)
            return true;
        int status = 0;
        if (::waitpid(mock_, &status, WNOHANG) == mock_) {
            mock_ = -1;
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Builds an AddScriptedUnit call with the signature "ss a(ssu) ss". Each step runs only while r is
// non-negative, so the first error skips the rest. For example, phases
// {("active","waiting",300),("deactivating","running",300)} become two (ssu) entries in the array.
void PrivateSystemBus::add_unit(const std::string& name, const std::string& active_state,
                                const std::vector<Phase>& phases, const std::string& outcome,
                                const std::string& final_state) {
    Connection connection;
    sd_bus_message* call = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(connection.bus, &call, kManagerName, kManagerPath,
                                           kMockInterface, "AddScriptedUnit");
    if (r >= 0)
        r = sd_bus_message_append(call, "ss", name.c_str(), active_state.c_str());
    if (r >= 0)
        r = sd_bus_message_open_container(call, 'a', "(ssu)");
    for (const auto& [unit_state, job_state, milliseconds] : phases) {
        if (r >= 0)
            r = sd_bus_message_append(call, "(ssu)", unit_state.c_str(), job_state.c_str(),
                                      milliseconds);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(call);
    if (r >= 0)
        r = sd_bus_message_append(call, "ss", outcome.c_str(), final_state.c_str());
    if (r >= 0)
        r = sd_bus_call(connection.bus, call, 0, &error, nullptr);
    // The message is copied out before sd_bus_error_free releases it.
    std::string text = error.message ? error.message : "";
    sd_bus_error_free(&error);
    sd_bus_message_unref(call);
    if (r < 0)
        throw std::runtime_error("AddScriptedUnit failed: " + text);
}

// Returns 0 both when the manager counted no stop requests and when the call failed.
std::uint32_t PrivateSystemBus::stop_requests(const std::string& name) {
    Connection connection;
    sd_bus_message* reply = nullptr;
    std::uint32_t count = 0;
    if (sd_bus_call_method(connection.bus, kManagerName, kManagerPath, kMockInterface,
                           "StopRequests", nullptr, &reply, "s", name.c_str()) >= 0) {
        sd_bus_message_read(reply, "u", &count);
    }
    sd_bus_message_unref(reply);
    return count;
}

}  // namespace service_manager_test
