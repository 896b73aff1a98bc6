#pragma once
// The calls of the CAN library that enumerate cards and blink their LEDs.

#include <cstddef>

namespace pelkoflash_gui {

// Channel-data items (buffer sizes in bytes in the comments).
enum CanChannelDataItem : int {
    kCardType = 4,          // 4: card type, chooses the row icon
    kCardNumber = 5,        // 4: card number, passed on to the flash programmers
    kChannelOnCard = 6,     // 4: channel number on its card
    kSerialNumber = 7,      // 4: serial number, signed
    kFirmwareRevision = 9,  // 8: four 16-bit words, least significant first
    kEan = 11,              // 8: low 32-bit half, then high half
    kDescription = 26,      // 65: zero-terminated text
    kDriverName = 27,       // 65: zero-terminated text
};

class CanLibrary {
public:
    virtual ~CanLibrary() = default;
    virtual int canInitializeLibrary() = 0;
    virtual int canUnloadLibrary() = 0;
    virtual int canGetNumberOfChannels(int* count) = 0;
    // 0 on success with `buffer` filled.
    virtual int canGetChannelData(int channel, int item, void* buffer, std::size_t size) = 0;
    virtual int canOpenChannel(int channel, int flags) = 0;
    // Action 0 then action 1 (each with a 300 ms time-out) blink the LEDs once.
    virtual int wdFlashLeds(int handle, int action, int timeout_ms) = 0;
    virtual int canClose(int handle) = 0;
};

}  // namespace pelkoflash_gui
