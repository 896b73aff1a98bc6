#include <systemd/sd-bus.h>

#include <cerrno>

#include "service_manager/service_manager.h"

namespace platform::service_manager {
namespace {

constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";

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

std::uint32_t result_of(int r, const BusError& error) {
    if (error.is("org.freedesktop.DBus.Error.AccessDenied") ||
        error.is("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired") || r == -EACCES ||
        r == -EPERM) {
        return kAccessDenied;
    }
    if (error.is("org.freedesktop.systemd1.NoSuchUnit") ||
        error.is("org.freedesktop.systemd1.LoadFailed")) {
        return kServiceDoesNotExist;
    }
    return r < 0 ? static_cast<std::uint32_t>(-r) : kFailure;
}

class SystemdService final : public Service {
public:
    SystemdService(sd_bus* bus, std::string unit, std::string object_path)
        : bus_(sd_bus_ref(bus)), unit_(std::move(unit)), object_path_(std::move(object_path)) {}
    ~SystemdService() override { sd_bus_unref(bus_); }
    SystemdService(const SystemdService&) = delete;
    SystemdService& operator=(const SystemdService&) = delete;

    std::uint32_t query(Status& status) override {
        BusError error;
        char* state = nullptr;
        int r = sd_bus_get_property_string(bus_, kDestination, object_path_.c_str(), kUnitInterface,
                                           "ActiveState", error.get(), &state);
        if (r < 0)
            return result_of(r, error);
        std::string active(state);
        free(state);
        status.wait_hint_ms = 0;
        if (active == "deactivating")
            status.state = State::stop_pending;
        else if (active == "activating")
            status.state = State::start_pending;
        else if (active == "inactive" || active == "failed")
            status.state = State::stopped;
        else
            status.state = State::running;
        return 0;
    }

    std::uint32_t stop(Status& status) override {
        BusError error;
        sd_bus_message* reply = nullptr;
        int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManagerInterface, "StopUnit",
                                   error.get(), &reply, "ss", unit_.c_str(), "replace");
        sd_bus_message_unref(reply);
        if (r < 0)
            return result_of(r, error);
        return query(status);
    }

private:
    sd_bus* bus_;
    std::string unit_;
    std::string object_path_;
};

class SystemdManager final : public Manager {
public:
    explicit SystemdManager(sd_bus* bus) : bus_(bus) {}
    ~SystemdManager() override { sd_bus_flush_close_unref(bus_); }
    SystemdManager(const SystemdManager&) = delete;
    SystemdManager& operator=(const SystemdManager&) = delete;

    std::unique_ptr<Service> open(const std::string& name, std::uint32_t& error) override {
        if (bus_ == nullptr) {  // no manager answers: nothing can exist
            error = kServiceDoesNotExist;
            return nullptr;
        }
        std::string unit = name.find('.') == std::string::npos ? name + ".service" : name;
        BusError bus_error;
        sd_bus_message* reply = nullptr;
        int r = sd_bus_call_method(bus_, kDestination, kManagerPath, kManagerInterface, "GetUnit",
                                   bus_error.get(), &reply, "s", unit.c_str());
        if (r < 0) {
            // A manager that is not there, or not systemd, knows no services either.
            bool no_manager = bus_error.is("org.freedesktop.DBus.Error.ServiceUnknown") ||
                              bus_error.is("org.freedesktop.DBus.Error.NameHasNoOwner") ||
                              r == -ENOENT || r == -ECONNREFUSED;
            error = no_manager ? kServiceDoesNotExist : result_of(r, bus_error);
            sd_bus_message_unref(reply);
            return nullptr;
        }
        const char* path = nullptr;
        r = sd_bus_message_read(reply, "o", &path);
        std::string object_path = r >= 0 && path ? path : "";
        sd_bus_message_unref(reply);
        if (object_path.empty()) {
            error = kServiceDoesNotExist;
            return nullptr;
        }
        return std::make_unique<SystemdService>(bus_, std::move(unit), std::move(object_path));
    }

private:
    sd_bus* bus_;
};

}  // namespace

std::unique_ptr<Manager> connect_systemd() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        sd_bus_unref(bus);
        bus = nullptr;
    }
    return std::make_unique<SystemdManager>(bus);
}

}  // namespace platform::service_manager
