#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "service_manager/service_manager.h"

namespace platform::service_manager {
namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

using Clock = std::chrono::steady_clock;

class BusError {
public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    sd_bus_error* get() { return &error_; }
    bool is(const char* name) const { return sd_bus_error_has_name(&error_, name); }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

class Reply {
public:
    Reply() = default;
    ~Reply() { sd_bus_message_unref(message_); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    sd_bus_message** out() { return &message_; }
    sd_bus_message* get() const { return message_; }

private:
    sd_bus_message* message_ = nullptr;
};

std::uint32_t result_of(int r, const BusError& error) {
    // systemd refuses the stop itself (GetUnit needs no privilege): plainly, or asking for an
    // interactive authorization that a console program cannot give.
    if (error.is("org.freedesktop.DBus.Error.AccessDenied") ||
        error.is("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired") || r == -EACCES ||
        r == -EPERM) {
        return kAccessDenied;
    }
    if (error.is("org.freedesktop.systemd1.NoSuchUnit") ||
        error.is("org.freedesktop.systemd1.LoadFailed")) {
        return kServiceDoesNotExist;
    }
    if (r == -ETIMEDOUT || error.is("org.freedesktop.DBus.Error.Timeout") ||
        error.is("org.freedesktop.DBus.Error.NoReply")) {
        return kServiceRequestTimeout;
    }
    // Anything else is no code of the service manager's: an errno value would read as one
    // (EIO is 5, the code of a refusal).
    return kFailure;
}

// What a unit's properties say about its stop: its state and the path of its pending job (empty
// when it has none). Both come from one reply, so they describe the same moment: read one after
// the other, a job that ends in between would leave "active" without its job, which reads as a
// unit that refused to stop.
struct UnitState {
    std::string active_state;
    std::string job;
};

// Reads ActiveState and Job out of the unit's "a{sv}" properties; a reply without ActiveState is
// malformed.
int read_unit_state(sd_bus_message* reply, UnitState& unit) {
    bool have_state = false;
    int r = sd_bus_message_enter_container(reply, 'a', "{sv}");
    while (r >= 0) {
        r = sd_bus_message_enter_container(reply, 'e', "sv");
        if (r <= 0)
            break;
        const char* name = nullptr;
        r = sd_bus_message_read(reply, "s", &name);
        if (r < 0)
            break;
        if (std::strcmp(name, "ActiveState") == 0) {
            const char* state = nullptr;
            r = sd_bus_message_read(reply, "v", "s", &state);
            if (r >= 0) {
                unit.active_state = state ? state : "";
                have_state = true;
            }
        } else if (std::strcmp(name, "Job") == 0) {
            std::uint32_t id = 0;
            const char* path = nullptr;
            r = sd_bus_message_read(reply, "v", "(uo)", &id, &path);
            if (r >= 0)
                unit.job = id != 0 && path != nullptr ? path : "";
        } else {
            r = sd_bus_message_skip(reply, "v");
        }
        if (r >= 0)
            r = sd_bus_message_exit_container(reply);
    }
    if (r >= 0)
        r = sd_bus_message_exit_container(reply);
    if (r >= 0 && !have_state)
        r = -EBADMSG;
    return r;
}

// The bus of one manager: every method call with an explicit time-out, cut short by the overall
// limit when one is set.
class Bus {
public:
    Bus(sd_bus* bus, std::chrono::milliseconds call_timeout)
        : bus_(bus), call_timeout_(call_timeout) {}
    ~Bus() { sd_bus_flush_close_unref(bus_); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    bool connected() const { return bus_ != nullptr; }
    void limit(std::chrono::milliseconds total) { deadline_ = Clock::now() + total; }

    // Calls `member` with the given arguments ("s" or "ss" texts); <0 with `error` on failure.
    int call(const char* path, const char* interface, const char* member, BusError& error,
             Reply& reply, const char* first, const char* second = nullptr) {
        std::chrono::microseconds timeout = call_timeout_;
        if (deadline_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(*deadline_ - Clock::now());
            if (left.count() <= 0)
                return -ETIMEDOUT;
            timeout = std::min(timeout, left);
        }
        sd_bus_message* message = nullptr;
        int r =
            sd_bus_message_new_method_call(bus_, &message, kDestination, path, interface, member);
        if (r >= 0)
            r = second ? sd_bus_message_append(message, "ss", first, second)
                       : sd_bus_message_append(message, "s", first);
        if (r >= 0)
            r = sd_bus_call(bus_, message, static_cast<std::uint64_t>(timeout.count()), error.get(),
                            reply.out());
        sd_bus_message_unref(message);
        return r;
    }

    // Reads every property of `interface` at `path` in one call: the reply is an "a{sv}".
    int get_all(const char* path, const char* interface, BusError& error, Reply& reply) {
        // GetAll's own argument: the interface whose properties it reads.
        // NOLINTNEXTLINE(readability-suspicious-call-argument)
        return call(path, kPropertiesInterface, "GetAll", error, reply, interface);
    }

private:
    sd_bus* bus_;
    std::chrono::milliseconds call_timeout_;
    std::optional<Clock::time_point> deadline_;
};

class SystemdService final : public Service {
public:
    SystemdService(std::shared_ptr<Bus> bus, std::string unit, std::string object_path)
        : bus_(std::move(bus)), unit_(std::move(unit)), object_path_(std::move(object_path)) {}

