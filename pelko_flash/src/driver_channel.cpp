/*
 * Builds the driver requests that read a card's identity and drive flash programming. Each
 * programming step fills a zeroed 40-byte TRPDATA block with a command code at bytes 4 to 7 and
 * its own fields after it, then sends it in one control call. The step returns a TrpResult holding
 * the call's success, byte count and error, and the block as it stood after the call. open_device
 * supplies the Device the other functions use. The programmer supplies the message sink and the
 * debug flag, which decides whether most steps print a result line.
 */
#include "driver_channel.h"

#include <cerrno>
#include <cstring>

#include "little_endian.h"
#include "pelko_driver/device_namespace.h"
#include "pelko_driver/requests.h"
#include "time_sync_service.h"

namespace pelko_flash {

namespace rq = platform::pelko_driver::requests;

namespace {

// The pause follows every failed try, including the last, so three failed attempts wait 1.5 s in
// all.
constexpr std::uint32_t kOpenRetryPauseMs = 500;

// Takes the buffer length from the array type, so each request passes exactly its fixed-size
// buffer.
template <std::size_t N>
bool control(Device& device, std::uint32_t code, std::array<std::uint8_t, N>& buffer,
             std::uint32_t& bytes_returned, int& error) {
    return device.control(code, buffer, bytes_returned, error);
}

// Copies the block into the result after the call, so status() reads whatever the call left in its
// first four bytes.
TrpResult send_trpdata(Device& device, std::array<std::uint8_t, 40>& block) {
    TrpResult result;
    result.ok = device.control(rq::kTrpData, block, result.bytes_returned, result.error);
    result.block = block;
    return result;
}

// The command code is stored little-endian at bytes 4 to 7; bytes 0 to 3, which status() reads,
// start at zero.
std::array<std::uint8_t, 40> command_block(std::uint32_t command) {
    std::array<std::uint8_t, 40> block{};
    store_u32(&block[4], command);
    return block;
}

// Sends a command without data fields, with its debug line and its failure line.
TrpResult simple_command(Programmer& programmer, Device& device, std::uint32_t command,
                         const char* debug_format, const char* failure_format) {
    auto block = command_block(command);
    TrpResult result = send_trpdata(device, block);
    if (programmer.state().debug)
        programmer.sink().emit(debug_format, result.ok ? 1 : 0,
                               static_cast<int>(result.bytes_returned));
    if (!result.ok)
        programmer.sink().emit(failure_format, result.error);
    return result;
}

}  // namespace

// The status word is the block's first four bytes, read little-endian.
std::uint32_t TrpResult::status() const {
    return load_u32(block.data());
}

std::unique_ptr<Device> open_device(Programmer& programmer, std::string_view driver, int card,
                                    bool programming, int attempts, int& error) {
    // The time-sync service is stopped only for programming; a failure to stop it is reported but
    // does not prevent the open.
    if (programming) {
        if (std::uint32_t r = stop_time_sync_service(programmer, kTimeSyncService); r != 0) {
            programmer.sink().emit("Failed to stop wdtimesync (%lu).\n",
                                   static_cast<unsigned long>(r));
        }
    }
    const DriverRow* row = programmer.family().find(driver);
    if (row == nullptr) {
        error = ENODEV;
        return nullptr;
    }
    if (card < 0 || card >= kCardsPerRow) {
        error = EINVAL;
        return nullptr;
    }
    // Programming uses the row's programming suffix and information uses "info", so the two modes
    // open different device paths.
    std::string path = platform::pelko_driver::device_path(
        driver, card, programming ? row->programming_suffix : "info");
    // Preset so that attempts of 0 or less return null with EINVAL; otherwise error holds what the
    // last failed open reported.
    error = EINVAL;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (auto device = platform::pelko_driver::open_device(path, error))
            return device;
        programmer.platform().clock->sleep(kOpenRetryPauseMs);
    }
    return nullptr;
}

