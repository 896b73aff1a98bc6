/*
 * Sends one firmware image to many devices in parallel and judges how each update ended. update
 * runs update_one for each device through parallel::for_each_index; each job fills its own Outcome
 * and reports to the shared ProgressDisplay using its device index as slot. update_one reads the
 * firmware version before the update and hands a Transfer to the library as callback user data, so
 * the callbacks write progress into the Outcome and forward it to the display. Unless waiting is
 * off, it then waits for the device's restart and reads the version again. judge, verdict_name,
 * verdict_text and outcome_text turn an Outcome into its verdict and the words shown for it.
 */
#include "fleet_update.h"

#include "api.h"
#include "exit_status.h"
#include "parallel.h"
#include "restart_wait.h"
#include "terminal_text.h"

#include <iomanip>
#include <sstream>

namespace qzctl::fleet_update {

namespace {

// The callbacks' context. It holds pointers, so each callback writes straight into update_one's
// Outcome and display slot.
struct Transfer {
    progress::ProgressDisplay* display;
    std::size_t slot;
    Outcome* outcome;
};

// Recovers the Transfer from the opaque user data pointer that update_one passed to the library.
Transfer& transfer_of(void* user_data) {
    return *static_cast<Transfer*>(user_data);
}

void on_starting(void* user_data, uint32_t total_bytes) {
    Transfer& transfer = transfer_of(user_data);
    transfer.outcome->total_bytes = total_bytes;
    transfer.outcome->started = true;
    transfer.display->starting(transfer.slot, total_bytes);
}

// chunks_accepted counts progress calls, and failed_step reports that count as the chunk at which
// a failed update stopped.
void on_progress(void* user_data, uint32_t transferred_bytes) {
    Transfer& transfer = transfer_of(user_data);
    transfer.outcome->transferred_bytes = transferred_bytes;
    ++transfer.outcome->chunks_accepted;
    transfer.display->transferred(transfer.slot, transferred_bytes);
}

void on_finalizing(void* user_data) {
    Transfer& transfer = transfer_of(user_data);
    transfer.outcome->finalizing = true;
    transfer.display->finalizing(transfer.slot);
}

// Only records the library's result; the display is told of the end by update_one.
void on_finished(void* user_data, qz_firmware_update_result_t result) {
    transfer_of(user_data).outcome->result = result;
}

// One decimal place, so 12345 ms gives "12.3 s".
std::string seconds_text(std::chrono::milliseconds duration) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << static_cast<double>(duration.count()) / 1000.0
         << " s";
    return text.str();
}

std::string version_text(const std::optional<std::string>& version) {
    return version ? terminal_text::printable(*version) : "unknown";
}

// Compares what the device came back with against what was expected. Without an expected
// version only a change shows that the new firmware runs: a device that still runs the version it
// ran before (an empty or refused image, a restart without installing) is not counted.
Verdict judge(const Outcome& outcome, bool came_back) {
    if (!came_back)
        return Verdict::NotBack;
    if (!outcome.version_after)
        return Verdict::OtherVersion;
    if (outcome.expected_version)
        return *outcome.version_after == *outcome.expected_version ? Verdict::Verified
                                                                   : Verdict::OtherVersion;
    // With no expected version, before "1.0" and after "1.1" gives Verified. Before "1.0" and
    // after "1.0", or an unreadable version before, gives OtherVersion.
    if (outcome.version_before && *outcome.version_before != *outcome.version_after)
        return Verdict::Verified;
    return Verdict::OtherVersion;
}

Outcome update_one(qz_device_t device, const Firmware& firmware, const Verification& verification,
                   progress::ProgressDisplay& display, std::size_t slot) {
    Outcome outcome;
    outcome.expected_version = verification.expected_version;
    // A failed read leaves version_before empty, and judge then cannot count a changed version as
    // proof.
    outcome.version_before = api::read_text(qz_device_get_firmware_version, device).value;
    Transfer transfer{&display, slot, &outcome};
    // The callbacks record holds the user data first, then the starting, progress, finalizing and
    // finished handlers.
    const qz_firmware_update_callbacks_t callbacks{&transfer, on_starting, on_progress,
                                                   on_finalizing, on_finished};
    // The measured duration covers only the update call, not the restart wait that may follow.
    const auto started = std::chrono::steady_clock::now();
    if (firmware.in_memory) {
        outcome.status = qz_device_update_firmware_from_blob(
            device, firmware.bytes.data(), static_cast<uint32_t>(firmware.bytes.size()),
            &callbacks);
    } else {
        outcome.status =
            qz_device_update_firmware_from_path(device, firmware.path.c_str(), &callbacks);
    }
    outcome.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    // A failed call gives Failed without waiting. With waiting switched off, an accepted image
    // gives Sent. Otherwise the device is waited for and judged.
    if (!outcome.ok()) {
        outcome.verdict = Verdict::Failed;
    } else if (!verification.wait) {
        outcome.verdict = Verdict::Sent;
    } else {
        display.restarting(slot);
        // The device's EAN and serial number are read before the restart and passed to
        // wait_for_return together with the timeout.
        uint64_t ean = 0;
        uint64_t serial = 0;
        qz_device_get_ean(device, &ean);
        qz_device_get_serial_number(device, &serial);
        const auto back =
            restart_wait::wait_for_return(device, ean, serial, verification.restart_timeout);
        outcome.version_after = back.firmware_version;
        outcome.restart = back.waited;
        outcome.verdict = judge(outcome, back.came_back);
    }
    // Every path ends here, with succeeded() choosing the display's success flag and verdict_text
    // its message.
    display.finished(slot, outcome.succeeded(), verdict_text(outcome));
    return outcome;
}

}  // namespace

