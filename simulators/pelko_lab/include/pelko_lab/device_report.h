#pragma once

#include <cstdint>
#include <vector>

#include "pelko_lab/config.h"

namespace pelko_lab {

// One device-control request as the device received and answered it.
struct RecordedRequest {
    std::uint32_t code = 0;
    std::vector<std::uint8_t> input;   // the buffer before the call
    std::vector<std::uint8_t> output;  // the buffer after the call
    bool ok = false;
    int error = 0;
    bool programming_open = false;  // sent on a programming (not information) open
};

enum class Phase { idle, programming, committed };

// What a device has gone through so far.
struct DeviceReport {
    FirmwareVersion firmware;  // what the device now runs
    Phase phase = Phase::idle;
    bool dry_run = false;  // flag of the last start request
    std::uint32_t check_major = 0, check_minor = 0, check_build = 0;  // of the last start request
    std::vector<std::uint8_t> image;  // bytes received since the last start
    std::uint32_t starts = 0;
    std::uint32_t commits = 0;  // commits that checked out
    std::uint32_t finishes = 0;
    std::uint32_t blinks = 0;  // LED on/off pairs
    std::uint32_t opens = 0;   // successful opens
    int open_now = 0;          // handles open at this moment
    bool vanished = false;
};

}  // namespace pelko_lab
