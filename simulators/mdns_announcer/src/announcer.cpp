/*
 * Chooses a publisher for an announcement and supplies the text helpers both publishers share:
 * turning an instance name into a DNS host label, producing the next name after a conflict, and
 * parsing a publisher choice.
 */
#include "mdns_announcer/announcer.h"

#include <cctype>

namespace mdns_announcer {

std::unique_ptr<Announcer> Announcer::start(const Announcement& announcement, Publisher publisher,
                                            std::string& error) {
    // Automatic and SystemDaemon both try the daemon first; only Automatic falls through to the
    // engine, and a failed engine start overwrites the daemon's reason in error.
    if (publisher != Publisher::EmbeddedEngine) {
        if (auto announcer = detail::start_with_daemon(announcement, error))
            return announcer;
        if (publisher == Publisher::SystemDaemon)
            return nullptr;
    }
    return detail::start_with_engine(announcement, error);
}

std::string host_name_for(const std::string& instance_name) {
    std::string host;
    for (const char c : instance_name) {
        const auto byte = static_cast<unsigned char>(c);
        // Each run of other characters becomes one '-', never a leading one; e.g. "Bench Device
        // #3" -> "bench-device-3".
        if (std::isalnum(byte) != 0) {
            host += static_cast<char>(std::tolower(byte));
        } else if (!host.empty() && host.back() != '-') {
            host += '-';
        }
    }
    while (!host.empty() && host.back() == '-')
        host.pop_back();
    // DNS labels hold at most 63 bytes; an empty result falls back to "qz-device".
    if (host.size() > 63)
        host.resize(63);
    return host.empty() ? std::string("qz-device") : host;
}

std::string alternative_name(const std::string& name) {
    const auto mark = name.rfind(" #");
    // Only a trailing " #" followed by digits alone counts as a counter: "name #2" -> "name #3",
    // while "name #x" becomes "name #x #2".
    if (mark != std::string::npos && mark + 2 < name.size() &&
        name.find_first_not_of("0123456789", mark + 2) == std::string::npos) {
        return name.substr(0, mark) + " #" + std::to_string(std::stoi(name.substr(mark + 2)) + 1);
    }
    return name + " #2";
}

Publisher publisher_from_text(const std::string& text) {
    if (text == "daemon")
        return Publisher::SystemDaemon;
    if (text == "embedded")
        return Publisher::EmbeddedEngine;
    return Publisher::Automatic;
}

}  // namespace mdns_announcer
