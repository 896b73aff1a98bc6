#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pelko_driver/device.h"

namespace pelko_flash {

inline constexpr int kChannelRows = 2;
inline constexpr int kCardsPerRow = 128;
inline constexpr std::size_t kMaxFileName = 511;

// Everything the programmer remembers between calls. One per loaded library.
struct ModuleState {
    std::string named_file;  // index file in index mode, otherwise the image file
    bool index_mode = false;
    std::array<std::array<std::unique_ptr<platform::pelko_driver::Device>, kCardsPerRow>,
               kChannelRows>
        channel_handles;
    int debug = 0;
    int verbose = 0;
    int ask = 0;
    int unattended = 0;
    int all_devices = 0;
    int dry_run = 0;
    bool assert_ean_set = false;
    std::uint32_t assert_ean_hi = 0, assert_ean_lo = 0;
    std::uint32_t device_ean_lo = 0, device_ean_hi = 0;
    std::uint32_t image_ean_lo = 0, image_ean_hi = 0;
    std::uint32_t check_major = 0, check_minor = 0, check_build = 0;
    std::uint32_t image_size = 0;
    std::vector<std::uint8_t> image_data;
    std::string index_entry_file;
    std::string system_error_text;
    int last_bar_cells = -1;

    // The state of a freshly loaded library: index mode, no file, unattended, triple 0.0.0.
    void apply_load_defaults();
    void close_all_channels();
};

}  // namespace pelko_flash
