#pragma once

#include <cstdint>
#include <string>

namespace pelko_flash {

// Largest image file the programmer loads: far beyond any device's flash, small enough to hold.
inline constexpr std::uint64_t kMaxImageFileBytes = 64ull << 20;
// Largest index file it reads.
inline constexpr std::uint64_t kMaxIndexFileBytes = 1ull << 20;

// What a look at an input file found, without opening it (so a FIFO or a device cannot block).
struct InputFileCheck {
    enum class Verdict { ok, cannot_open, not_regular, too_large } verdict = Verdict::ok;
    std::string problem;  // "cannot be opened (<reason>)", "is not a regular file", ...
    bool ok() const { return verdict == Verdict::ok; }
};

// Checks that `path` names a regular file of at most `max_bytes` bytes.
InputFileCheck check_input_file(const std::string& path, std::uint64_t max_bytes);

}  // namespace pelko_flash
