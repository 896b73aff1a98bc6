#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace mdns_announcer {

inline constexpr const char* device_service_type = "_wd-command-api._tcp";

struct Announcement {
    std::string instance_name;  // e.g. "bench-device-3"; renamed ("... #2") on a name conflict
    std::uint16_t port = 0;
    // Host name the embedded engine publishes its addresses under (unique per device on a link).
    // Empty: derived from the instance name. The system daemon always uses its own host name.
    std::string host_name;
    std::string service_type = device_service_type;
};

enum class Publisher {
    Automatic,       // the system daemon when one answers, else the embedded engine
    SystemDaemon,
    EmbeddedEngine,
};

// Keeps one service announced on every interface of the current network namespace until it
// is withdrawn or destroyed. Thread-safe.
class Announcer {
public:
    // Null (with a reason in `error`) when no publisher of the choice can start.
    static std::unique_ptr<Announcer> start(const Announcement& announcement, Publisher publisher,
                                            std::string& error);

    virtual ~Announcer() = default;  // withdraws the service

    // Publishes the service (again). Does nothing while it is announced.
    virtual void announce() = 0;
    // Withdraws the service; listeners see it removed.
    virtual void withdraw() = 0;
    // Waits until the service has passed probing and is announced; false after `limit`.
    virtual bool wait_announced(std::chrono::milliseconds limit) = 0;
    // The instance name in use (changes after a name conflict).
    virtual std::string instance_name() const = 0;
    // "system daemon" or "embedded engine".
    virtual std::string publisher_name() const = 0;
};

// A host name usable in DNS made from an instance name: letters, digits and '-' only.
std::string host_name_for(const std::string& instance_name);

Publisher publisher_from_text(const std::string& text);  // "daemon", "embedded", else Automatic

namespace detail {
std::unique_ptr<Announcer> start_with_daemon(const Announcement& announcement, std::string& error);
std::unique_ptr<Announcer> start_with_engine(const Announcement& announcement, std::string& error);
}  // namespace detail

}  // namespace mdns_announcer
