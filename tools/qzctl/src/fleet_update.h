// Firmware updates of several devices at once. Operations on different devices run in
// parallel inside the library, so a fleet updates in about the time of its slowest device.
// After its transfer each device is followed through its restart and its firmware version is
// read back: an update counts only when the device came back running what was expected.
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

// What is checked after a successful transfer.
struct Verification {
    bool wait = true;  // false: the transfer's success is the outcome (--no-wait)
    std::optional<std::string> expected_version;
    std::chrono::milliseconds restart_timeout{120000};
};

// How a device ended: exactly one of these.
enum class Verdict {
    Verified,      // came back running the expected firmware
    Sent,          // the device took the image; nothing was checked (no wait asked)
    NotBack,       // not listed again within the restart time-out
    OtherVersion,  // came back with another version than expected, or one that cannot be read
    Failed,        // the transfer failed; `failed_step` says where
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

    // After the transfer.
    Verdict verdict = Verdict::Failed;
    std::optional<std::string> version_before;  // nullopt: unknown
    std::optional<std::string> version_after;   // nullopt: unknown or not read
    std::optional<std::string> expected_version;
    std::chrono::milliseconds restart{0};  // from the end of the transfer to the verdict

    // The transfer itself succeeded.
    bool ok() const { return status == QZ_STATUS_SUCCESS; }
    // The update counts as done.
    bool succeeded() const { return verdict == Verdict::Verified || verdict == Verdict::Sent; }
};

// Updates every device, at most `jobs` at once, reporting to `display` under each device's
// position in `devices`. Returns one outcome per device, in the same order.
std::vector<Outcome> update(const std::vector<qz_device_t>& devices, const Firmware& firmware,
                            std::size_t jobs, const Verification& verification,
                            progress::ProgressDisplay& display);

// "verified", "sent", "did_not_come_back", "other_version", "failed".
std::string verdict_name(Verdict verdict);
// What the device ended as, in words: "updated and verified, runs 2.1.0 (was 1.0.0)", ...
std::string verdict_text(const Outcome& outcome);

// "success", "transfer error", ..., "unknown firmware update error".
std::string result_text(qz_firmware_update_result_t result);
// The result text when the device reported one, else the failed status described.
std::string outcome_text(const Outcome& outcome);
// The step of a failed transfer: "start" (START and the chunk size), "chunk N" (the chunk that
// was not accepted, from 0) or "finalize".
std::string failed_step(const Outcome& outcome);

}  // namespace qzctl::fleet_update