    std::uint32_t query(Status& status) override {
        BusError error;
        Reply reply;
        UnitState unit;
        int r = bus_->get_all(object_path_.c_str(), kUnitInterface, error, reply);
        if (r >= 0)
            r = read_unit_state(reply.get(), unit);
        if (r < 0)
            return result_of(r, error);
        const bool stop_queued = !stop_job_.empty() && unit.job == stop_job_;
        if (!stop_queued)
            stop_job_.clear();
        status.wait_hint_ms = 0;
        // A unit that is down is stopped even while our stop job is still queued; one that is
        // going down, or whose stop our queued job has not reached yet, is stop pending.
        const std::string& active = unit.active_state;
        if (active == "inactive" || active == "failed")
            status.state = State::stopped;
        else if (active == "deactivating" || stop_queued)
            status.state = State::stop_pending;
        else if (active == "activating")
            status.state = State::start_pending;
        else
            status.state = State::running;
        return 0;
    }

    std::uint32_t stop(Status& status) override {
        BusError error;
        Reply reply;
        int r = bus_->call(kManagerPath, kManagerInterface, "StopUnit", error, reply, unit_.c_str(),
                           "replace");
        if (r < 0)
            return result_of(r, error);
        const char* job = nullptr;
        if (sd_bus_message_read(reply.get(), "o", &job) >= 0 && job != nullptr)
            stop_job_ = job;
        return query(status);
    }

private:
    std::shared_ptr<Bus> bus_;
    std::string unit_;
    std::string object_path_;
    std::string stop_job_;  // the job StopUnit queued, until it is gone
};

class SystemdManager final : public Manager {
public:
    explicit SystemdManager(std::shared_ptr<Bus> bus) : bus_(std::move(bus)) {}

    std::unique_ptr<Service> open(const std::string& name, std::uint32_t& error) override {
        if (!bus_->connected()) {  // no manager answers: nothing can exist
            error = kServiceDoesNotExist;
            return nullptr;
        }
        std::string unit = name.find('.') == std::string::npos ? name + ".service" : name;
        BusError bus_error;
        Reply reply;
        int r =
            bus_->call(kManagerPath, kManagerInterface, "GetUnit", bus_error, reply, unit.c_str());
        if (r < 0) {
            // A manager that is not there, or not systemd, knows no services either.
            bool no_manager = bus_error.is("org.freedesktop.DBus.Error.ServiceUnknown") ||
                              bus_error.is("org.freedesktop.DBus.Error.NameHasNoOwner") ||
                              r == -ENOENT || r == -ECONNREFUSED;
            error = no_manager ? kServiceDoesNotExist : result_of(r, bus_error);
            return nullptr;
        }
        const char* path = nullptr;
        r = sd_bus_message_read(reply.get(), "o", &path);
        std::string object_path = r >= 0 && path ? path : "";
        if (object_path.empty()) {
            error = kServiceDoesNotExist;
            return nullptr;
        }
        return std::make_unique<SystemdService>(bus_, std::move(unit), std::move(object_path));
    }

    void limit_requests(std::chrono::milliseconds total) override { bus_->limit(total); }

private:
    std::shared_ptr<Bus> bus_;
};

}  // namespace

std::unique_ptr<Manager> connect_systemd(std::chrono::milliseconds call_timeout) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        sd_bus_unref(bus);
        bus = nullptr;
    } else {
        // Also the default for anything the library sends on its own (the connection's Hello).
        sd_bus_set_method_call_timeout(
            bus, static_cast<std::uint64_t>(
                     std::chrono::duration_cast<std::chrono::microseconds>(call_timeout).count()));
    }
    return std::make_unique<SystemdManager>(std::make_shared<Bus>(bus, call_timeout));
}

}  // namespace platform::service_manager
