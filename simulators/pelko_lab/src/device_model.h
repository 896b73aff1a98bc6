#pragma once

#include <cstdint>
#include <span>

#include "pelko_lab/config.h"
#include "pelko_lab/device_report.h"

namespace pelko_lab {

// The reply to one request.
struct Answer {
    bool ok = true;
    int error = 0;
    std::uint32_t bytes_returned = 0;
    bool vanish = false;  // the device disappears instead of answering
};

// One simulated device: answers the driver's device-control requests as a pelko device does,
// checking the programming stream it receives. Not thread-safe; the lab serializes calls.
class DeviceModel {
public:
    explicit DeviceModel(DeviceConfig config);

    const DeviceConfig& config() const { return config_; }
    DeviceReport& report() { return report_; }
    const DeviceReport& report() const { return report_; }

    // `buffer` holds the request's input and receives its output.
    Answer handle(std::uint32_t code, std::span<std::uint8_t> buffer, bool programming_open);

private:
    Answer trpdata(std::span<std::uint8_t> block, bool programming_open);
    std::uint32_t start(std::span<std::uint8_t> block);
    std::uint32_t download_addressed(std::span<std::uint8_t> block);
    std::uint32_t download_chunk(std::span<std::uint8_t> block);
    std::uint32_t commit();
    bool image_checks_out() const;
    // Total image length once its header's length field has arrived, else 0.
    std::uint64_t expected_size() const;

    DeviceConfig config_;
    DeviceReport report_;
    std::uint32_t downloads_ = 0;    // download requests since the start
    std::uint32_t block_bytes_ = 0;  // bytes of the current block (procedure 1)
    std::uint32_t procedure_ = 0;    // procedure answered to the last start
    bool led_on_ = false;
};

// Status words the simulated device answers with besides those of the driver interface.
inline constexpr std::uint32_t kStatusAborted = 3;        // procedure 1: error byte at offset 12
inline constexpr std::uint32_t kStatusOutOfSequence = 3;  // procedure 0 stream error
inline constexpr std::uint32_t kStatusEanMismatch = 6;    // start: image is for another device
inline constexpr std::uint32_t kStatusNotStarted = 8;     // download or commit without a start
inline constexpr std::uint32_t kStatusImageInvalid = 9;   // commit: the image does not check out

// Error bytes of an aborted procedure 1 transfer.
inline constexpr std::uint8_t kErrorBadLength = 1;
inline constexpr std::uint8_t kErrorBadFlag = 2;
inline constexpr std::uint8_t kErrorOverrun = 3;

}  // namespace pelko_lab
