/*
 * Turns one request of a simulated QZ device, a command code and its payload, into the complete
 * reply bytes, reading and changing state_, the device's current settings. handle applies the
 * faults that reshape a whole reply and otherwise calls answer. answer rejects commands the
 * configured protocol version lacks, then builds a reply per command, usually with code command +
 * 1 and a status that status_for lets faults.service_status replace. A firmware update takes
 * start_firmware, then accept_chunk for each chunk in order, then finalize_firmware; the transfer
 * fields they share persist between requests on the same handler.
 */
#include "command_handler.h"

#include "protocol_base/command.h"
#include "wire.h"

#include <algorithm>
#include <string_view>

namespace qz_device_sim {

using namespace qz_protocol;

namespace {

constexpr std::uint16_t kErrorResponse = 0xBAAD;
constexpr std::uint16_t kSuccess = 0;
constexpr std::uint16_t kOperationFailed = 3;
constexpr std::uint16_t kInvalidArgument = 17;
constexpr std::uint16_t kInvalidInterface = 18;
constexpr std::uint16_t kInvalidCombination = 19;
constexpr std::uint16_t kExceedingStringLengthLimit = 14;
// A device keeps texts in 128-byte fields, the terminating NUL included.
constexpr std::size_t kMaxTextBytes = 127;
// "QZFW", up to 127 bytes of version text and its end mark.
constexpr std::size_t kImageHeadSize = 4 + 128;

// The lowest protocol version that knows a request; 0 for codes without a command.
std::uint16_t lowest_version(std::uint16_t request) {
    // With protocol_version 1, DEVICE_SET_NICKNAME needs 2 and gets the error response, while
    // DEVICE_GET_NAME needs 1 and is answered.
    switch (request) {
        case QZ_PROTOCOL_COMMAND_GET_VERSION_REQUEST:
            return 0;
        case QZ_PROTOCOL_COMMAND_DEVICE_SET_NICKNAME_REQUEST:
        case QZ_PROTOCOL_COMMAND_INTERFACE_SEND_TC10_COMMAND_REQUEST:
        case QZ_PROTOCOL_COMMAND_INTERFACE_GET_TC10_STATE_REQUEST:
        case QZ_PROTOCOL_COMMAND_DEVICE_GET_NICKNAME_REQUEST:
            return 2;
        default:
            return 1;
    }
}

std::vector<std::uint8_t> error_response() {
    // A reply written with the 0xBAAD code and no fields.
    return wire::Writer(kErrorResponse).bytes();
}

}  // namespace

// Returns the bytes after "QZFW" up to the first newline or NUL, at most 127: "QZFW2.1.0\n..."
// gives "2.1.0". Fewer than four bytes or another start give an empty string, which
// finalize_firmware takes as keeping the old version.
std::string image_version(std::span<const std::uint8_t> image) {
    constexpr std::string_view kMagic = "QZFW";
    if (image.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), image.begin()))
        return {};
    const auto rest = image.subspan(kMagic.size());
    const auto end = std::find_if(rest.begin(), rest.end(),
                                  [](std::uint8_t byte) { return byte == '\n' || byte == 0; });
    // Without an end mark the text runs to the end of the given bytes and is cut to 127, the
    // longest text a device field holds.
    const auto length = std::min<std::size_t>(static_cast<std::size_t>(end - rest.begin()), 127);
    return {rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length)};
}

// Every with_status reply passes through here, so an entry for a command replaces even its
// argument and interface errors.
std::uint16_t CommandHandler::status_for(std::uint16_t command, std::uint16_t normal) const {
    const auto found = state_.faults.service_status.find(command);
    return found == state_.faults.service_status.end() ? normal : found->second;
}

