#pragma once

#include <cstdint>

namespace pelko_flash {

// Largest image file the programmer loads: far beyond any device's flash, small enough to hold.
inline constexpr std::uint64_t kMaxImageFileBytes = 64ull << 20;
// Largest index file it reads.
inline constexpr std::uint64_t kMaxIndexFileBytes = 1ull << 20;

}  // namespace pelko_flash
