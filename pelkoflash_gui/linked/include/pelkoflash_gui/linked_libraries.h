/*
 * Three stateless adapters implement the wizard core's CanLibrary, PelkoLibrary and VombLibrary
 * interfaces by calling the linked libraries' functions of the same names. Call order, return
 * codes and callback handling are therefore exactly those of the libraries.
 */
#pragma once
// The CAN library and the two flash programmers as the program links them, behind the wizard
// core's interfaces.

#include "pelkoflash_gui/can_library.h"
#include "pelkoflash_gui/flash_programmers.h"

namespace pelkoflash_gui {

// The CAN channel functions, passed through with their integer status codes.
class LinkedCanLibrary final : public CanLibrary {
public:
    int canInitializeLibrary() override;
    int canUnloadLibrary() override;
    int canGetNumberOfChannels(int* count) override;
    int canGetChannelData(int channel, int item, void* buffer, std::size_t size) override;
    int canOpenChannel(int channel, int flags) override;
    int wdFlashLeds(int handle, int action, int timeout_ms) override;
    int canClose(int handle) override;
};

// The Pelko programmer: each device call names a driver and a card number, and its EAN comes in
// two 32-bit halves.
class LinkedPelkoLibrary final : public PelkoLibrary {
public:
    void register_printf_callback_pelko(PrintfCallback callback) override;
    int GetEanPelko(const char* driver, int card, std::uint32_t* ean_lo,
                    std::uint32_t* ean_hi) override;
    int matchIniPelko(const char* index_file, std::uint32_t ean_lo, std::uint32_t ean_hi) override;
    void SetFilenamePelko(const char* name) override;
    int DoProgramPelko(const char* driver, int card) override;
    int cleanup_and_reset_pelko(const char* driver, int card) override;
};

// The Vomb programmer: each device call names only a card number, and its EAN comes in three
// 32-bit parts.
class LinkedVombLibrary final : public VombLibrary {
public:
    void register_printf_callback(PrintfCallback callback) override;
    int GetEan(int card, std::uint32_t* first, std::uint32_t* second,
               std::uint32_t* third) override;
    int matchIni(const char* index_file, std::uint32_t first, std::uint32_t second,
                 std::uint32_t third) override;
    void SetFilename(const char* name) override;
    int DoProgram(int card) override;
    int cleanup_and_reset(int card) override;
};

}  // namespace pelkoflash_gui
