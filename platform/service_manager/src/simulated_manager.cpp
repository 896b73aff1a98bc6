/*
 * Implements the simulated service manager over a profile file that every request reads, updates
 * and writes back whole. open checks a service's State and Access once. Each SimulatedService then
 * holds only the path and its section name, so every query or stop sees changes made by other
 * processes. Each call takes an exclusive flock for its read-modify-write, and ServiceFile keeps
 * entries in the order the profile returns them, so the rewrite keeps that order.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "ini_profile/profile.h"
#include "service_manager/service_manager.h"

namespace platform::service_manager {
namespace {

// The whole file as ordered sections of ordered key=value lines, so that it can be written back.
struct ServiceFile {
    // Each section pairs its name with its key=value lines in order; find matches names without
    // regard to case.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections;

    static ServiceFile read(const std::string& path) {
        ServiceFile file;
        ini_profile::Profile profile = ini_profile::Profile::load(path);
        for (const std::string& section : profile.sections()) {
            auto& entries =
                file.sections
                    .emplace_back(section, std::vector<std::pair<std::string, std::string>>{})
                    .second;
            for (const std::string& key : profile.keys(section))
                entries.emplace_back(key, profile.get_string(section, key));
        }
        return file;
    }

    void write(const std::string& path) const {
        std::ostringstream text;
        for (const auto& [name, entries] : sections) {
            text << '[' << name << "]\n";
            for (const auto& [key, value] : entries)
                text << key << '=' << value << '\n';
        }
        // The text goes to a sibling .tmp file that is then renamed over the target, so readers
        // see either the old content or the new.
        std::string temporary = path + ".tmp";
        {
            std::ofstream out(temporary, std::ios::trunc);
            out << text.str();
        }
        // A failed replace keeps the previous file whole; the temporary is not left behind.
        if (std::rename(temporary.c_str(), path.c_str()) != 0)
            (void)std::remove(temporary.c_str());
    }

    // Only the first section whose name matches case-insensitively is searched. With create set, a
    // missing key is appended to that section with an empty value. A missing section is never
    // created, so set on an unknown service does nothing.
    std::string* find(const std::string& section, const std::string& key, bool create) {
        auto same = [](const std::string& a, const std::string& b) {
            if (a.size() != b.size())
                return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (std::tolower(static_cast<unsigned char>(a[i])) !=
                    std::tolower(static_cast<unsigned char>(b[i])))
                    return false;
            }
            return true;
        };
        for (auto& [name, entries] : sections) {
            if (!same(name, section))
                continue;
            for (auto& [k, v] : entries) {
                if (same(k, key))
                    return &v;
            }
            if (!create)
                return nullptr;
            return &entries.emplace_back(key, std::string{}).second;
        }
        return nullptr;
    }
    std::string get(const std::string& section, const std::string& key,
                    const std::string& fallback) {
        std::string* value = find(section, key, false);
        return value ? *value : fallback;
    }
    std::uint32_t get_uint(const std::string& section, const std::string& key,
                           std::uint32_t fallback) {
        std::string* value = find(section, key, false);
        // An empty value counts as absent and yields the fallback; any other text goes to
        // ini_profile::parse_uint.
        return value && !value->empty() ? ini_profile::parse_uint(*value) : fallback;
    }
    void set(const std::string& section, const std::string& key, const std::string& value) {
        if (std::string* slot = find(section, key, true))
            *slot = value;
    }
};

// Any text not listed, including "running" and "absent", maps to running.
State parse_state(const std::string& text) {
    if (text == "stopped")
        return State::stopped;
    if (text == "stop_pending")
        return State::stop_pending;
    if (text == "start_pending")
        return State::start_pending;
    return State::running;
}

const char* state_name(State state) {
    switch (state) {
        case State::stopped:
            return "stopped";
        case State::stop_pending:
            return "stop_pending";
        case State::start_pending:
            return "start_pending";
        case State::running:
            return "running";
    }
    return "running";
}

// Holds an exclusive lock on the file for one read-modify-write.
class FileLock {
public:
    // If the file cannot be opened, no lock is taken and the constructor still succeeds; closing
    // the descriptor releases the lock.
    explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

class SimulatedService final : public Service {
public:
    SimulatedService(std::string path, std::string name)
        : path_(std::move(path)), name_(std::move(name)) {}

    std::uint32_t query(Status& status) override {
        FileLock lock(path_);
        ServiceFile file = ServiceFile::read(path_);
        State state = parse_state(file.get(name_, "State", "running"));
        // Every answered query is counted, whatever the service's state.
        file.set(name_, "Queries", std::to_string(file.get_uint(name_, "Queries", 0) + 1));
        if (state == State::stop_pending) {
            // PendingQueries counts down once per query while the service is stop pending.
            // Example: with PendingQueries=2, the first query reports stop_pending and leaves 1;
            // the second reports stopped and leaves 0. At 0 the service stays pending.
            std::uint32_t remaining = file.get_uint(name_, "PendingQueries", 0);
            if (remaining == 1)
                state = State::stopped;
            if (remaining > 0)
                file.set(name_, "PendingQueries", std::to_string(remaining - 1));
        }
        file.set(name_, "State", state_name(state));
        file.write(path_);
        status = fill(file, state);
        return 0;
    }

    std::uint32_t stop(Status& status) override {
        FileLock lock(path_);
        ServiceFile file = ServiceFile::read(path_);
        // The request is counted before its outcome is decided, so failed and refused stops are
        // counted too.
        file.set(name_, "StopRequests",
                 std::to_string(file.get_uint(name_, "StopRequests", 0) + 1));
        State state = parse_state(file.get(name_, "State", "running"));
        std::string on_stop = file.get(name_, "OnStop", "stopped");
        std::uint32_t result = 0;
        // OnStop=fail takes precedence over the current state, and StopError defaults to
        // kServiceCannotAcceptControl. Otherwise a stopped service yields kServiceNotActive, and
        // only the remaining case changes State.
        if (on_stop == "fail") {
            result = file.get_uint(name_, "StopError", kServiceCannotAcceptControl);
        } else if (state == State::stopped) {
            result = kServiceNotActive;
        } else {
            state = on_stop == "stop_pending" ? State::stop_pending : State::stopped;
            file.set(name_, "State", state_name(state));
        }
        // The file is written back on every path because StopRequests changed, and status carries
        // the state even when the result is an error.
        file.write(path_);
        status = fill(file, state);
        return result;
    }

private:
    Status fill(ServiceFile& file, State state) {
        return Status{state, file.get_uint(name_, "WaitHint", 0)};
    }

    std::string path_;
    std::string name_;
};

class SimulatedManager final : public Manager {
public:
    explicit SimulatedManager(std::string path) : path_(std::move(path)) {}

    std::unique_ptr<Service> open(const std::string& name, std::uint32_t& error) override {
        FileLock lock(path_);
        ServiceFile file = ServiceFile::read(path_);
        // A missing section, or a section without a State key, reads as absent and cannot be
        // opened.
        std::string state = file.get(name, "State", "absent");
        if (state == "absent") {
            error = kServiceDoesNotExist;
            return nullptr;
        }
        if (file.get(name, "Access", "granted") == "denied") {
            error = kAccessDenied;
            return nullptr;
        }
        // The service rereads the file on each call, so nothing read here is cached.
        return std::make_unique<SimulatedService>(path_, name);
    }

private:
    std::string path_;
};

}  // namespace

std::unique_ptr<Manager> open_simulated(const std::string& file) {
    return std::make_unique<SimulatedManager>(file);
}

}  // namespace platform::service_manager
