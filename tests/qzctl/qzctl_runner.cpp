/*
 * Spawns the program under test with chosen arguments and environment, feeds its standard input,
 * and collects standard output and error until both close or a time limit kills it. QzctlTest
 * keeps simulated devices on loopback and passes their addresses to each run through
 * QZ_API_STATIC_DEVICES. The slots in devices_ are shared with reboot_loop threads under
 * devices_mutex_. A restart moves a device into retired_, with its slot in retired_index_, and
 * later puts a new instance in the same slot. TearDown must join those threads before stopping and
 * clearing the devices.
 */
#include "qzctl_runner.h"

#include "protocol_base/command.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace qzctl_test {

namespace {

// Both ends are opened close-on-exec, so the child keeps only what the spawn actions dup2 onto 0,
// 1 and 2. If pipe2 fails, both members stay -1.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
};

// Setting fd to -1 makes a repeated call harmless. It also lets the poll loop and the cleanup
// treat -1 as "already closed", since poll ignores negative descriptors.
void close_fd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

ProgramRun run_qzctl(const std::vector<std::string>& args, const RunOptions& options) {
    // argv[0] is also the path posix_spawn runs, with no PATH search. The char pointers point into
    // argv_text, which must outlive the spawn.
    std::vector<std::string> argv_text{options.program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_text;
    // Any inherited QZ_API_STATIC_DEVICES entry is dropped; 22 is the length of the prefix being
    // compared. With browse the variable is then absent altogether. Otherwise exactly one entry is
    // added, even when static_devices is empty.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "QZ_API_STATIC_DEVICES=", 22) != 0)
            env_text.emplace_back(*entry);
    }
    if (!options.browse)
        env_text.push_back("QZ_API_STATIC_DEVICES=" + options.static_devices);
    std::vector<char*> envp;
    for (auto& entry : env_text)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    Pipe in, err;
    int out_read = -1;
    int out_write = -1;
    // With terminal, only standard output goes to a pseudo-terminal, so the program sees a
    // terminal there while stdin and stderr stay pipes. openpty's descriptors are not
    // close-on-exec, hence the two fcntl calls.
    if (options.terminal) {
        if (::openpty(&out_read, &out_write, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << std::generic_category().message(errno);
            return {};
        }
        ::fcntl(out_read, F_SETFD, FD_CLOEXEC);
        ::fcntl(out_write, F_SETFD, FD_CLOEXEC);
    } else {
        // The descriptors are copied out of the local Pipe; Pipe has no destructor, so they stay
        // open after this block.
        Pipe out;
        out_read = out.read;
        out_write = out.write;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the target descriptor, so 0, 1 and 2 survive the exec while the
    // originals close.
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copies of the child's ends must go. While out_write or err.write stays open
    // here, the reads below would never see end of file.
    close_fd(in.read);
    close_fd(out_write);
    close_fd(err.write);
    // posix_spawn returns the error number itself rather than setting errno, which is why spawned
    // is passed to message().
    if (spawned != 0) {
        close_fd(in.write);
        close_fd(out_read);
        close_fd(err.read);
        ADD_FAILURE() << "posix_spawn: " << std::generic_category().message(spawned);
        return {};
    }

    // The input is small; write it whole, then close so the program sees its end.
    if (!options.input.empty()) {
        const ssize_t written = ::write(in.write, options.input.data(), options.input.size());
        EXPECT_EQ(written, static_cast<ssize_t>(options.input.size()));
    }
    // Closing also when there is no input gives the child end of file on its stdin at once.
    close_fd(in.write);

    ProgramRun run;
    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    bool killed = false;
    while (out_read >= 0 || err.read >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The poll timeout is the time left, so no wait runs past the deadline. A remainder under
        // 1 ms truncates to 0 and counts as expired, which kills the child.
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd fds[2] = {{out_read, POLLIN, 0}, {err.read, POLLIN, 0}};
        // EINTR just starts another round; any other poll error stops reading. The descriptors are
        // then closed below.
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // revents also carries POLLHUP or POLLERR, which make the read return 0 or -1 and
            // close that stream.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
            } else {
                // End of file, or EIO on a terminal whose other side has closed.
                close_fd(i == 0 ? out_read : err.read);
            }
        }
    }
    // After a kill or a poll error, the loop is left with descriptors still open; they are closed
    // here.
    close_fd(out_read);
    close_fd(err.read);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (killed) {
        ADD_FAILURE() << options.program << " did not finish within " << options.limit.count()
                      << " s";
        run.exit_code = -1;
    } else {
        // A child ended by a signal also reports -1, the same value ProgramRun uses for a timeout.
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return run;
}

// ending_ is set first so every rebooter's pause returns false and the thread exits. Joining
// before stopping keeps a rebooter from replacing a slot that is being cleared. ending_ is reset
// because a test may call TearDown itself and add devices again.
void QzctlTest::TearDown() {
    ending_ = true;
    for (auto& rebooter : rebooters_)
        rebooter.join();
    rebooters_.clear();
    for (auto& device : devices_) {
        if (device)
            device->stop();
    }
    devices_.clear();
    retired_.clear();
    retired_index_.clear();
    ending_ = false;
}

// The captured index stays valid because slots are only appended or replaced, never erased, until
// TearDown. The thread captures this, so it must be joined before the fixture goes, which TearDown
// does.
qz_device_sim::SimulatedDevice& QzctlTest::add(qz_device_sim::DeviceConfig config, Reboot reboot) {
    std::lock_guard lock(devices_mutex_);
    devices_.push_back(std::make_unique<qz_device_sim::SimulatedDevice>(std::move(config)));
    devices_.back()->start();
    if (reboot.enabled) {
        const std::size_t i = devices_.size() - 1;
        rebooters_.emplace_back([this, i, reboot] { reboot_loop(i, reboot); });
    }
    return *devices_.back();
}

// A null slot means the device is in its restart silence or never came back. at() throws
// std::out_of_range for an index never added.
qz_device_sim::SimulatedDevice& QzctlTest::sim(std::size_t i) {
    std::lock_guard lock(devices_mutex_);
    if (!devices_.at(i))
        throw std::runtime_error("device " + std::to_string(i) + " is down");
    return *devices_.at(i);
}

// Adds the START requests of every retired instance of slot i to those of the current one. For
// example, one update followed by a restart gives 1 from the retired instance and 0 from the new
// one, so 1.
std::size_t QzctlTest::update_starts(std::size_t i) {
    std::lock_guard lock(devices_mutex_);
    std::size_t starts = 0;
    const auto count = [&](const qz_device_sim::SimulatedDevice& device) {
        for (const auto& request : device.received())
            starts +=
                request.command == qz_protocol::QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_START_REQUEST
                    ? 1
                    : 0;
    };
    for (std::size_t r = 0; r < retired_.size(); ++r) {
        if (retired_index_[r] == i)
            count(*retired_[r]);
    }
    if (devices_.at(i))
        count(*devices_.at(i));
    return starts;
}

// Polls every 20 ms; sleeps are cut short when the test ends.
void QzctlTest::reboot_loop(std::size_t i, Reboot reboot) {
    using namespace std::chrono_literals;
    // Sleeps in 10 ms steps so teardown is noticed within about 10 ms. It returns false once
    // ending_ is set.
    const auto pause = [this](std::chrono::milliseconds delay) {
        const auto end = std::chrono::steady_clock::now() + delay;
        while (!ending_ && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        return !ending_;
    };
    while (pause(20ms)) {
        qz_device_sim::SimulatedDevice* device = nullptr;
        {
            std::lock_guard lock(devices_mutex_);
            device = devices_[i].get();
        }
        if (device == nullptr || device->updates_completed() == 0)
            continue;
        // The finalize answer reaches the client before the device goes.
        if (!pause(100ms))
            return;
        // The copied state carries what the update changed; the port is added so the restarted
        // device listens where clients expect it.
        qz_device_sim::DeviceConfig state = device->state();
        state.port = device->port();
        device->stop();
        {
            std::lock_guard lock(devices_mutex_);
            // The stopped device is kept alive in retired_ so update_starts and addresses can
            // still read it. The null slot makes sim report the device as down.
            retired_.push_back(std::move(devices_[i]));
            retired_index_.push_back(i);
        }
        // With no silence the thread ends here and the slot stays null for good: the device never
        // comes back.
        if (!reboot.silence || !pause(*reboot.silence))
            return;
        // The new device is built and started outside the lock; only putting it in the slot is
        // locked.
        auto restarted = std::make_unique<qz_device_sim::SimulatedDevice>(state);
        restarted->start();
        std::lock_guard lock(devices_mutex_);
        devices_[i] = std::move(restarted);
    }
}

std::string QzctlTest::addresses() const {
    std::lock_guard lock(devices_mutex_);
    std::string text;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const qz_device_sim::SimulatedDevice* device = devices_[i].get();
        // A device in its restart silence comes back on the port it had.
        for (std::size_t r = retired_.size(); device == nullptr && r > 0; --r) {
            if (retired_index_[r - 1] == i)
                device = retired_[r - 1].get();
        }
        if (device == nullptr)
            continue;
        if (!text.empty())
            text += ',';
        text += "127.0.0.1:" + std::to_string(device->port());
    }
    return text;
}

ProgramRun QzctlTest::qzctl(const std::vector<std::string>& args, RunOptions options) {
    // An empty static_devices always means "the devices added so far", so with_devices("") cannot
    // ask for an empty list here.
    if (options.static_devices.empty())
        options.static_devices = addresses();
    return run_qzctl(args, options);
}

RunOptions with_devices(std::string static_devices) {
    // Each helper starts from the defaults and sets one field, so two of them cannot be chained;
    // set further fields on the result instead.
    RunOptions options;
    options.static_devices = std::move(static_devices);
    return options;
}

RunOptions with_input(std::string input) {
    RunOptions options;
    options.input = std::move(input);
    return options;
}

RunOptions on_terminal() {
    RunOptions options;
    options.terminal = true;
    return options;
}

qz_device_sim::DeviceConfig device_with_serial(std::uint64_t serial) {
    qz_device_sim::DeviceConfig config;
    config.serial_number = serial;
    return config;
}

// A trailing newline adds no empty last line. For example, "a\n\nb\n" gives {"a", "", "b"}, and ""
// gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

}  // namespace qzctl_test
