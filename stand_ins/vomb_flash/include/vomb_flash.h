/* libvomb_flash.so: the calls of the vomb family's flash programmer that the wizard makes, as
 * our own minimal stand-in. Devices of the family are those of driver "zbusl" in the device
 * namespace; their index files are "vombflash.ini", in the format of "pelkoflash.ini".
 *
 * The library keeps one state per process; callers serialize all calls. Every text goes to the
 * registered callback, on the calling thread.
 */
#ifndef VOMB_FLASH_H
#define VOMB_FLASH_H

#include <stdint.h> /* NOLINT(modernize-deprecated-headers): a C header */

#if defined(VOMB_FLASH_BUILDING)
#define VOMB_FLASH_API __attribute__((visibility("default")))
#else
#define VOMB_FLASH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*vomb_flash_sink)(const char* text);

/* Stores the text callback; null removes it. Returns 0. */
VOMB_FLASH_API int32_t register_printf_callback(vomb_flash_sink callback);
/* Reads the EAN of card `card`: `first` receives its low half, `second` its high half, `third` 0.
 * 0 when the device answered, 1 when it cannot be opened. */
VOMB_FLASH_API int32_t GetEan(int32_t card, uint32_t* first, uint32_t* second, uint32_t* third);
/* 0 when the index file lists firmware for the EAN given as GetEan gave it, -1 otherwise. */
VOMB_FLASH_API int32_t matchIni(const char* index_file, uint32_t first, uint32_t second,
                                uint32_t third);
/* Names the index file that the next DoProgram uses. Returns 0. */
VOMB_FLASH_API int32_t SetFilename(const char* name);
/* Programs card `card`: 0 on success, 1 on failure. The programming channel stays open. */
VOMB_FLASH_API int32_t DoProgram(int32_t card);
/* Ends the programming channel and restarts the device. Non-zero when a channel was ended. */
VOMB_FLASH_API int32_t cleanup_and_reset(int32_t card);

#ifdef __cplusplus
}
#endif

#endif
