#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pelko_flash/message_sink.h"
#include "pelko_flash/module_state.h"

namespace pelko_flash {

// Header fields of a firmware image (little-endian); the file is data length + 60 bytes long.
namespace image_layout {
inline constexpr std::size_t kDataLength = 8;
inline constexpr std::size_t kFormat = 12;
inline constexpr std::size_t kEanHi = 16;
inline constexpr std::size_t kEanLo = 20;
inline constexpr std::size_t kVersion = 24;
inline constexpr std::size_t kDataCrc = 48;
inline constexpr std::size_t kHeaderCrc = 52;
inline constexpr std::size_t kData = 56;
inline constexpr std::size_t kOverhead = 60;
inline constexpr std::uint16_t kSupportedFormat = 4;
}  // namespace image_layout

enum class ImageCheck { ok, wrong_size, corrupt_header, not_an_image, corrupt_data };

// Checks an image held in memory: size, header CRC, format, data CRC, in that order.
// `expected_size` receives data length + 60 (60 when there is no length field).
ImageCheck check_image(const std::uint8_t* data, std::size_t size, std::uint64_t& expected_size);

// Checks the image held in state.image_data (image_size bytes) and takes its EAN, reporting as
// the loader does after reading the file. False when the image cannot be used.
bool accept_image(ModuleState& state, MessageSink& sink, const std::string& path);

// Loads an image file into the module state (image_size, image_data, image EAN) and checks it,
// reporting every step through the sink. False when the image cannot be used.
bool load_image(ModuleState& state, MessageSink& sink, const std::string& path);

}  // namespace pelko_flash
