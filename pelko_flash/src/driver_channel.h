#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "pelko_driver/device.h"
#include "pelko_flash/programmer.h"

namespace pelko_flash {

using platform::pelko_driver::Device;

// Opens card `card` of `driver` for information or for programming (which first stops the
// time-sync service), trying up to `attempts` times with a 500 ms pause after each failed try.
// Null with `error` (an errno value) on failure; an unknown driver or a card outside 0 to 127
// is refused without trying any device file.
std::unique_ptr<Device> open_device(Programmer& programmer, std::string_view driver, int card,
                                    bool programming, int attempts, int& error);

// Reads and prints serial number, firmware version and EAN: 0 with the EAN halves set, -1 when
// the card information cannot be read, -2 when a remote device's EAN cannot be read.
int read_card_ean(Programmer& programmer, Device& device, bool remote, std::uint32_t& ean_lo,
                  std::uint32_t& ean_hi);

// The result of one TRPDATA request.
struct TrpResult {
    bool ok = false;
    std::uint32_t bytes_returned = 0;
    int error = 0;
    std::array<std::uint8_t, 40> block{};

    std::uint32_t status() const;
    int r() const { return ok ? 0 : -1; }  // -1: the call itself failed
};

struct StartRequest {
    std::uint32_t check_major = 0, check_minor = 0, check_build = 0;
    std::uint32_t image_ean_lo = 0, image_ean_hi = 0;
    std::uint32_t dry_run = 0;
};

TrpResult start_flash_programming(Programmer& programmer, Device& device,
                                  const StartRequest& request);
TrpResult download_addressed(Programmer& programmer, Device& device, std::uint32_t address,
                             std::span<const std::uint8_t> chunk);
TrpResult download_chunk(Device& device, std::span<const std::uint8_t> chunk, bool last_of_block);
TrpResult commit_programming(Programmer& programmer, Device& device);
TrpResult finish_programming(Programmer& programmer, Device& device);

}  // namespace pelko_flash
