#pragma once

// A private system bus for one test: its own dbus-daemon on a socket in a scratch folder, with a
// mock system manager (python-dbusmock and systemd_stop_template.py) on it, and
// DBUS_SYSTEM_BUS_ADDRESS pointing there while the object lives. Both processes are ended by
// their PIDs.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace service_manager_test {

class PrivateSystemBus {
public:
    // (unit state, job state, milliseconds) a stop job goes through.
    using Phase = std::tuple<std::string, std::string, std::uint32_t>;

    PrivateSystemBus();
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // Empty when the bus and the mock manager are up, else what went wrong.
    const std::string& failure() const { return failure_; }

    // A unit of the mock manager; `outcome` is the stop job's result ("done", "failed",
    // "timeout"), or how StopUnit fails ("AccessDenied", "InteractiveAuthorizationRequired",
    // "NoReply").
    void add_unit(const std::string& name, const std::string& active_state,
                  const std::vector<Phase>& phases, const std::string& outcome,
                  const std::string& final_state);
    std::uint32_t stop_requests(const std::string& name);

private:
    bool wait_for_manager();

    std::string folder_;
    std::string previous_address_;
    bool had_address_ = false;
    pid_t daemon_ = -1;
    pid_t mock_ = -1;
    std::string failure_;
};

}  // namespace service_manager_test
