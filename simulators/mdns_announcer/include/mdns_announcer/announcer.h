#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mdns_announcer {

inline constexpr const char* device_service_type = "_wd-command-api._tcp";

struct Service {
    std::string instance_name;  // e.g. "bench-device-3"; renamed ("... #2") on a name conflict
    std::uint16_t port = 0;
};

// The services of one host. Several devices of one host are announced together: hosts that
// share addresses must not publish them twice.
struct Announcement {
    std::vector<Service> services;
    // Host name the embedded engine publishes its addresses under (unique per host on a link).
    // Empty: derived from the first instance name. The system daemon always uses its own.
    std::string host_name;
    std::string service_type = device_service_type;
};

enum class Publisher {
    Automatic,  // the system daemon when one answers, else the embedded engine
    SystemDaemon,
    EmbeddedEngine,
};

// Keeps services announced on every interface of the current network namespace until they are
// withdrawn or the announcer is destroyed. Thread-safe.
class Announcer {
public:
    // Null (with a reason in `error`) when no publisher of the choice can start.
    static std::unique_ptr<Announcer> start(const Announcement& announcement, Publisher publisher,
                                            std::string& error);

    virtual ~Announcer() = default;  // withdraws the services

    // Publishes the services (again). Does nothing while they are announced.
    virtual void announce() = 0;
    // Withdraws the services; listeners see them removed.
    virtual void withdraw() = 0;
    // Waits until the services have passed probing and are announced; false after `limit`.
    virtual bool wait_announced(std::chrono::milliseconds limit) = 0;
    // The instance names in use (they change after a name conflict).
    virtual std::vector<std::string> instance_names() const = 0;
    // "system daemon" or "embedded engine".
    virtual std::string publisher_name() const = 0;
};

// A host name usable in DNS made from an instance name: letters, digits and '-' only.
std::string host_name_for(const std::string& instance_name);

// "name" -> "name #2" -> "name #3" ...
std::string alternative_name(const std::string& name);

Publisher publisher_from_text(const std::string& text);  // "daemon", "embedded", else Automatic

namespace detail {
std::unique_ptr<Announcer> start_with_daemon(const Announcement& announcement, std::string& error);
std::unique_ptr<Announcer> start_with_engine(const Announcement& announcement, std::string& error);
}  // namespace detail

}  // namespace mdns_announcer
