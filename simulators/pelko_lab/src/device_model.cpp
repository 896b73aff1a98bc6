/*
 * Simulates one pelko device answering device-control requests. handle checks each request's
 * buffer size and configured faults, fills the buffer, and passes programming requests to trpdata.
 * trpdata reads a command word at offset 4 and writes a status word at offset 0, driving a
 * sequence of start, downloads, then commit or finish, with progress kept in report_.phase. start
 * resets the image and counters. Downloads append to report_.image, as addressed pieces under any
 * procedure but 1 or as chunked blocks under procedure 1. commit checks the image's length, two
 * CRC-32s and EAN before installing its version, unless the start asked for a dry run.
 */
#include "device_model.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "pelko_driver/requests.h"
#include "pelko_driver/socket_wire.h"

namespace pelko_lab {
namespace {

namespace rq = platform::pelko_driver::requests;
using platform::pelko_driver::socket_wire::get_u32;
using platform::pelko_driver::socket_wire::put_u32;

// The device's own CRC-32 (reflected 0xEDB88320), used to check a received image.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    // The table is built once, on first use. Entry i is the CRC of the single byte i under the
    // reflected polynomial 0xEDB88320.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Starting from all ones and inverting at the end gives the standard CRC-32, so "123456789"
    // yields 0xCBF43926.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// 0x12 -> 12: each nibble read as one decimal digit.
std::uint32_t DecimalOfNibbles(std::uint32_t packed) {
    std::uint32_t value = 0;
    // Reads the eight nibbles from the top, so 0x0123 becomes 0 x10 + … and ends as 123.
    for (int shift = 28; shift >= 0; shift -= 4)
        value = value * 10 + ((packed >> shift) & 0xFu);
    return value;
}

}  // namespace

DeviceModel::DeviceModel(DeviceConfig config) : config_(std::move(config)) {
    report_.firmware = config_.firmware;
}

Answer DeviceModel::handle(std::uint32_t code, std::span<std::uint8_t> buffer,
                           bool programming_open) {
    Answer answer;
    answer.bytes_returned = static_cast<std::uint32_t>(buffer.size());
    auto fail = [&](int error) {
        answer.ok = false;
        answer.error = error;
        answer.bytes_returned = 0;
        return answer;
    };
    const Faults& faults = config_.faults;
    switch (code) {
        case rq::kGetCardInfo:
            // The size is checked before the fault flag, so a wrongly sized request gets EINVAL
            // even when a fault is configured.
            if (buffer.size() != rq::kGetCardInfoSize)
                return fail(EINVAL);
            if (faults.card_info_fails)
                return fail(EIO);
            // Zero-filling first means bytes outside the four written fields never echo the
            // caller's input.
            std::fill(buffer.begin(), buffer.end(), 0);
            put_u32(&buffer[rq::kCardInfoFirmwareMajor], report_.firmware.major);
            put_u32(&buffer[rq::kCardInfoFirmwareMinor], report_.firmware.minor);
            put_u32(&buffer[rq::kCardInfoFirmwareBuild], report_.firmware.build);
            put_u32(&buffer[rq::kCardInfoSerialNumber], config_.serial);
            return answer;
        case rq::kGetCardInfo2:
            if (buffer.size() != rq::kGetCardInfo2Size)
                return fail(EINVAL);
            if (faults.card_info2_fails)
                return fail(EIO);
            std::fill(buffer.begin(), buffer.end(), 0);
            put_u32(&buffer[0], config_.ean_lo);
            put_u32(&buffer[4], config_.ean_hi);
            return answer;
        case rq::kGetDeviceEan:
            if (buffer.size() != rq::kGetDeviceEanSize)
                return fail(EINVAL);
            if (faults.device_ean_fails)
                return fail(EIO);
            // This buffer is not zero-filled, so its other bytes go back as the caller sent them.
            // The EAN words follow only when the configured status is 0.
            put_u32(&buffer[8], faults.device_ean_status);
            if (faults.device_ean_status == 0) {
                put_u32(&buffer[16], config_.ean_lo);
                put_u32(&buffer[20], config_.ean_hi);
            }
            return answer;
        case rq::kProbeRemoteDevice:
            if (buffer.size() != rq::kProbeRemoteDeviceSize)
                return fail(EINVAL);
            if (faults.probe_fails)
                return fail(ETIMEDOUT);
            return answer;
        case rq::kTrpData:
            if (buffer.size() != rq::kTrpDataSize)
                return fail(EINVAL);
            return trpdata(buffer, programming_open);
        case rq::kLabDescribe:
            if (buffer.size() != rq::kLabDescribeSize)
                return fail(EINVAL);
            std::fill(buffer.begin(), buffer.end(), 0);
            put_u32(&buffer[rq::kLabDescribeCardType], config_.card_type);
            put_u32(&buffer[rq::kLabDescribeChannelCount], config_.channels);
            // Copying at most capacity minus one bytes after the fill leaves at least one zero
            // byte to end the text.
            std::memcpy(&buffer[rq::kLabDescribeDescription], config_.description.data(),
                        std::min(config_.description.size(), rq::kLabDescriptionCapacity - 1));
            return answer;
        case rq::kLabFlashLeds:
            if (buffer.size() != rq::kLabFlashLedsSize)
                return fail(EINVAL);
            // A zero word turns the LED on. A non-zero word turns it off and counts a blink only
            // if it was on, so an off without a preceding on is not counted.
            if (get_u32(&buffer[0]) == 0) {
                led_on_ = true;
            } else if (led_on_) {
                led_on_ = false;
                ++report_.blinks;
            }
            return answer;
        default:
            return fail(EINVAL);
    }
}

Answer DeviceModel::trpdata(std::span<std::uint8_t> block, bool programming_open) {
    Answer answer;
    answer.bytes_returned = static_cast<std::uint32_t>(block.size());
    if (!programming_open) {  // programming requests need the programming device file
        answer.ok = false;
        answer.error = EACCES;
        answer.bytes_returned = 0;
        return answer;
    }
    const Faults& faults = config_.faults;
    std::uint32_t command = get_u32(&block[4]);
    std::uint32_t status = 0;
    switch (command) {
        case rq::kStartFlashProgramming:
            if (faults.start_call_fails) {
                answer.ok = false;
                answer.error = EIO;
                answer.bytes_returned = 0;
                return answer;
            }
            status = start(block);
            break;
        case rq::kDownloadAddressed:
        case rq::kDownloadBlockChunk: {
            // Every download request counts, including faulted or refused ones. start resets the
            // count, so fault indices are measured from the last start.
            std::uint32_t index = downloads_++;
            // Vanishing returns before any status word is written.
            if (faults.vanish_at_chunk && *faults.vanish_at_chunk == index) {
                report_.vanished = true;
                answer.vanish = true;
                return answer;
            }
            // The configured fault is checked before the phase, so it fires even with no start.
            // Its error byte goes to offset 12 under either procedure.
            if (faults.chunk_status && faults.chunk_status->chunk == index) {
                status = faults.chunk_status->status;
                block[12] = faults.chunk_status->error;
                break;
            }
            if (report_.phase != Phase::programming) {
                status = kStatusNotStarted;
                break;
            }
            status = command == rq::kDownloadAddressed ? download_addressed(block)
                                                       : download_chunk(block);
            break;
        }
        case rq::kCommitProgramming:
            if (faults.commit_call_fails) {
                answer.ok = false;
                answer.error = EIO;
                answer.bytes_returned = 0;
                return answer;
            }
            status = commit();
            break;
        case rq::kFinishProgramming:
            // A finish is counted in any phase but only moves programming to idle, so a committed
            // device stays committed.
            ++report_.finishes;
            if (report_.phase == Phase::programming)
                report_.phase = Phase::idle;
            break;
        default:
            answer.ok = false;
            answer.error = EINVAL;
            answer.bytes_returned = 0;
            return answer;
    }
    // Every path that breaks out of the switch reaches here, so finishes always answer status 0.
    put_u32(&block[0], status);
    return answer;
}

std::uint32_t DeviceModel::start(std::span<std::uint8_t> block) {
    ++report_.starts;
    // The check version sits in bytes 8 and 9, with a little-endian build in bytes 10 to 11; bytes
    // 0x34 0x12 give build 0x1234.
    report_.check_major = block[8];
    report_.check_minor = block[9];
    report_.check_build = static_cast<std::uint32_t>(block[10] | block[11] << 8);
    report_.dry_run = block[20] != 0;
    std::uint32_t image_ean_lo = get_u32(&block[12]);
    std::uint32_t image_ean_hi = get_u32(&block[16]);
    // The image, the download count and the block position are reset before the status checks, so
    // even a refused start discards what was received.
    report_.image.clear();
    downloads_ = 0;
    block_bytes_ = 0;
    // A configured start status is answered without checking the EAN and without changing the
    // phase.
    if (config_.start_status != 0)
        return config_.start_status;
    if (image_ean_lo != config_.ean_lo || image_ean_hi != config_.ean_hi)
        return kStatusEanMismatch;
    report_.phase = Phase::programming;
    procedure_ = config_.flash_procedure;
    // The reply carries the procedure in byte 21 and the block size, little-endian, in bytes 22
    // and 23; 1024 is sent as 0x00 0x04.
    block[21] = static_cast<std::uint8_t>(config_.flash_procedure);
    block[22] = static_cast<std::uint8_t>(config_.block_size);
    block[23] = static_cast<std::uint8_t>(config_.block_size >> 8);
    return 0;
}

std::uint64_t DeviceModel::expected_size() const {
    // Until 12 bytes have arrived, the length word at offset 8 is incomplete. Returning 0 tells
    // callers to skip their end-of-image check.
    if (report_.image.size() < 12)
        return 0;
    // The length word counts only the payload; the 60 extra bytes are the 56 before it and 4 after
    // it. A length of 1000 gives 1060.
    return std::uint64_t{get_u32(&report_.image[8])} + 60;
}

std::uint32_t DeviceModel::download_addressed(std::span<std::uint8_t> block) {
    std::uint32_t address = get_u32(&block[8]);
    std::uint32_t length = get_u32(&block[12]);
    // Addressed downloads are refused under procedure 1 and must continue exactly at the current
    // image end, so a gap or resent data gives out-of-sequence.
    if (procedure_ == 1 || length < 1 || length > 24 || address != report_.image.size())
        return kStatusOutOfSequence;
    std::uint64_t expected = expected_size();
    if (expected != 0 && report_.image.size() + length > expected)
        return kStatusOutOfSequence;
    report_.image.insert(report_.image.end(), block.begin() + 16, block.begin() + 16 + length);
    return 0;
}

std::uint32_t DeviceModel::download_chunk(std::span<std::uint8_t> block) {
    // The length is byte 8, the flags byte 9, and the payload starts at byte 12. An abort
    // overwrites byte 12 with its error code.
    std::uint32_t length = block[8];
    std::uint8_t flags = block[9];
    auto abort = [&](std::uint8_t error) {
        block[12] = error;
        return kStatusAborted;
    };
    if (procedure_ != 1 || length < 1 || length > 24)
        return abort(kErrorBadLength);
    std::uint64_t expected = expected_size();
    std::uint64_t total = report_.image.size() + length;
    // With block_size 0 every chunk overruns, because any length of at least 1 exceeds it.
    if (block_bytes_ + length > config_.block_size || (expected != 0 && total > expected))
        return abort(kErrorOverrun);
    // A chunk ends its block when it fills the block exactly or completes the image, and only then
    // must its flags be 8; every other chunk must have flags 0. With block size 1024, 42 chunks of
    // 24 bytes reach 1008, and a 16-byte chunk flagged 8 closes the block.
    bool block_full = block_bytes_ + length == config_.block_size;
    bool image_done = expected != 0 && total == expected;
    bool last_of_block = block_full || image_done;
    if ((flags == 8) != last_of_block || (flags != 0 && flags != 8))
        return abort(kErrorBadFlag);
    report_.image.insert(report_.image.end(), block.begin() + 12, block.begin() + 12 + length);
    block_bytes_ = last_of_block ? 0 : block_bytes_ + length;
    return 0;
}

bool DeviceModel::image_checks_out() const {
    const std::vector<std::uint8_t>& image = report_.image;
    if (image.size() < 60 || image.size() != expected_size())
        return false;
    // The CRC stored at offset 52 covers bytes 0 to 51, and the CRC stored at offset 48 covers the
    // `length` payload bytes from offset 56.
    if (crc32(image.data(), 52) != get_u32(&image[52]))
        return false;
    std::uint32_t length = get_u32(&image[8]);
    if (crc32(image.data() + 56, length) != get_u32(&image[48]))
        return false;
    // The image holds the EAN high word before the low one, the reverse of the order in the start
    // request.
    return get_u32(&image[16]) == config_.ean_hi && get_u32(&image[20]) == config_.ean_lo;
}

std::uint32_t DeviceModel::commit() {
    // A second commit gets not-started, because the first commit left the phase at committed.
    if (report_.phase != Phase::programming)
        return kStatusNotStarted;
    if (config_.commit_status != 0)
        return config_.commit_status;
    if (!image_checks_out())
        return kStatusImageInvalid;
    ++report_.commits;
    report_.phase = Phase::committed;
    // A dry run still counts as a commit and sets the phase, but the running firmware is kept.
    if (!report_.dry_run) {
        // The version word holds decimal digits one per nibble, as a card's firmware packs
        // its version; the card reports the decimal numbers.
        const std::uint32_t version = get_u32(&report_.image[24]);
        // The top byte gives major, the next byte minor and the low 16 bits build, so 0x01021234
        // gives 1.2.1234.
        report_.firmware = {DecimalOfNibbles(version >> 24),
                            DecimalOfNibbles((version >> 16) & 0xFF),
                            DecimalOfNibbles(version & 0xFFFF)};
    }
    return 0;
}

}  // namespace pelko_lab
