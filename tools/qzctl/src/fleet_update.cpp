#include "fleet_update.h"

#include "exit_status.h"
#include "parallel.h"

namespace qzctl::fleet_update {

namespace {

struct Transfer {
    progress::ProgressDisplay* display;
    std::size_t slot;
    Outcome* outcome;
};

Transfer& transfer_of(void* user_data) {
    return *static_cast<Transfer*>(user_data);
}

void on_starting(void* user_data, uint32_t total_bytes) {
    Transfer& transfer = transfer_of(user_data);
    transfer.outcome->total_bytes = total_bytes;
    transfer.outcome->started = true;
    transfer.display->starting(transfer.slot, total_bytes);
}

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

void on_finished(void* user_data, qz_firmware_update_result_t result) {
    transfer_of(user_data).outcome->result = result;
}

Outcome update_one(qz_device_t device, const Firmware& firmware, progress::ProgressDisplay& display,
                   std::size_t slot) {
    Outcome outcome;
    Transfer transfer{&display, slot, &outcome};
    const qz_firmware_update_callbacks_t callbacks{&transfer, on_starting, on_progress,
                                                   on_finalizing, on_finished};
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
    display.finished(slot, outcome.ok(), outcome_text(outcome));
    return outcome;
}

}  // namespace

std::vector<Outcome> update(const std::vector<qz_device_t>& devices, const Firmware& firmware,
                            std::size_t jobs, progress::ProgressDisplay& display) {
    std::vector<Outcome> outcomes(devices.size());
    parallel::for_each_index(devices.size(), jobs, [&](std::size_t i) {
        outcomes[i] = update_one(devices[i], firmware, display, i);
    });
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

std::string failed_step(const Outcome& outcome) {
    if (outcome.finalizing)
        return "finalize";
    if (outcome.started)
        return "chunk " + std::to_string(outcome.chunks_accepted);
    return "start";
}

}  // namespace qzctl::fleet_update
