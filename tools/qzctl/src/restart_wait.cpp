#include "restart_wait.h"

#include "api.h"

#include <algorithm>
#include <thread>

namespace qzctl::restart_wait {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kLeavePoll{100};

std::chrono::milliseconds until(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// A failure of the connection itself, not an answer of the device.
bool connection_lost(qz_status_t status) {
    switch (status) {
        case QZ_STATUS_UNKNOWN_NETWORK_ERROR:
        case QZ_STATUS_UNABLE_TO_CONNECT:
        case QZ_STATUS_SOCKET_WRITE_ERROR:
        case QZ_STATUS_SOCKET_READ_ERROR:
        case QZ_STATUS_THREADING_ERROR:
            return true;
        default:
            return false;
    }
}

// The device's old connection stops answering once it restarts (closed, or silent until the
// read time-out).
void wait_until_left(qz_device_t updated, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        if (connection_lost(api::read_text(qz_device_get_firmware_version, updated).status))
            return;
        std::this_thread::sleep_for(std::min(kLeavePoll, until(deadline)));
    }
}

}  // namespace

Return wait_for_return(qz_device_t updated, uint64_t ean, uint64_t serial_number,
                       std::chrono::milliseconds limit) {
    const auto started = Clock::now();
    const auto deadline = started + limit;
    wait_until_left(updated, std::min(deadline, started + kLeaveWindow));

    Return result;
    while (Clock::now() < deadline) {
        const auto scan_ms = static_cast<uint32_t>(std::min(kReturnScan, until(deadline)).count());
        std::optional<api::DeviceList> list;
        try {
            list = api::DeviceList::scan(scan_ms);
        } catch (const api::Failure&) {
            // Discovery could not start this time; the next round tries again.
            std::this_thread::sleep_for(std::min(kReturnScan, until(deadline)));
            continue;
        }
        for (qz_device_t device : list->devices()) {
            uint64_t device_ean = 0;
            uint64_t device_serial = 0;
            qz_device_get_ean(device, &device_ean);
            qz_device_get_serial_number(device, &device_serial);
            if (device_ean != ean || device_serial != serial_number)
                continue;
            auto version = api::read_text(qz_device_get_firmware_version, device);
            if (connection_lost(version.status))
                continue;  // gone again: not back yet
            // It answered: back, with its version or with a refusal that leaves it unknown.
            result.came_back = true;
            result.firmware_version = std::move(version.value);
            break;
        }
        if (result.came_back)
            break;
    }
    result.waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    return result;
}

}  // namespace qzctl::restart_wait
