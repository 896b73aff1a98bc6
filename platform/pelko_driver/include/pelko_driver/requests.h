#pragma once

#include <cstddef>
#include <cstdint>

#include "pelko_driver/driver_abi.h"

// Device-control request codes and buffer sizes of the pelko kernel driver, as C++ constants over
// the driver interface (driver_abi.h, which documents every field). All words in the buffers are
// little-endian.
namespace platform::pelko_driver::requests {

inline constexpr std::uint32_t kGetCardInfo = PELKO_IOCTL_GET_CARD_INFO;
inline constexpr std::size_t kGetCardInfoSize = PELKO_GET_CARD_INFO_SIZE;
inline constexpr std::size_t kCardInfoFirmwareMajor = offsetof(pelko_card_info, firmware_major);
inline constexpr std::size_t kCardInfoFirmwareMinor = offsetof(pelko_card_info, firmware_minor);
inline constexpr std::size_t kCardInfoFirmwareBuild = offsetof(pelko_card_info, firmware_build);
inline constexpr std::size_t kCardInfoSerialNumber = offsetof(pelko_card_info, serial_number);

inline constexpr std::uint32_t kGetCardInfo2 = PELKO_IOCTL_GET_CARD_INFO2;
inline constexpr std::size_t kGetCardInfo2Size = PELKO_GET_CARD_INFO2_SIZE;

inline constexpr std::uint32_t kGetDeviceEan = PELKO_IOCTL_GET_DEVICE_EAN;
inline constexpr std::size_t kGetDeviceEanSize = PELKO_GET_DEVICE_EAN_SIZE;

inline constexpr std::uint32_t kProbeRemoteDevice = PELKO_IOCTL_PROBE_REMOTE;
inline constexpr std::size_t kProbeRemoteDeviceSize = PELKO_PROBE_REMOTE_SIZE;

inline constexpr std::uint32_t kTrpData = PELKO_IOCTL_TRPDATA;
inline constexpr std::size_t kTrpDataSize = PELKO_TRPDATA_SIZE;

// TRPDATA commands (word at offset 4 of the block).
inline constexpr std::uint32_t kCommitProgramming = PELKO_TRP_COMMIT;
inline constexpr std::uint32_t kDownloadAddressed = PELKO_TRP_DOWNLOAD_ADDRESSED;
inline constexpr std::uint32_t kFinishProgramming = PELKO_TRP_FINISH;
inline constexpr std::uint32_t kStartFlashProgramming = PELKO_TRP_START;
inline constexpr std::uint32_t kDownloadBlockChunk = PELKO_TRP_DOWNLOAD_CHUNK;

// The codes as written above, kept fixed whatever the header says: drivers in the field know them.
static_assert(kGetCardInfo == 0x8000209c && kGetCardInfoSize == 376);
static_assert(kGetCardInfo2 == 0x80002810 && kGetCardInfo2Size == 128);
static_assert(kGetDeviceEan == 0x800028cc && kGetDeviceEanSize == 144);
static_assert(kProbeRemoteDevice == 0x800028a8 && kProbeRemoteDeviceSize == 128);
static_assert(kTrpData == 0x80022404 && kTrpDataSize == 40);

// The size of a request's buffer, 0 for a code the driver does not know.
constexpr std::size_t buffer_size(std::uint32_t code) {
    switch (code) {
        case kGetCardInfo:
            return kGetCardInfoSize;
        case kGetCardInfo2:
            return kGetCardInfo2Size;
        case kGetDeviceEan:
            return kGetDeviceEanSize;
        case kProbeRemoteDevice:
            return kProbeRemoteDeviceSize;
        case kTrpData:
            return kTrpDataSize;
        default:
            return 0;
    }
}

// Requests answered only by simulated devices (the device lab), for the CAN library stand-in.
// A kernel driver answers them with ENOTTY.
//
// kLabDescribe, 80 bytes out: word 0 card type, word 4 channel count, bytes 8..72 the
// NUL-terminated description (at most 64 characters).
inline constexpr std::uint32_t kLabDescribe = 0x8000ff04;
inline constexpr std::size_t kLabDescribeSize = 80;
inline constexpr std::size_t kLabDescribeCardType = 0;
inline constexpr std::size_t kLabDescribeChannelCount = 4;
inline constexpr std::size_t kLabDescribeDescription = 8;
inline constexpr std::size_t kLabDescriptionCapacity = 65;
// kLabFlashLeds, 8 bytes in: word 0 the action (0 = LEDs on, 1 = LEDs off), word 4 a time-out in
// milliseconds. The lab counts an "on" followed by an "off" as one blink.
inline constexpr std::uint32_t kLabFlashLeds = 0x8000ff08;
inline constexpr std::size_t kLabFlashLedsSize = 8;

}  // namespace platform::pelko_driver::requests