int read_card_ean(Programmer& programmer, Device& device, bool remote, std::uint32_t& ean_lo,
                  std::uint32_t& ean_hi) {
    MessageSink& sink = programmer.sink();
    const bool debug = programmer.state().debug != 0;
    std::uint32_t bytes = 0;
    int error = 0;

    // The serial number and firmware fields printed at the end come from this request, so a
    // failure here returns -1 before the summary is printed.
    std::array<std::uint8_t, rq::kGetCardInfoSize> info{};
    bool ok = control(device, rq::kGetCardInfo, info, bytes, error);
    if (debug)
        sink.emit("get_card_info() -> %d, %d\n", ok ? 1 : 0, static_cast<int>(bytes));
    if (!ok)
        return -1;

    std::array<std::uint8_t, rq::kGetCardInfo2Size> info2{};
    ok = control(device, rq::kGetCardInfo2, info2, bytes, error);
    if (debug)
        sink.emit("get_card_info2() -> %d, %d\n", ok ? 1 : 0, static_cast<int>(bytes));
    if (!ok)
        return -1;
    // The EAN from the second information request is the fallback, kept unless the device EAN
    // request below succeeds.
    std::uint32_t lo = load_u32(&info2[0]);
    std::uint32_t hi = load_u32(&info2[4]);

    std::array<std::uint8_t, rq::kGetDeviceEanSize> ean{};
    store_u32(&ean[0], 1);
    store_u32(&ean[4], 129);
    store_u32(&ean[12], 8);
    // The device EAN replaces the fallback only when the call succeeds and the word at offset 8 is
    // zero. Otherwise a remote device must answer the probe or the read fails with -2. A local
    // device, or a remote one whose probe succeeds, keeps the fallback EAN.
    if (control(device, rq::kGetDeviceEan, ean, bytes, error) && load_u32(&ean[8]) == 0) {
        lo = load_u32(&ean[16]);
        hi = load_u32(&ean[20]);
    } else if (remote) {
        std::array<std::uint8_t, rq::kProbeRemoteDeviceSize> probe{};
        store_u32(&probe[0], 1);
        store_u32(&probe[8], 32);
        if (!control(device, rq::kProbeRemoteDevice, probe, bytes, error))
            return -2;
    }

    const std::uint32_t major = load_u32(&info[rq::kCardInfoFirmwareMajor]);
    const std::uint32_t minor = load_u32(&info[rq::kCardInfoFirmwareMinor]);
    const std::uint32_t build = load_u32(&info[rq::kCardInfoFirmwareBuild]);
    const std::uint32_t serial = load_u32(&info[rq::kCardInfoSerialNumber]);
    // Packed as binary-coded decimal digits: major, two minor digits, three build digits.
    const std::uint32_t word = (major << 20) + ((minor + 6 * (minor / 10)) << 12) +
                               ((build / 100) << 8) + (((build % 100) / 10) << 4) + build % 10;
    // Example: major 1, minor 23, build 456 give minor digits 23 + 6*2 = 35 = 0x23 and word
    // 0x123456, printed as 1.23.456. A major above 15 loses its high bits to the % 16.
    sink.emit("Serial Number:            %07d\nCurrent Firmware Version: %d.%02lx.%03lx\n",
              static_cast<int>(serial), static_cast<int>((word >> 20) % 16),
              static_cast<unsigned long>((word >> 12) % 256),
              static_cast<unsigned long>(word % 4096));
    sink.emit("EAN %08x%08x\n", hi, lo);
    // The outputs are written only on success; after -1 or -2 they keep the caller's values.
    ean_lo = lo;
    ean_hi = hi;
    return 0;
}

TrpResult start_flash_programming(Programmer& programmer, Device& device,
                                  const StartRequest& request) {
    auto block = command_block(rq::kStartFlashProgramming);
    // Major and minor go in as single bytes, so values above 255 keep only their low byte; build
    // is stored as 16 bits and the EAN halves as 32 bits.
    block[8] = static_cast<std::uint8_t>(request.check_major);
    block[9] = static_cast<std::uint8_t>(request.check_minor);
    store_u16(&block[10], static_cast<std::uint16_t>(request.check_build));
    store_u32(&block[12], request.image_ean_lo);
    store_u32(&block[16], request.image_ean_hi);
    block[20] = static_cast<std::uint8_t>(request.dry_run);
    TrpResult result = send_trpdata(device, block);
    if (programmer.state().debug) {
        programmer.sink().emit("start flash prog() -> ok:%d, size:%d\n", result.ok ? 1 : 0,
                               static_cast<int>(result.bytes_returned));
    }
    if (!result.ok)
        programmer.sink().emit("ERROR: driver_start_flash_programming(): LastError: %d\n",
                               result.error);
    return result;
}

TrpResult download_addressed(Programmer& programmer, Device& device, std::uint32_t address,
                             std::span<const std::uint8_t> chunk) {
    auto block = command_block(rq::kDownloadAddressed);
    // The chunk must fit the 24 bytes between offset 16 and the block's end; its length is stored
    // at offset 12.
    store_u32(&block[8], address);
    store_u32(&block[12], static_cast<std::uint32_t>(chunk.size()));
    std::memcpy(&block[16], chunk.data(), chunk.size());
    TrpResult result = send_trpdata(device, block);
    if (programmer.state().debug) {
        programmer.sink().emit("download() -> %d, %d\n", result.ok ? 1 : 0,
                               static_cast<int>(result.bytes_returned));
    }
    return result;
}

// The length goes in byte 8, byte 9 is 8 on a block's last chunk, and data starts at offset 12, so
// at most 28 bytes fit. No debug or failure line is printed here, so the caller must check the
// result.
TrpResult download_chunk(Device& device, std::span<const std::uint8_t> chunk, bool last_of_block) {
    auto block = command_block(rq::kDownloadBlockChunk);
    block[8] = static_cast<std::uint8_t>(chunk.size());
    block[9] = last_of_block ? 8 : 0;
    std::memcpy(&block[12], chunk.data(), chunk.size());
    return send_trpdata(device, block);
}

// Commit and finish differ only in command code and message text; both report through
// simple_command.
TrpResult commit_programming(Programmer& programmer, Device& device) {
    return simple_command(programmer, device, rq::kCommitProgramming,
                          "commit flash prog() -> ok:%d, size:%d\n",
                          "ERROR: driver_commit_programming(): LastError: %d\n");
}

TrpResult finish_programming(Programmer& programmer, Device& device) {
    return simple_command(programmer, device, rq::kFinishProgramming,
                          "finish flash prog() -> ok:%d, size:%d\n",
                          "ERROR: driver_finish_programming(): LastError: %d\n");
}

}  // namespace pelko_flash
