#pragma once

#include <cstddef>
#include <cstdint>

// Device-control request codes and buffer sizes of the pelko kernel driver. All words in the
// buffers are little-endian.
namespace platform::pelko_driver::requests {

inline constexpr std::uint32_t kGetCardInfo = 0x8000209c;
inline constexpr std::size_t kGetCardInfoSize = 376;
inline constexpr std::size_t kCardInfoFirmwareMajor = 84;
inline constexpr std::size_t kCardInfoFirmwareMinor = 88;
inline constexpr std::size_t kCardInfoFirmwareBuild = 92;
inline constexpr std::size_t kCardInfoSerialNumber = 116;

inline constexpr std::uint32_t kGetCardInfo2 = 0x80002810;
inline constexpr std::size_t kGetCardInfo2Size = 128;

inline constexpr std::uint32_t kGetDeviceEan = 0x800028cc;
inline constexpr std::size_t kGetDeviceEanSize = 144;

inline constexpr std::uint32_t kProbeRemoteDevice = 0x800028a8;
inline constexpr std::size_t kProbeRemoteDeviceSize = 128;

inline constexpr std::uint32_t kTrpData = 0x80022404;
inline constexpr std::size_t kTrpDataSize = 40;

// TRPDATA commands (word at offset 4 of the block).
inline constexpr std::uint32_t kCommitProgramming = 1;
inline constexpr std::uint32_t kDownloadAddressed = 2;
inline constexpr std::uint32_t kFinishProgramming = 3;
inline constexpr std::uint32_t kStartFlashProgramming = 4;
inline constexpr std::uint32_t kDownloadBlockChunk = 6;

// Requests answered only by simulated devices (the device lab), for the CAN library stand-in.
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
