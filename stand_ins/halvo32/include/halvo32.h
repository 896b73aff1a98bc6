/* libhalvo32.so: the CAN library calls the wizard makes, as our own minimal stand-in.
 *
 * The library lists the cards of the device namespace (PELKO_DEVICE_NAMESPACE, default "/dev")
 * when it is initialised: every device that has an information device file, in driver-name then
 * card-number order. A card with n channels gives n consecutive channels. Calls are made from
 * one thread at a time.
 */
#ifndef HALVO32_H
#define HALVO32_H

#include <stddef.h> /* NOLINT(modernize-deprecated-headers): a C header */
#include <stdint.h> /* NOLINT(modernize-deprecated-headers): a C header */

#if defined(HALVO32_BUILDING)
#define HALVO32_API __attribute__((visibility("default")))
#else
#define HALVO32_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t canStatus;
typedef int32_t canHandle;

#define canOK 0
#define canERR_PARAM (-1) /* no such channel or item, or a buffer too small */
#define canERR_NOTINITIALIZED (-2)
#define canERR_INVHANDLE (-3)
#define canERR_NOTFOUND (-4) /* the device cannot be opened */
#define canERR_DRIVER (-5)   /* the device refused a request */

/* Channel-data items and the sizes their buffers need. */
#define canCHANNELDATA_CARD_TYPE 4         /* 4: uint32 card type */
#define canCHANNELDATA_CARD_NUMBER 5       /* 4: uint32 card number of its driver */
#define canCHANNELDATA_CHAN_NO_ON_CARD 6   /* 4: uint32 channel number on the card */
#define canCHANNELDATA_CARD_SERIAL_NO 7    /* 4: int32 serial number */
#define canCHANNELDATA_CARD_FIRMWARE_REV 9 /* 8: four uint16, build, 0, minor, major */
#define canCHANNELDATA_CARD_UPC_NO 11      /* 8: EAN, low uint32 then high uint32 */
#define canCHANNELDATA_DEVDESCR_ASCII 26   /* 65: description text */
#define canCHANNELDATA_DRIVER_NAME 27      /* 65: driver name text */

/* Lists the devices of the namespace (again). */
HALVO32_API canStatus canInitializeLibrary(void);
/* Forgets the devices and closes every open channel. */
HALVO32_API canStatus canUnloadLibrary(void);
HALVO32_API canStatus canGetNumberOfChannels(int* channel_count);
/* Writes the item of `channel` to `buffer` (`size` bytes; texts are cut to fit). */
HALVO32_API canStatus canGetChannelData(int channel, int item, void* buffer, size_t size);
/* A handle (0 or more) to the card of `channel`, or a negative status. */
HALVO32_API canHandle canOpenChannel(int channel, int flags);
/* Action 0 switches the card's LEDs on, action 1 off; an on followed by an off is one blink. */
HALVO32_API canStatus wdFlashLeds(canHandle handle, int action, int timeout_ms);
HALVO32_API canStatus canClose(canHandle handle);

#ifdef __cplusplus
}
#endif

#endif
