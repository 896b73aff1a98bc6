/*
 * Carries one image into a device: run_programming loads the image, warns on an EAN mismatch,
 * sends the start request, downloads by the procedure the device names in its reply, then commits.
 * Version 0 sends each 24-byte chunk with its address; version 1 sends the image in blocks of the
 * size the device asked for, each cut into 24-byte chunks with the last one flagged. Progress,
 * errors and the outcome all go to the programmer's sink, and the values read and written live in
 * the shared module state.
 */
#include "programming_run.h"

#include <algorithm>
#include <climits>

#include "image_file.h"
#include "progress_bar.h"

namespace pelko_flash {
namespace {

// Largest payload of one download request, in bytes.
constexpr std::uint32_t kChunkSize = 24;
// Version 0 prints one "#" every 42 chunks, that is every 1008 bytes.
constexpr std::uint32_t kChunksPerMark = 42;

// Status values of a version 1 chunk reply; only kStatusOk lets the download go on.
enum : std::uint32_t { kStatusOk = 0, kStatusBusy = 1, kStatusResend = 2, kStatusAborted = 3 };

bool start(Programmer& programmer, Device& device, std::uint32_t& procedure,
           std::uint32_t& block_size) {
    ModuleState& state = programmer.state();
    // The request carries 8, 8 and 16 bits of the version check; a larger value would reach the
    // device as another version.
    if (state.check_major > 0xff || state.check_minor > 0xff || state.check_build > 0xffff) {
        programmer.sink().emit(
            "Error: The version check %u.%u.%u from the index file does not fit the start "
            "request (at most 255.255.65535).\n",
            state.check_major, state.check_minor, state.check_build);
        return false;
    }
    // The device is told "dry run" exactly when the banner said so, whatever the count of -n.
    StartRequest request{state.check_major,  state.check_minor,  state.check_build,
                         state.image_ean_lo, state.image_ean_hi, state.dry_run != 0 ? 1u : 0u};
    TrpResult result = start_flash_programming(programmer, device, request);
    const std::uint32_t status = result.status();
    // On success the reply names the procedure in byte 21 and the block size, low byte first, in
    // bytes 22 and 23: 0x00 then 0x02 give 512.
    if (result.ok && status == 0) {
        procedure = result.block[21];
        block_size = static_cast<std::uint32_t>(result.block[22] | result.block[23] << 8);
        return true;
    }
    MessageSink& sink = programmer.sink();
    sink.emit("\nUnable to start flash programming (r=%d, status=%d)\n", result.r(),
              static_cast<int>(status));
    // Statuses 4 and 7 get their own explanations; any other refusal gets the general hint about
    // other applications using the device.
    if (status == 4) {
        sink.emit("This is probably because this programming tool is outdated.");
    } else if (status == 7) {
        sink.emit(
            "The target device did not accept the version of the firmware you\n"
            "are trying to download, probably because it is too old.\n");
    } else {
        sink.emit(
            "This often happens because another application that uses the device\n"
            "in question is running. For example, a CAN analyzer tool or\n"
            "Wendrix Logvane setup program.\n");
    }
    return false;
}

bool download_version0(Programmer& programmer, Device& device) {
    ModuleState& state = programmer.state();
    const std::uint8_t* image = state.image_data.data();
    std::uint32_t chunk_number = 0;
    // A 2500-byte image goes as 104 chunks of 24 bytes and a last chunk of 4, with a "#" before
    // chunks 0, 42 and 84.
    for (std::uint32_t address = 0; address < state.image_size;
         address += kChunkSize, ++chunk_number) {
        const std::uint32_t length = std::min(kChunkSize, state.image_size - address);
        if (chunk_number % kChunksPerMark == 0)
            programmer.sink().emit("#");
        TrpResult result =
            download_addressed(programmer, device, address, {image + address, length});
        // A transport failure or any nonzero status ends the download at once, naming the chunk's
        // address and length.
        if (!result.ok || result.status() != 0) {
            programmer.sink().emit(
                "Error: Download failed (addr=0x%08x, len=0x%x, r=%d, status=%d)\n", address,
                length, result.r(), static_cast<int>(result.status()));
            return false;
        }
    }
    return true;
}

bool download_version1(Programmer& programmer, Device& device, std::uint32_t block_size) {
    ModuleState& state = programmer.state();
    MessageSink& sink = programmer.sink();
    if (block_size == 0) {
        // Blocks of no bytes would never advance through the image.
        sink.emit("ERROR: Device asked for flash procedure version 1 with a block size of 0.\n");
        return false;
    }
    const std::uint8_t* image = state.image_data.data();
    // With block size 100 and a 250-byte image, blocks of 100, 100 and 50 bytes are sent; the
    // 50-byte block goes as chunks of 24, 24 and 2, the 2-byte chunk flagged last.
    for (std::uint32_t block_start = 0; block_start < state.image_size;) {
        const std::uint32_t block_length = std::min(block_size, state.image_size - block_start);
        for (std::uint32_t sent = 0; sent < block_length;) {
            const std::uint32_t length = std::min(kChunkSize, block_length - sent);
            const bool last = sent + length == block_length;
            TrpResult result = download_chunk(device, {image + block_start + sent, length}, last);
            // A chunk counts as failed unless the reply came through with status kStatusOk; busy
            // and resend end the download too.
            bool failed = true;
            if (!result.ok) {
                sink.emit("Error: DeviceIoControl failed with code: %d\n", result.error);
            } else {
                const std::uint32_t status = result.status();
                // Byte 12 of the reply holds the device's error number, shown for an aborted
                // transfer and in verbose output.
                const int error_byte = result.block[12];
                if (state.verbose && status != kStatusOk) {
                    sink.emit("\n\nFAILED when num_byte_sent:%d, status:%d, error:%d \n",
                              static_cast<int>(sent), static_cast<int>(status), error_byte);
                }
                switch (status) {
                    case kStatusOk:
                        failed = false;
                        break;
                    case kStatusBusy:
                        sink.emit(
                            "ERROR: Got unexpected status 'TRPDATA_STATUS_BUSY' from device.\n");
                        break;
                    case kStatusResend:
                        sink.emit(
                            "ERROR: Got unexpected status 'TRPDATA_STATUS_RESEND' from device.\n");
                        break;
                    case kStatusAborted:
                        sink.emit("ERROR: Device aborted transfer (error=%d)\n", error_byte);
                        break;
                    default:
                        sink.emit("ERROR: Got unknown status (%d) from device.\n",
                                  static_cast<int>(status));
                        break;
                }
            }
            if (failed) {
                if (state.verbose)
                    sink.emit("FAILED at address %d\n", static_cast<int>(block_start));
                return false;
            }
            sent += length;
        }
        // Progress is reported per block: debug output lists each block, otherwise verbose mode
        // redraws the bar, whose last cell count is kept in the state between calls.
        block_start += block_length;
        if (state.debug) {
            sink.emit("addr:%d, image_size:%d, sent:%d\n", static_cast<int>(block_start),
                      static_cast<int>(state.image_size), static_cast<int>(block_length));
        } else if (state.verbose) {
            draw_progress_bar(sink, state.last_bar_cells, block_start, state.image_size);
        }
    }
    return true;
}

}  // namespace

bool run_programming(Programmer& programmer, Device& device, const std::string& image_path) {
    ModuleState& state = programmer.state();
    MessageSink& sink = programmer.sink();
    platform::clock::Clock& clock = *programmer.platform().clock;

    // A failed load ends the run; the download below reads image_data and image_size from the
    // state.
    if (!load_image(state, sink, image_path))
        return false;

    // A zero or differing image EAN only prints both values; the run still goes on to the start
    // request.
    if (state.image_ean_lo == 0 || state.image_ean_lo != state.device_ean_lo ||
        state.image_ean_hi == 0 || state.image_ean_hi != state.device_ean_hi) {
        sink.emit("Hardware says EAN      %08x%08x\nwhereas the image says %08x%08x\n",
                  state.device_ean_hi, state.device_ean_lo, state.image_ean_hi, state.image_ean_lo);
    }

    std::uint32_t procedure = 0;
    std::uint32_t block_size = 0;
    if (!start(programmer, device, procedure, block_size))
        return false;

    sink.emit("Downloading image...\n");
    const std::uint32_t started = clock.milliseconds();
    // Procedure numbers other than 0 and 1 fall back to version 0 with a warning.
    if (procedure != 0 && procedure != 1) {
        sink.emit("WARNING: Unknown flash procedure version %d.\n", static_cast<int>(procedure));
        sink.emit("Falling back to version 0.\n");
        procedure = 0;
    }
    const bool downloaded = procedure == 1 ? download_version1(programmer, device, block_size)
                                           : download_version0(programmer, device);
    if (!downloaded)
        return false;

    // The elapsed time is unsigned, so a wrapped millisecond counter still subtracts correctly,
    // and it is at least 1 ms so the division never divides by zero; 48000 bytes in 2000 ms report
    // 24000 bytes/s, capped at INT_MAX for the %d.
    const std::uint32_t elapsed = std::max<std::uint32_t>(clock.milliseconds() - started, 1);
    const std::uint64_t rate = std::uint64_t{state.image_size} * 1000 / elapsed;
    sink.emit("\nDownload complete (%d bytes/s, total %d bytes).\n",
              static_cast<int>(std::min<std::uint64_t>(rate, INT_MAX)),
              static_cast<int>(state.image_size));
    sink.emit("Committing...\n");

    // The commit must report status 0; after it the closing message says the device is rebooting,
    // worded by dry_run.
    TrpResult commit = commit_programming(programmer, device);
    if (!commit.ok || commit.status() != 0) {
        sink.emit("Unable to commit (r=%d, status=%d)\n", commit.r(),
                  static_cast<int>(commit.status()));
        return false;
    }
    if (state.dry_run)
        sink.emit("This has been a DRY RUN. Device is now rebooting.\n\n");
    else
        sink.emit("The firmware was updated successfully. Device is now rebooting.\n\n");
    return true;
}

}  // namespace pelko_flash