std::vector<std::uint8_t> CommandHandler::handle(std::uint16_t command,
                                                 std::span<const std::uint8_t> payload) {
    const Faults& faults = state_.faults;
    // These two faults skip answer, so the command leaves state_ unchanged; error_response_to wins
    // when both name the same command.
    if (faults.error_response_to == command)
        return error_response();
    if (faults.oversized_payload_to == command) {
        // A header announcing the largest payload, followed by that many bytes.
        wire::Writer writer(static_cast<std::uint16_t>(command + 1));
        // 0xFFFF zero bytes, the largest count a 16-bit payload length can announce.
        for (int i = 0; i < 0xFFFF; ++i)
            writer.u8(0);
        return writer.bytes();
    }
    auto reply = answer(command, payload);
    // answer has already run, so a set-command still changes state_ before its code is swapped;
    // the code is written low byte first into the first two bytes.
    if (faults.wrong_response_to == command && reply.size() >= 2) {
        // Claim to answer the name query instead (or the identify query, if it was the name).
        const std::uint16_t other = command == QZ_PROTOCOL_COMMAND_DEVICE_GET_NAME_REQUEST
                                        ? QZ_PROTOCOL_COMMAND_IDENTIFY_DEVICE_RESPONSE
                                        : QZ_PROTOCOL_COMMAND_DEVICE_GET_NAME_RESPONSE;
        reply[0] = static_cast<std::uint8_t>(other);
        reply[1] = static_cast<std::uint8_t>(other >> 8);
    }
    return reply;
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one short case per command
std::vector<std::uint8_t> CommandHandler::answer(std::uint16_t command,
                                                 std::span<const std::uint8_t> payload) {
    const std::uint16_t version = state_.protocol_version;
    // Protocol version 0 refuses everything except GET_VERSION, which every version answers.
    if (command != QZ_PROTOCOL_COMMAND_GET_VERSION_REQUEST &&
        (version == 0 || version < lowest_version(command))) {
        return error_response();
    }
    wire::Reader in(payload);
    // A response code is the request code plus one.
    wire::Writer out(static_cast<std::uint16_t>(command + 1));
    auto with_status = [&](std::uint16_t normal) -> std::vector<std::uint8_t> {
        return out.u16(status_for(command, normal)).bytes();
    };
    // The interface a request names, or null when the index is out of range.
    auto interface_at = [&](std::uint16_t index) -> InterfaceConfig* {
        return index < state_.interfaces.size() ? &state_.interfaces[index] : nullptr;
    };

    switch (command) {
        case QZ_PROTOCOL_COMMAND_GET_VERSION_REQUEST:
            return out.u16(version).bytes();
        case QZ_PROTOCOL_COMMAND_DEVICE_GET_NAME_REQUEST:
            return out.text(state_.name).bytes();
        case QZ_PROTOCOL_COMMAND_DEVICE_GET_NICKNAME_REQUEST:
            return out.text(state_.nickname).bytes();
        case QZ_PROTOCOL_COMMAND_DEVICE_SET_NICKNAME_REQUEST: {
            // Checks run in order: an unreadable payload gives kInvalidArgument, a text over 127
            // bytes kExceedingStringLengthLimit (128 already fails), then any service_status
            // fault; the nickname is stored only on success.
            std::string nickname = in.text();
            if (in.failed())
                return with_status(kInvalidArgument);
            if (nickname.size() > kMaxTextBytes)
                return with_status(kExceedingStringLengthLimit);
            const std::uint16_t status = status_for(command, kSuccess);
            if (status == kSuccess)
                state_.nickname = std::move(nickname);
            return with_status(status);
        }
        case QZ_PROTOCOL_COMMAND_IDENTIFY_DEVICE_REQUEST:
        case QZ_PROTOCOL_COMMAND_SET_LED_TEST_MODE_REQUEST:
        case QZ_PROTOCOL_COMMAND_CLEAR_LED_TEST_MODE_REQUEST:
        case QZ_PROTOCOL_COMMAND_REBOOT_DEVICE_REQUEST:
        case QZ_PROTOCOL_COMMAND_SET_USB_POWER_OUT_REQUEST:
        case QZ_PROTOCOL_COMMAND_SET_USB_POWER_IN_REQUEST:
        case QZ_PROTOCOL_COMMAND_FACTORY_RESET_REQUEST:
            // These commands change nothing and only report success.
            return with_status(kSuccess);
        case QZ_PROTOCOL_COMMAND_GET_FIRMWARE_EAN_REQUEST:
            return out.u64(state_.firmware_ean).bytes();
        case QZ_PROTOCOL_COMMAND_GET_FEATURE_EAN_REQUEST:
            return out.u64(state_.feature_ean).bytes();
        case QZ_PROTOCOL_COMMAND_GET_BRAND_EAN_REQUEST:
            return out.u64(state_.brand_ean).bytes();
        case QZ_PROTOCOL_COMMAND_GET_EAN_REQUEST:
            return out.u64(state_.ean).bytes();
        case QZ_PROTOCOL_COMMAND_GET_SERIAL_NUMBER_REQUEST:
            return out.u64(state_.serial_number).bytes();
        case QZ_PROTOCOL_COMMAND_GET_NUM_INTERFACES_REQUEST:
            return out.u16(static_cast<std::uint16_t>(state_.interfaces.size())).bytes();
        case QZ_PROTOCOL_COMMAND_GET_FIRMWARE_VERSION_REQUEST:
            return out.text(state_.firmware_version).bytes();
        case QZ_PROTOCOL_COMMAND_GET_BOOTLOADER_VERSION_REQUEST:
            return out.text(state_.bootloader_version).bytes();
        case QZ_PROTOCOL_COMMAND_GET_PCB_REVISION_REQUEST:
            return out.text(state_.pcb_revision).bytes();
        case QZ_PROTOCOL_COMMAND_GET_MANUFACTURING_DATE_REQUEST:
            return out.u64(state_.manufacturing_date).bytes();

        case QZ_PROTOCOL_COMMAND_INTERFACE_GET_NICKNAME_REQUEST: {
            // Get-commands with a missing or out-of-range interface index answer with the error
            // response, while set-commands answer with a status.
            const InterfaceConfig* interface = interface_at(in.u16());
            if (in.failed() || interface == nullptr)
                return error_response();
            return out.text(interface->nickname).bytes();
        }
        case QZ_PROTOCOL_COMMAND_INTERFACE_SET_NICKNAME_REQUEST: {
            InterfaceConfig* interface = interface_at(in.u16());
            // Both fields are read before failed() is checked, so a payload too short for the text
            // gives kInvalidArgument even when the index is also out of range.
            std::string nickname = in.text();
            if (in.failed())
                return with_status(kInvalidArgument);
            if (interface == nullptr)
                return with_status(kInvalidInterface);
            if (nickname.size() > kMaxTextBytes)
                return with_status(kExceedingStringLengthLimit);
            const std::uint16_t status = status_for(command, kSuccess);
            if (status == kSuccess)
                interface->nickname = std::move(nickname);
            return with_status(status);
        }
        case QZ_PROTOCOL_COMMAND_GET_INTERFACE_STATUS_REQUEST: {
            const InterfaceConfig* interface = interface_at(in.u16());
            if (in.failed() || interface == nullptr)
                return error_response();
            // Fields: type, a zero byte, mode word, link state.
            return out.u8(interface->type)
                .u8(0)
                .u16(interface->mode_word)
                .u8(interface->link_state)
                .bytes();
        }
        case QZ_PROTOCOL_COMMAND_IDENTIFY_INTERFACE_REQUEST: {
            const InterfaceConfig* interface = interface_at(in.u16());
            if (in.failed())
                return with_status(kInvalidArgument);
            return with_status(interface == nullptr ? kInvalidInterface : kSuccess);
        }
        case QZ_PROTOCOL_COMMAND_GET_SUPPORTED_ETH_INTERFACE_MODES_REQUEST:
        case QZ_PROTOCOL_COMMAND_GET_ETH_INTERFACE_MODE_REQUEST: {
            const InterfaceConfig* interface = interface_at(in.u16());
            // Error replies still carry a zero mode word, so every reply to these commands has the
            // same length.
            if (in.failed())
                return out.u16(kInvalidArgument).u16(0).bytes();
            if (interface == nullptr)
                return out.u16(kInvalidInterface).u16(0).bytes();
            const std::uint16_t word = command == QZ_PROTOCOL_COMMAND_GET_ETH_INTERFACE_MODE_REQUEST
                                           ? interface->mode_word
                                           : interface->supported_modes;
            return out.u16(status_for(command, kSuccess)).u16(word).bytes();
        }
        case QZ_PROTOCOL_COMMAND_SET_ETH_INTERFACE_MODE_REQUEST: {
            InterfaceConfig* interface = interface_at(in.u16());
            const std::uint16_t word = in.u16();
            if (in.failed())
                return with_status(kInvalidArgument);
            if (interface == nullptr)
                return with_status(kInvalidInterface);
            // A word with both 0x0040 and 0x0080 set is refused: 0x02C2 gives kInvalidCombination,
            // while the default 0x0282 is accepted.
            if ((word & 0x00C0) == 0x00C0)
                return with_status(kInvalidCombination);
            const std::uint16_t status = status_for(command, kSuccess);
            if (status == kSuccess)
                interface->mode_word = word;
            return with_status(status);
        }
        case QZ_PROTOCOL_COMMAND_INTERFACE_GET_TC10_STATE_REQUEST: {
            const InterfaceConfig* interface = interface_at(in.u16());
            if (in.failed())
                return out.u16(kInvalidArgument).u8(0).bytes();
            if (interface == nullptr)
                return out.u16(kInvalidInterface).u8(0).bytes();
            return out.u16(status_for(command, kSuccess)).u8(interface->tc10_state).bytes();
        }
        case QZ_PROTOCOL_COMMAND_INTERFACE_SEND_TC10_COMMAND_REQUEST: {
            InterfaceConfig* interface = interface_at(in.u16());
            const std::uint8_t tc10_command = in.u8();
            if (in.failed())
                return with_status(kInvalidArgument);
            if (interface == nullptr)
                return with_status(kInvalidInterface);
            const std::uint16_t status = status_for(command, kSuccess);
            if (status == kSuccess)
                interface->tc10_state = tc10_command;
            return with_status(status);
        }

        case QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_START_REQUEST: {
            // The kind byte is read only to reach the total size and is otherwise ignored.
            in.u8();  // kind
            const std::uint32_t total = in.u32();
            if (in.failed())
                return error_response();
            return start_firmware(total);
        }
        case QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_SEND_CHUNK_REQUEST: {
            const std::uint16_t index = in.u16();
            const auto bytes = in.block();
            if (in.failed())
                return with_status(kInvalidArgument);
            // accept_chunk already returns the service_status value set for this command, so
            // with_status maps it to itself.
            return with_status(accept_chunk(index, bytes));
        }
        case QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_FINALIZE_REQUEST:
            return with_status(finalize_firmware());

        case QZ_PROTOCOL_COMMAND_READ_VOLTAGES_REQUEST: {
            const std::uint8_t selector = in.u8();
            if (in.failed() || selector > 3)
                return out.u16(kInvalidArgument).u32(0).bytes();
            // A fixed reading per selector, e.g. selector 2 gives 5200; selectors above 3 give
            // kInvalidArgument and 0. These replies bypass status_for.
            return out.u16(kSuccess).u32(static_cast<std::uint32_t>(5000 + 100 * selector)).bytes();
        }
        case QZ_PROTOCOL_COMMAND_SET_SERIAL_NUMBER_REQUEST:
        case QZ_PROTOCOL_COMMAND_SET_BRAND_EAN_REQUEST:
        case QZ_PROTOCOL_COMMAND_SET_PRODUCT_EAN_REQUEST:
        case QZ_PROTOCOL_COMMAND_SET_MANUFACTURING_DATE_REQUEST: {
            const std::uint64_t value = in.u64();
            if (in.failed())
                return with_status(kInvalidArgument);
            const std::uint16_t status = status_for(command, kSuccess);
            if (status == kSuccess) {
                // Only the field of the received command changes.
                if (command == QZ_PROTOCOL_COMMAND_SET_SERIAL_NUMBER_REQUEST)
                    state_.serial_number = value;
                if (command == QZ_PROTOCOL_COMMAND_SET_BRAND_EAN_REQUEST)
                    state_.brand_ean = value;
                if (command == QZ_PROTOCOL_COMMAND_SET_PRODUCT_EAN_REQUEST)
                    state_.ean = value;
                if (command == QZ_PROTOCOL_COMMAND_SET_MANUFACTURING_DATE_REQUEST)
                    state_.manufacturing_date = value;
            }
            return with_status(status);
        }
        case QZ_PROTOCOL_COMMAND_SET_PCB_REVISION_REQUEST: {
            std::string revision = in.text();
            if (in.failed())
                return with_status(kInvalidArgument);
            const std::uint16_t status = status_for(command, kSuccess);
            if (status == kSuccess)
                state_.pcb_revision = std::move(revision);
            return with_status(status);
        }
        default:
            // Responses, reserved and unknown codes.
            return error_response();
    }
}

std::vector<std::uint8_t> CommandHandler::start_firmware(std::uint32_t total_size) {
    // A new start discards any transfer in progress, broken or not; the reply carries only the
    // chunk size, no status.
    transfer_started_ = true;
    transfer_broken_ = false;
    transfer_size_ = total_size;
    next_chunk_ = 0;
    received_bytes_ = 0;
    image_head_.clear();
    return wire::Writer(QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_START_RESPONSE)
        .u16(state_.chunk_size)
        .bytes();
}

std::uint16_t CommandHandler::accept_chunk(std::uint16_t index,
                                           std::span<const std::uint8_t> bytes) {
    const std::uint16_t forced =
        status_for(QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_SEND_CHUNK_REQUEST, kSuccess);
    // Any of these breaks the transfer: no start, the index named by reject_chunk, a forced
    // status, an index other than the next expected one (a repeated index 0 fails), a chunk over
    // chunk_size, or more bytes than announced. The sum is taken in 64 bits so it cannot wrap.
    if (!transfer_started_ || state_.faults.reject_chunk == index || forced != kSuccess ||
        index != next_chunk_ || bytes.size() > state_.chunk_size ||
        std::uint64_t{received_bytes_} + bytes.size() > transfer_size_) {
        // A broken transfer stays broken until the next start; later in-order chunks are still
        // counted, but finalize_firmware then fails.
        transfer_broken_ = true;
        return forced != kSuccess ? forced : kOperationFailed;
    }
    // Only the first kImageHeadSize bytes are kept, enough for image_version: with chunk_size 4088
    // the first chunk supplies all 132 and later chunks add none. The inner min keeps the
    // subtraction from wrapping.
    const std::size_t keep =
        std::min(bytes.size(), kImageHeadSize - std::min(kImageHeadSize, image_head_.size()));
    image_head_.insert(image_head_.end(), bytes.begin(),
                       bytes.begin() + static_cast<std::ptrdiff_t>(keep));
    received_bytes_ += static_cast<std::uint32_t>(bytes.size());
    ++next_chunk_;
    return kSuccess;
}

std::uint16_t CommandHandler::finalize_firmware() {
    // Complete means started, never broken and exactly the announced number of bytes.
    const bool complete =
        transfer_started_ && !transfer_broken_ && received_bytes_ == transfer_size_;
    // finalize_status overrides the reported status. The version changes and the update counts
    // only when that status is success and the transfer is complete, so a forced 0 on a broken
    // transfer reports success and changes nothing.
    const std::uint16_t status =
        state_.finalize_status.value_or(complete ? kSuccess : kOperationFailed);
    if (status == kSuccess && complete) {
        if (auto version = image_version(image_head_); !version.empty())
            state_.firmware_version = std::move(version);
        ++updates_completed_;
    }
    // The transfer ends either way, so a second finalize without a new start gets kOperationFailed
    // unless finalize_status is set.
    transfer_started_ = false;
    image_head_.clear();
    return status;
}

}  // namespace qz_device_sim
