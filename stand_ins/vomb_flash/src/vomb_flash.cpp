// The exports of the vomb family's programmer: the pelko programmer's core with the family's
// driver and index file name.

#define VOMB_FLASH_BUILDING
#include "vomb_flash.h"

#include "pelko_flash/family.h"
#include "pelko_flash/programmer.h"

namespace {

// Every export passes this driver name, so the programmer only works on this family's devices.
constexpr const char* kDriver = "zbusl";

pelko_flash::Family vomb_family() {
    return pelko_flash::Family{{{kDriver, 0, "exclusive", false}}, "vombflash.ini"};
}

pelko_flash::Programmer& programmer() {
    // Built on first use, so on_load and every export share one programmer.
    static pelko_flash::Programmer instance(vomb_family());
    return instance;
}

// Runs when the shared library is loaded, so the defaults are in place before any export is
// called.
__attribute__((constructor)) void on_load() {
    programmer().apply_load_defaults();
}

}  // namespace

extern "C" {

int32_t register_printf_callback(vomb_flash_sink callback) {
    programmer().register_sink(callback);
    return 0;
}

int32_t GetEan(int32_t card, uint32_t* first, uint32_t* second, uint32_t* third) {
    // The third value is always reported as 0, and matchIni ignores it.
    if (third != nullptr)
        *third = 0;
    return programmer().get_ean(kDriver, card, first, second);
}

int32_t matchIni(const char* index_file, uint32_t first, uint32_t second, uint32_t /*third*/) {
    return programmer().match_ini(index_file, first, second);
}

int32_t SetFilename(const char* name) {
    programmer().set_filename(name);
    return 0;
}

int32_t DoProgram(int32_t card) {
    return programmer().do_program(kDriver, card);
}

int32_t cleanup_and_reset(int32_t card) {
    return programmer().cleanup_and_reset(kDriver, card);
}

}  // extern "C"
