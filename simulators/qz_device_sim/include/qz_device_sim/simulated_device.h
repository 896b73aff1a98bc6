#pragma once

#include "qz_device_sim/device_config.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qz_device_sim {

// A request as the simulated device received it.
struct ReceivedRequest {
    std::uint16_t command = 0;
    std::uint16_t payload_length = 0;
    std::vector<std::uint8_t> payload;  // empty unless the device records payloads
};

// A network device served over TCP on loopback (127.0.0.1 and ::1, same port), one thread per
// connection. It keeps the settings that set-commands change and, after a complete firmware
// transfer, reports the version named in the image:
//   image = "QZFW" version-text ("\n" or NUL) rest...
// An image without that header keeps the old version.
class SimulatedDevice {
public:
    explicit SimulatedDevice(DeviceConfig config);
    ~SimulatedDevice();
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    // Starts listening; throws std::system_error when 127.0.0.1 cannot be bound. ::1 is bound
    // too when the host has IPv6.
    void start();
    // Closes the listeners and every connection and joins their threads. Idempotent.
    void stop();

    std::uint16_t port() const;
    bool has_ipv6() const;

    void set_faults(const Faults& faults);
    // The current settings (nicknames, modes, firmware version after an update, ...).
    DeviceConfig state() const;
    std::vector<ReceivedRequest> received() const;
    std::size_t request_count() const;
    // Firmware updates that finished with success (the device would reboot after each).
    std::size_t updates_completed() const;
    void clear_received();
    // Connections accepted so far / open now.
    std::size_t connections_accepted() const;
    std::size_t open_connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qz_device_sim
