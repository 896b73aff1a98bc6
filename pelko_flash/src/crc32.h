#pragma once

#include <cstddef>
#include <cstdint>

namespace pelko_flash {

// CRC-32 of IEEE 802.3 and zlib: reflected polynomial 0xEDB88320, initial value and final
// exclusive-or 0xFFFFFFFF; one table lookup per byte.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size);

}  // namespace pelko_flash
