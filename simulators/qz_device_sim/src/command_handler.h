// The device's side of the command catalogue: one request in, one answer out.
#pragma once

#include "qz_device_sim/device_config.h"

#include <cstdint>
#include <span>
#include <vector>

namespace qz_device_sim {

class CommandHandler {
public:
    explicit CommandHandler(DeviceConfig config) : state_(std::move(config)) {}

    // The whole answer packet (header and payload) to a request.
    std::vector<std::uint8_t> handle(std::uint16_t command, std::span<const std::uint8_t> payload);

    DeviceConfig& state() { return state_; }
    const DeviceConfig& state() const { return state_; }
    // Firmware updates finished with success so far.
    std::size_t updates_completed() const { return updates_completed_; }

private:
    std::vector<std::uint8_t> answer(std::uint16_t command, std::span<const std::uint8_t> payload);
    std::vector<std::uint8_t> start_firmware(std::uint32_t total_size);
    std::uint16_t accept_chunk(std::uint16_t index, std::span<const std::uint8_t> bytes);
    std::uint16_t finalize_firmware();
    std::uint16_t status_for(std::uint16_t command, std::uint16_t normal) const;

    DeviceConfig state_;
    // Firmware transfer in progress.
    bool transfer_started_ = false;
    bool transfer_broken_ = false;
    std::uint32_t transfer_size_ = 0;
    std::uint16_t next_chunk_ = 0;
    std::uint32_t received_bytes_ = 0;
    // Only the beginning of the image is kept: all the device reads from it is the version.
    std::vector<std::uint8_t> image_head_;
    std::size_t updates_completed_ = 0;
};

// The version text named in an image ("QZFW" version ("\n" or NUL) ...), empty when the image has
// no such header.
std::string image_version(std::span<const std::uint8_t> image);

}  // namespace qz_device_sim
