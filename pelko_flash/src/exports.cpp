// The exported programming API of libpelko_flash.so: one programmer of the pelko family per
// process, set to its load-time defaults when the library is loaded.

#define PELKO_FLASH_BUILDING
#define PELKO_FLASH_DECLARE_MAIN
#include "pelko_flash.h"

#include <typeinfo>

#include "pelko_flash/programmer.h"

namespace {

// The exit request's type information is defined here, in the library's own object, so that it
// is exported: the copies in the static core are hidden with the rest of the core.
[[gnu::used]] const std::type_info& exit_request_type = typeid(pelko_flash::ExitRequest);

pelko_flash::Programmer& programmer() {
    static pelko_flash::Programmer instance(pelko_flash::pelko_family());
    return instance;
}

// Loading the library plays the part of the process-attach notification.
__attribute__((constructor)) void on_load() {
    DllMain(nullptr, 1, nullptr);
}

}  // namespace

extern "C" {

int32_t register_printf_callback_pelko(pelko_flash_sink callback) {
    programmer().register_sink(callback);
    return 0;
}

int32_t SetFilenamePelko(const char* name) {
    programmer().set_filename(name);
    return 0;
}

int32_t GetEanPelko(const char* driver, int32_t card, uint32_t* ean_lo, uint32_t* ean_hi) {
    return programmer().get_ean(driver, card, ean_lo, ean_hi);
}

int32_t matchIniPelko(const char* index_file, uint32_t ean_lo, uint32_t ean_hi) {
    return programmer().match_ini(index_file, ean_lo, ean_hi);
}

int32_t DoProgramPelko(const char* driver, int32_t card) {
    return programmer().do_program(driver, card);
}

int32_t cleanup_and_reset_pelko(const char* driver, int32_t card) {
    return programmer().cleanup_and_reset(driver, card);
}

int32_t main(int32_t argc, char** argv) {
    return programmer().console_main(argc, argv);
}

int32_t DllMain(void* /*instance*/, uint32_t reason, void* /*reserved*/) {
    if (reason == 1)
        programmer().apply_load_defaults();
    return 1;
}

}  // extern "C"
