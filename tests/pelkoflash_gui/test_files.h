#pragma once
// Writing the firmware folders' files for tests.

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace pelkoflash_gui::testing {

inline void WriteFile(const std::filesystem::path& path, const std::string& contents) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

// An image whose header names the EAN and the version word; `size` bytes long.
inline void WriteImage(const std::filesystem::path& path, std::uint32_t ean_hi,
                       std::uint32_t ean_lo, std::uint32_t version, std::size_t size = 64) {
    std::string bytes(size, '\0');
    auto put = [&](std::size_t offset, std::uint32_t v) {
        for (int i = 0; i < 4 && offset + i < size; ++i)
            bytes[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(16, ean_hi);
    put(20, ean_lo);
    put(24, version);
    WriteFile(path, bytes);
}

// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320).
inline std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// A complete firmware image that the programmer accepts: header with both CRCs, `data_size`
// bytes of data, four trailing bytes.
inline void WriteProgrammableImage(const std::filesystem::path& path, std::uint32_t ean_hi,
                                   std::uint32_t ean_lo, std::uint32_t version,
                                   std::size_t data_size = 600) {
    std::string bytes(56 + data_size + 4, '\0');
    auto* raw = reinterpret_cast<std::uint8_t*>(bytes.data());
    auto put = [&](std::size_t offset, std::uint32_t v, int width = 4) {
        for (int i = 0; i < width; ++i)
            raw[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    std::memcpy(raw, "PFIMAGE", 7);  // NOLINT(bugprone-not-null-terminated-result): a magic field
    put(8, static_cast<std::uint32_t>(data_size));
    put(12, 4, 2);
    put(16, ean_hi);
    put(20, ean_lo);
    put(24, version);
    for (std::size_t i = 0; i < data_size; ++i)
        raw[56 + i] = static_cast<std::uint8_t>(i * 7 + ean_lo);
    put(48, Crc32(raw + 56, data_size));
    put(52, Crc32(raw, 52));
    WriteFile(path, bytes);
}

}  // namespace pelkoflash_gui::testing
