#pragma once
// Writing the firmware folders' files for tests.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace pelkoflash_gui::testing {

inline void WriteFile(const std::filesystem::path& path, const std::string& contents) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

// An image whose header names the EAN and the version word; `size` bytes long.
inline void WriteImage(const std::filesystem::path& path, std::uint32_t ean_hi, std::uint32_t ean_lo,
                       std::uint32_t version, std::size_t size = 64) {
  std::string bytes(size, '\0');
  auto put = [&](std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4 && offset + i < size; ++i) bytes[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(16, ean_hi);
  put(20, ean_lo);
  put(24, version);
  WriteFile(path, bytes);
}

}  // namespace pelkoflash_gui::testing