std::vector<Outcome> update(const std::vector<qz_device_t>& devices, const Firmware& firmware,
                            std::size_t jobs, const Verification& verification,
                            progress::ProgressDisplay& display) {
    std::vector<Outcome> outcomes(devices.size());
    parallel::for_each_index(devices.size(), jobs, [&](std::size_t i) {
        outcomes[i] = update_one(devices[i], firmware, verification, display, i);
    });
    // The display is closed once, after the call that runs the updates for every device.
    display.close();
    return outcomes;
}

std::string result_text(qz_firmware_update_result_t result) {
    switch (result) {
        case QZ_FIRMWARE_UPDATE_RESULT_SUCCESS:
            return "success";
        case QZ_FIRMWARE_UPDATE_RESULT_TRANSFER_ERROR:
            return "transfer error";
        case QZ_FIRMWARE_UPDATE_RESULT_SIGNATURE_CHECK_FAILED:
            return "firmware failed signature check";
        case QZ_FIRMWARE_UPDATE_RESULT_FIRMWARE_CORRUPT:
            return "firmware corrupt";
        case QZ_FIRMWARE_UPDATE_RESULT_WRONG_DEVICE:
            return "firmware is for another device";
        default:
            return "unknown firmware update error";
    }
}

std::string outcome_text(const Outcome& outcome) {
    // The library's result is shown when the call succeeded or when the result itself reports a
    // failure. A SUCCESS result under a failed status is ignored, and the status is described
    // instead. For example, TRANSFER_ERROR with a failed status prints "transfer error (" followed
    // by that status's description and ")".
    if (outcome.result && (outcome.ok() || *outcome.result != QZ_FIRMWARE_UPDATE_RESULT_SUCCESS)) {
        std::string text = result_text(*outcome.result);
        if (!outcome.ok())
            text += " (" + exit_status::describe(outcome.status) + ")";
        return text;
    }
    if (outcome.ok())
        return "success";
    return exit_status::describe(outcome.status);
}

// finalizing takes precedence over started. A failure after finalizing began is "finalize", one
// after starting is "chunk N" with N the number of progress calls so far (e.g. "chunk 3"), and
// anything earlier is "start".
std::string failed_step(const Outcome& outcome) {
    if (outcome.finalizing)
        return "finalize";
    if (outcome.started)
        return "chunk " + std::to_string(outcome.chunks_accepted);
    return "start";
}

std::string verdict_name(Verdict verdict) {
    switch (verdict) {
        case Verdict::Verified:
            return "verified";
        case Verdict::Sent:
            return "sent";
        case Verdict::NotBack:
            return "did_not_come_back";
        case Verdict::OtherVersion:
            return "other_version";
        case Verdict::Failed:
            // Failed falls through to the return after the switch, which also catches a value
            // outside the enum.
            break;
    }
    return "failed";
}

std::string verdict_text(const Outcome& outcome) {
    const std::string after = version_text(outcome.version_after);
    const std::string before = version_text(outcome.version_before);
    switch (outcome.verdict) {
        case Verdict::Verified:
            // Both versions pass through version_text, so an unreadable one prints as "unknown"
            // and the rest through terminal_text::printable.
            return "updated and verified, runs " + after + " (was " + before + ")";
        case Verdict::Sent:
            return "sent, not verified (--no-wait): the device took the image";
        case Verdict::NotBack:
            return "did not come back within " + seconds_text(outcome.restart) +
                   " after the update";
        // The messages follow judge's checks in order: unreadable version after, mismatch with the
        // expected version, unchanged version, then unknown version before.
        case Verdict::OtherVersion:
            if (!outcome.version_after)
                return "came back, but its firmware version cannot be read (unknown)";
            if (outcome.expected_version) {
                return "came back with firmware " + after + ", not the expected " +
                       terminal_text::printable(*outcome.expected_version);
            }
            if (outcome.version_before) {
                return "came back still running " + after +
                       ", the version it ran before the update (--expect-version " + after +
                       " accepts that)";
            }
            return "came back running " + after +
                   "; its version before the update is unknown, so nothing shows that the new "
                   "firmware runs (give --expect-version)";
        // Failed, and any value the switch does not name, falls back to outcome_text's description
        // of the result and status.
        case Verdict::Failed:
            break;
    }
    return outcome_text(outcome);
}

}  // namespace qzctl::fleet_update
