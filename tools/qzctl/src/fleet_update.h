// Firmware updates of several devices at once. Operations on different devices run in
// parallel inside the library, so a fleet updates in about the time of its slowest device.
#pragma once

#include "progress.h"
#include "qz_api.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qzctl::fleet_update {

// Where the firmware comes from: a file that the library reads for each device, or bytes
// already in memory.
struct Firmware {
    std::string path;
    std::vector<uint8_t> bytes;
    bool in_memory = false;

    static Firmware from_path(std::string path) { return {std::move(path), {}, false}; }
    static Firmware from_bytes(std::vector<uint8_t> bytes) { return {{}, std::move(bytes), true}; }
};

struct Outcome {
    qz_status_t status = QZ_STATUS_SUCCESS;
    // What the device said at finalisation, when it got that far.
    std::optional<qz_firmware_update_result_t> result;
    uint32_t total_bytes = 0;
    uint32_t transferred_bytes = 0;
    std::chrono::milliseconds duration{0};
    // How far the transfer got: the device announced its chunk size, chunks it accepted, the
    // finalisation began.
    bool started = false;
    uint32_t chunks_accepted = 0;
    bool finalizing = false;

    bool ok() const { return status == QZ_STATUS_SUCCESS; }
};

// Updates every device, at most `jobs` at once, reporting to `display` under each device's
// position in `devices`. Returns one outcome per device, in the same order.
std::vector<Outcome> update(const std::vector<qz_device_t>& devices, const Firmware& firmware,
                            std::size_t jobs, progress::ProgressDisplay& display);

// "success", "transfer error", ..., "unknown firmware update error".
std::string result_text(qz_firmware_update_result_t result);
// The result text when the device reported one, else the failed status described.
std::string outcome_text(const Outcome& outcome);
// The step of a failed transfer: "start" (START and the chunk size), "chunk N" (the chunk that
// was not accepted, from 0) or "finalize".
std::string failed_step(const Outcome& outcome);

}  // namespace qzctl::fleet_update
