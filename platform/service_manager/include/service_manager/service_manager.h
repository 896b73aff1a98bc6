#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::service_manager {

// Result codes of the service manager operations (0 = success).
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kServiceRequestTimeout = 1053;
inline constexpr std::uint32_t kServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kServiceCannotAcceptControl = 1061;
inline constexpr std::uint32_t kServiceNotActive = 1062;
inline constexpr std::uint32_t kFailure = 1;

enum class State { stopped, start_pending, stop_pending, running };

struct Status {
    State state = State::stopped;
    std::uint32_t wait_hint_ms = 0;  // how long the manager expects the pending change to take
};

class Service {
public:
    virtual ~Service() = default;
    virtual std::uint32_t query(Status& status) = 0;
    // Asks the service to stop; on success `status` holds the state right after the request.
    virtual std::uint32_t stop(Status& status) = 0;
};

class Manager {
public:
    virtual ~Manager() = default;
    // Opens a service to stop it and to query its status; null with `error` set on failure
    // (kServiceDoesNotExist, kAccessDenied, ...).
    virtual std::unique_ptr<Service> open(const std::string& name, std::uint32_t& error) = 0;
    // From now on, all requests of this manager and of its services together end within `total`:
    // a request that would outlast it fails with kServiceRequestTimeout. Managers that answer at
    // once ignore it.
    virtual void limit_requests(std::chrono::milliseconds total) { (void)total; }
};

// How long one request to systemd may take before it fails with kServiceRequestTimeout (the
// bus library's own default would be 25 s).
inline constexpr std::chrono::milliseconds kBusCallTimeout{2000};

// The manager of this machine: the simulated one when the device namespace holds
// simulated_manager_path(), otherwise systemd on the system bus. Where no manager answers, every
// service reads as not existing. Returns null with `error` set when a manager refuses the
// connection.
std::unique_ptr<Manager> connect(std::uint32_t& error);

// systemd on the system bus (DBUS_SYSTEM_BUS_ADDRESS, or the standard socket). Its stop request
// only queues a job: while that job is queued or running, the service reads as stop_pending.
std::unique_ptr<Manager> connect_systemd(std::chrono::milliseconds call_timeout = kBusCallTimeout);

// The simulated manager keeps its services in a profile file, one section per service:
//
//   [varuradovu]
//   State=running         ; running | stopped | stop_pending | start_pending | absent
//   Access=granted        ; granted | denied (opening the service fails with kAccessDenied)
//   OnStop=stopped        ; stopped | stop_pending | fail
//   StopError=1051        ; result of a stop request when OnStop=fail
//   PendingQueries=2      ; stop_pending turns stopped after this many queries (0 = never)
//   WaitHint=0            ; wait hint in ms reported while pending
//
// The manager writes back State, PendingQueries, StopRequests (stop requests received) and
// Queries (status queries answered).
std::unique_ptr<Manager> open_simulated(const std::string& file);

// <device namespace>/service_manager.ini
std::string simulated_manager_path();

}  // namespace platform::service_manager
