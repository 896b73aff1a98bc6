/*
 * Forwards each method to the global library function of the same name, passing arguments and
 * return values through unchanged, with no checks, conversions or state of its own. Callers in the
 * wizard core therefore see the libraries' own status codes and must keep whatever call order
 * those libraries need.
 */
#include "pelkoflash_gui/linked_libraries.h"

#include <halvo32.h>
#include <pelko_flash.h>
#include <vomb_flash.h>

namespace pelkoflash_gui {

int LinkedCanLibrary::canInitializeLibrary() {
    // The :: qualifier is required: unqualified, the name would find this member function and call
    // itself recursively.
    return ::canInitializeLibrary();
}
int LinkedCanLibrary::canUnloadLibrary() {
    return ::canUnloadLibrary();
}
int LinkedCanLibrary::canGetNumberOfChannels(int* count) {
    return ::canGetNumberOfChannels(count);
}
int LinkedCanLibrary::canGetChannelData(int channel, int item, void* buffer, std::size_t size) {
    // The buffer and its size go through as given; how much is written and what the result means
    // are the library's.
    return ::canGetChannelData(channel, item, buffer, size);
}
int LinkedCanLibrary::canOpenChannel(int channel, int flags) {
    return ::canOpenChannel(channel, flags);
}
int LinkedCanLibrary::wdFlashLeds(int handle, int action, int timeout_ms) {
    return ::wdFlashLeds(handle, action, timeout_ms);
}
int LinkedCanLibrary::canClose(int handle) {
    return ::canClose(handle);
}

// The callback is handed to the library as given; when it is called and what it receives are up to
// the library.
void LinkedPelkoLibrary::register_printf_callback_pelko(PrintfCallback callback) {
    ::register_printf_callback_pelko(callback);
}
int LinkedPelkoLibrary::GetEanPelko(const char* driver, int card, std::uint32_t* ean_lo,
                                    std::uint32_t* ean_hi) {
    // The library fills both EAN halves; its status comes back untranslated.
    return ::GetEanPelko(driver, card, ean_lo, ean_hi);
}
int LinkedPelkoLibrary::matchIniPelko(const char* index_file, std::uint32_t ean_lo,
                                      std::uint32_t ean_hi) {
    return ::matchIniPelko(index_file, ean_lo, ean_hi);
}
// This call returns nothing, so no failure can be reported here.
void LinkedPelkoLibrary::SetFilenamePelko(const char* name) {
    ::SetFilenamePelko(name);
}
int LinkedPelkoLibrary::DoProgramPelko(const char* driver, int card) {
    // Programming uses the file name set last through SetFilenamePelko, as the library keeps it.
    return ::DoProgramPelko(driver, card);
}
int LinkedPelkoLibrary::cleanup_and_reset_pelko(const char* driver, int card) {
    return ::cleanup_and_reset_pelko(driver, card);
}

void LinkedVombLibrary::register_printf_callback(PrintfCallback callback) {
    ::register_printf_callback(callback);
}
int LinkedVombLibrary::GetEan(int card, std::uint32_t* first, std::uint32_t* second,
                              std::uint32_t* third) {
    // The three EAN parts are written by the library and the status is returned untranslated.
    return ::GetEan(card, first, second, third);
}
int LinkedVombLibrary::matchIni(const char* index_file, std::uint32_t first, std::uint32_t second,
                                std::uint32_t third) {
    return ::matchIni(index_file, first, second, third);
}
void LinkedVombLibrary::SetFilename(const char* name) {
    ::SetFilename(name);
}
int LinkedVombLibrary::DoProgram(int card) {
    return ::DoProgram(card);
}
int LinkedVombLibrary::cleanup_and_reset(int card) {
    // The card number goes through as given; the status is the library's own.
    return ::cleanup_and_reset(card);
}

}  // namespace pelkoflash_gui
