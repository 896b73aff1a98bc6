/* The pelko flash programmer library, libpelko_flash.so.
 *
 * Programs the firmware of pelko-family devices through their kernel driver (or simulated devices
 * of the device lab, see PELKO_DEVICE_NAMESPACE). The library keeps one module state per process;
 * callers serialize all calls. Every text it produces goes to the registered message sink, on the
 * calling thread; without a sink the texts are dropped. Strings are NUL-terminated 8-bit text owned
 * by the caller for the duration of the call; nothing returned must be freed.
 */
#ifndef PELKO_FLASH_H
#define PELKO_FLASH_H

#include <stdint.h> /* NOLINT(modernize-deprecated-headers): a C header */

#if defined(PELKO_FLASH_BUILDING)
#define PELKO_FLASH_API __attribute__((visibility("default")))
#else
#define PELKO_FLASH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Receives one message text (at most 1999 characters), valid only during the call. */
typedef void (*pelko_flash_sink)(const char* text);

/* Stores the message sink; null removes it. Returns 0. */
PELKO_FLASH_API int32_t register_printf_callback_pelko(pelko_flash_sink callback);

/* Names the index file (index mode, the default) or the image file: at most 511 characters,
 * at most 509 for a bare index file name, which programming prefixes with "./". Returns 0. */
PELKO_FLASH_API int32_t SetFilenamePelko(const char* name);

/* Reads the serial number, firmware version and EAN of card `card` (0 to 127) of driver `driver`
 * ("zbusy", "zbusyr" or "zbusf") and prints them. 0: the device answered (the outputs are written
 * when its card information could be read); 1: it cannot be opened, or a remote device's EAN
 * could not be read. */
PELKO_FLASH_API int32_t GetEanPelko(const char* driver, int32_t card, uint32_t* ean_lo,
                                    uint32_t* ean_hi);

/* 0 when the index file lists firmware for the EAN, -1 otherwise; prints nothing. Clears the
 * version-check triple first and leaves it as the lookup read it. A name without a folder names
 * a file in the current directory. */
PELKO_FLASH_API int32_t matchIniPelko(const char* index_file, uint32_t ean_lo, uint32_t ean_hi);

/* Programs card `card` of driver `driver` from the named file: 0 on success, 1 on failure. The
 * programming channel stays open until cleanup_and_reset_pelko. */
PELKO_FLASH_API int32_t DoProgramPelko(const char* driver, int32_t card);

/* Ends the programming channel of the device (finish request, close). Non-zero when a channel
 * was closed, 0 when none was open. */
PELKO_FLASH_API int32_t cleanup_and_reset_pelko(const char* driver, int32_t card);

/* The console front end: programs one device, or every device found, as the command line says.
 * Returns 0, or ends with an exit request: a C++ exception of type pelko_flash::ExitRequest
 * carrying the exit status, which the library does not catch and the host turns into its process's
 * exit status. The EAN assertion
 * (-assert_ean=hi!lo) ends DoProgramPelko the same way.
 *
 * Hosts resolve this export with dlsym(handle, "main") as a pelko_flash_main: linking against the
 * library would bind the name to the host's own main. Its declaration is left out unless
 * PELKO_FLASH_DECLARE_MAIN is defined, so that programs with any form of main may include this. */
typedef int32_t (*pelko_flash_main)(int32_t argc, char** argv);
#if defined(PELKO_FLASH_DECLARE_MAIN)
PELKO_FLASH_API int32_t main(int32_t argc, char** argv);
#endif

/* Sets the load-time defaults again on reason 1 (process attach); the library also does so when
 * it is loaded. Always returns 1. */
PELKO_FLASH_API int32_t DllMain(void* instance, uint32_t reason, void* reserved);

#ifdef __cplusplus
} /* extern "C" */

namespace pelko_flash {
/* Thrown by the console front end to end the process with `status`. The library exports its
 * type information (default visibility), so that a host's handler matches it also on a C++
 * runtime that compares types by identity rather than by name; such a host exports its own
 * symbols (-rdynamic) so that the library binds to the host's copy. */
struct __attribute__((visibility("default"))) ExitRequest {
    int status;
};
} /* namespace pelko_flash */
#endif

#endif /* PELKO_FLASH_H */
