#pragma once
// The calls of the two flash programmer libraries: the pelko family's library and the vomb
// family's library. Both send their text output to one registered callback, in pieces that
// need not end at a line end, on the thread that called them.

#include <cstdint>

namespace pelkoflash_gui {

using PrintfCallback = void (*)(const char* text);

class PelkoLibrary {
public:
    virtual ~PelkoLibrary() = default;
    virtual void register_printf_callback_pelko(PrintfCallback callback) = 0;
    virtual int GetEanPelko(const char* driver, int card, std::uint32_t* ean_lo,
                            std::uint32_t* ean_hi) = 0;
    // 0 when `index_file` (relative to the working directory) lists firmware for the EAN.
    virtual int matchIniPelko(const char* index_file, std::uint32_t ean_lo,
                              std::uint32_t ean_hi) = 0;
    virtual void SetFilenamePelko(const char* name) = 0;
    // Blocks until programming has ended; 0 is success.
    virtual int DoProgramPelko(const char* driver, int card) = 0;
    virtual int cleanup_and_reset_pelko(const char* driver, int card) = 0;
};

class VombLibrary {
public:
    virtual ~VombLibrary() = default;
    virtual void register_printf_callback(PrintfCallback callback) = 0;
    virtual int GetEan(int card, std::uint32_t* first, std::uint32_t* second,
                       std::uint32_t* third) = 0;
    virtual int matchIni(const char* index_file, std::uint32_t first, std::uint32_t second,
                         std::uint32_t third) = 0;
    virtual void SetFilename(const char* name) = 0;
    virtual int DoProgram(int card) = 0;
    virtual int cleanup_and_reset(int card) = 0;
};

}  // namespace pelkoflash_gui
