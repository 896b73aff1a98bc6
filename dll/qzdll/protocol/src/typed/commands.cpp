/*
 * Wraps the v1 client_protocol encoders and decoders in typed calls: each request encoder returns
 * the packet size or a ProtocolError, and each response decoder returns a value, a text, nothing,
 * or an error. Small templates adapt the library's status-plus-out-parameter style: encode_with
 * for sizes, decode_with for one output, decode_text_with for texts, require_success for
 * status-only responses and status_then_value for a status followed by a value. Library failures
 * become errors through library_failure, and a nonzero service code becomes a service error built
 * with ServiceStatus::from_code. The QZ_ macros wrap each call in a lambda so each wrapper stays
 * one statement.
 */
#include "typed/commands.h"

#include <array>
#include <limits>

namespace qz_protocol::typed {
namespace {

namespace cp = v1::client_protocol;

// The single place library statuses are turned into ProtocolError; every helper below goes through
// it.
ProtocolError library_failure(qz_protocol_status_t status) {
    return ProtocolError::from_library_status(status);
}

// Runs a library encoder that reports its packet size through its last argument.
template <typename Encode>
PacketSize encode_with(Encode&& encode) {
    // packet_size is returned only when the encoder reports success; on failure whatever it holds
    // is discarded.
    std::size_t packet_size = 0;
    if (const auto status = encode(packet_size); status != QZ_PROTOCOL_STATUS_SUCCESS) {
        return fail(library_failure(status));
    }
    return packet_size;
}

// The call text must name its size out-parameter packet_size, which is the lambda's parameter;
// everything else in the call is captured from the wrapper by reference.
#define QZ_ENCODE(call) encode_with([&](std::size_t& packet_size) { return call; })

// Runs a library decoder with one output of type T.
template <typename T, typename Decode>
ProtocolResult<T> decode_with(Decode&& decode) {
    // Value-initialized so a decoder that leaves it untouched still yields a defined value; it is
    // returned only on success.
    T value{};
    if (const auto status = decode(value); status != QZ_PROTOCOL_STATUS_SUCCESS) {
        return fail(library_failure(status));
    }
    return value;
}

// NOLINTNEXTLINE(bugprone-macro-parentheses): T is a type, and call is a whole expression
#define QZ_DECODE(T, call) decode_with<T>([&](T& out) { return call; })

// Reads a text into a kTextBufferSize-byte buffer; the text ends at its first NUL.
template <typename Decode>
ProtocolResult<std::string> decode_text_with(Decode&& decode) {
    // Left uninitialized; it is read back only after the decoder reports success, up to the NUL it
    // wrote.
    std::array<char, kTextBufferSize> buffer;  // the decoder writes the text and its NUL
    if (const auto status = decode(std::span<char>(buffer)); status != QZ_PROTOCOL_STATUS_SUCCESS) {
        return fail(library_failure(status));
    }
    // std::string stops at the first NUL, so any bytes after an embedded NUL in the buffer are
    // dropped.
    return std::string(buffer.data());
}

// The call must name its buffer out; the span covers all kTextBufferSize bytes.
#define QZ_DECODE_TEXT(call) decode_text_with([&](std::span<char> out) { return call; })

// A status-only response whose status must be success.
template <typename Decode>
ProtocolResult<void> require_success(Decode&& decode) {
    // Zero is the success code; the code is judged only when decoding itself succeeded, so a
    // malformed response reports the library error rather than a service status.
    std::uint16_t code = 0;
    if (const auto status = decode(code); status != QZ_PROTOCOL_STATUS_SUCCESS) {
        return fail(library_failure(status));
    }
    if (code != 0) {
        return fail(ProtocolError::service(ServiceStatus::from_code(code)));
    }
    return {};
}

#define QZ_REQUIRE_SUCCESS(call) require_success([&](std::uint16_t& out) { return call; })

// Status first, then the value; the value counts only with a success status.
template <typename T, typename Decode>
ProtocolResult<T> status_then_value(Decode&& decode) {
    std::uint16_t code = 0;
    T value{};
    if (const auto status = decode(code, value); status != QZ_PROTOCOL_STATUS_SUCCESS) {
        return fail(library_failure(status));
    }
    // A nonzero code discards the decoded value even if one was read; the caller sees only the
    // service error.
    if (code != 0) {
        return fail(ProtocolError::service(ServiceStatus::from_code(code)));
    }
    return value;
}

// Second stage for the mode-word responses: an error from status_then_value passes through
// unchanged, and a value is converted with eth_config_from_mode_word.
ProtocolResult<EthConfig> eth_config_after_status(ProtocolResult<std::uint16_t>&& mode_word) {
    if (!mode_word) {
        return fail(std::move(mode_word).error());
    }
    return eth_config_from_mode_word(*mode_word);
}

}  // namespace

// ---- Requests ------------------------------------------------------------------------------

PacketSize encode_get_version_request(Destination destination) {
    // Unlike the other requests this takes no protocol version; its response decoder below takes
    // none either.
    return QZ_ENCODE(cp::encode_get_version_request(destination, packet_size));
}
PacketSize encode_device_get_name_request(std::uint16_t version, Destination destination) {
    return QZ_ENCODE(cp::encode_device_get_name_request(version, destination, packet_size));
}
PacketSize encode_device_get_nickname_request(std::uint16_t version, Destination destination) {
    return QZ_ENCODE(cp::encode_device_get_nickname_request(version, destination, packet_size));
}
PacketSize encode_device_set_nickname_request(std::uint16_t version, Destination destination,
                                              std::string_view nickname) {
    return QZ_ENCODE(
        cp::encode_device_set_nickname_request(version, destination, nickname, packet_size));
}
PacketSize encode_identify_device_request(std::uint16_t version, Destination destination) {
    return QZ_ENCODE(cp::encode_identify_device_request(version, destination, packet_size));
}
PacketSize encode_get_firmware_ean_request(std::uint16_t version, Destination destination) {
    return QZ_ENCODE(cp::encode_get_firmware_ean_request(version, destination, packet_size));
}
PacketSize encode_get_feature_ean_request(std::uint16_t version, Destination destination) {
    return QZ_ENCODE(cp::encode_get_feature_ean_request(version, destination, packet_size));
}
PacketSize encode_get_num_interfaces_request(std::uint16_t version, Destination destination) {
    return QZ_ENCODE(cp::encode_get_num_interfaces_request(version, destination, packet_size));
}
// The interface index is passed unchanged as a 16-bit field; the response text comes back through
// decode_interface_get_nickname_response.
PacketSize encode_interface_get_nickname_request(std::uint16_t version, Destination destination,
                                                 std::uint16_t interface_index) {
    return QZ_ENCODE(cp::encode_interface_get_nickname_request(version, destination,
                                                               interface_index, packet_size));
}
PacketSize encode_interface_set_nickname_request(std::uint16_t version, Destination destination,
                                                 std::uint16_t interface_index,
                                                 std::string_view nickname) {
    return QZ_ENCODE(cp::encode_interface_set_nickname_request(
        version, destination, interface_index, nickname, packet_size));
}
PacketSize encode_get_interface_status_request(std::uint16_t version, Destination destination,
                                               std::uint16_t interface_index) {
    return QZ_ENCODE(cp::encode_get_interface_status_request(version, destination, interface_index,
                                                             packet_size));
}
PacketSize encode_identify_interface_request(std::uint16_t version, Destination destination,
                                             std::uint16_t interface_index) {
    return QZ_ENCODE(
        cp::encode_identify_interface_request(version, destination, interface_index, packet_size));
}
PacketSize encode_get_supported_eth_interface_modes_request(std::uint16_t version,
                                                            Destination destination,
                                                            std::uint16_t interface_index) {
    return QZ_ENCODE(cp::encode_get_supported_eth_interface_modes_request(
        version, destination, interface_index, packet_size));
}
PacketSize encode_set_eth_interface_mode_request(std::uint16_t version, Destination destination,
                                                 std::uint16_t interface_index,
                                                 const EthConfig& config) {
    // The EthConfig is flattened to its 32-bit mode word first; only the word is handed to the
    // encoder.
    const std::uint32_t mode_word = to_mode_word(config);
    return QZ_ENCODE(cp::encode_set_eth_interface_mode_request(
        version, destination, interface_index, mode_word, packet_size));
}
PacketSize encode_get_eth_interface_mode_request(std::uint16_t version, Destination destination,
                                                 std::uint16_t interface_index) {
    return QZ_ENCODE(cp::encode_get_eth_interface_mode_request(version, destination,
                                                               interface_index, packet_size));
}
PacketSize encode_get_serial_number_request(std::uint16_t version, Destination destination) {
    return QZ_ENCODE(cp::encode_get_serial_number_request(version, destination, packet_size));
}
PacketSize encode_get_firmware_version_request(std::uint16_t version, Destination destination) {
    return QZ_ENCODE(cp::encode_get_firmware_version_request(version, destination, packet_size));
}
PacketSize encode_get_bootloader_version_request(std::uint16_t version, Destination destination) {
    return QZ_ENCODE(cp::encode_get_bootloader_version_request(version, destination, packet_size));
}
PacketSize encode_get_ean_request(std::uint16_t version, Destination destination) {
    return QZ_ENCODE(cp::encode_get_ean_request(version, destination, packet_size));
}
PacketSize encode_get_pcb_revision_request(std::uint16_t version, Destination destination) {
    return QZ_ENCODE(cp::encode_get_pcb_revision_request(version, destination, packet_size));
}
PacketSize encode_set_led_test_mode_request(std::uint16_t version, Destination destination,
                                            std::uint8_t mode) {
    return QZ_ENCODE(cp::encode_set_led_test_mode_request(version, destination, mode, packet_size));
}
PacketSize encode_clear_led_test_mode_request(std::uint16_t version, Destination destination) {
    return QZ_ENCODE(cp::encode_clear_led_test_mode_request(version, destination, packet_size));
}
PacketSize encode_reboot_device_request(std::uint16_t version, Destination destination,
                                        std::uint32_t value) {
    return QZ_ENCODE(cp::encode_reboot_device_request(version, destination, value, packet_size));
}
// kind and total_size are passed unchanged; the reply is read by
// decode_update_firmware_start_response, which returns its 16-bit code raw.
PacketSize encode_update_firmware_start_request(std::uint16_t version, Destination destination,
                                                std::uint8_t kind, std::uint32_t total_size) {
    return QZ_ENCODE(cp::encode_update_firmware_start_request(version, destination, kind,
                                                              total_size, packet_size));
}
PacketSize encode_update_firmware_send_chunk_request(std::uint16_t version, Destination destination,
                                                     std::uint32_t chunk_index,
                                                     std::span<const std::uint8_t> chunk) {
    // The chunk bytes are passed through; the reply is read by
    // decode_update_firmware_send_chunk_response, which maps any nonzero code to chunk_rejected.
    return QZ_ENCODE(cp::encode_update_firmware_send_chunk_request(
        version, destination, chunk_index, chunk, packet_size));
}
PacketSize encode_update_firmware_finalize_request(std::uint16_t version, Destination destination) {
    return QZ_ENCODE(
        cp::encode_update_firmware_finalize_request(version, destination, packet_size));
}
PacketSize encode_read_voltages_request(std::uint16_t version, Destination destination,
                                        std::uint8_t selector) {
    return QZ_ENCODE(cp::encode_read_voltages_request(version, destination, selector, packet_size));
}
PacketSize encode_set_usb_power_out_request(std::uint16_t version, Destination destination,
                                            std::uint8_t value) {
    return QZ_ENCODE(
        cp::encode_set_usb_power_out_request(version, destination, value, packet_size));
}
PacketSize encode_set_usb_power_in_request(std::uint16_t version, Destination destination,
                                           std::uint8_t value) {
    return QZ_ENCODE(cp::encode_set_usb_power_in_request(version, destination, value, packet_size));
}
PacketSize encode_set_serial_number_request(std::uint16_t version, Destination destination,
                                            std::uint64_t serial_number) {
    return QZ_ENCODE(
        cp::encode_set_serial_number_request(version, destination, serial_number, packet_size));
}
PacketSize encode_get_brand_ean_request(std::uint16_t version, Destination destination) {
    return QZ_ENCODE(cp::encode_get_brand_ean_request(version, destination, packet_size));
}
PacketSize encode_set_brand_ean_request(std::uint16_t version, Destination destination,
                                        std::uint64_t ean) {
    return QZ_ENCODE(cp::encode_set_brand_ean_request(version, destination, ean, packet_size));
}
PacketSize encode_set_product_ean_request(std::uint16_t version, Destination destination,
                                          std::uint64_t ean) {
    return QZ_ENCODE(cp::encode_set_product_ean_request(version, destination, ean, packet_size));
}
PacketSize encode_get_manufacturing_date_request(std::uint16_t version, Destination destination) {
    return QZ_ENCODE(cp::encode_get_manufacturing_date_request(version, destination, packet_size));
}
PacketSize encode_set_manufacturing_date_request(std::uint16_t version, Destination destination,
                                                 std::uint64_t seconds_since_1970) {
    // The date travels as a plain 64-bit second count; decode_get_manufacturing_date_response
    // turns it back into sys_seconds.
    return QZ_ENCODE(cp::encode_set_manufacturing_date_request(version, destination,
                                                               seconds_since_1970, packet_size));
}
PacketSize encode_set_pcb_revision_request(std::uint16_t version, Destination destination,
                                           std::string_view pcb_revision) {
    return QZ_ENCODE(
        cp::encode_set_pcb_revision_request(version, destination, pcb_revision, packet_size));
}
PacketSize encode_factory_reset_request(std::uint16_t version, Destination destination) {
    return QZ_ENCODE(cp::encode_factory_reset_request(version, destination, packet_size));
}
PacketSize encode_interface_send_tc10_command_request(std::uint16_t version,
                                                      Destination destination,
                                                      std::uint16_t interface_index,
                                                      std::uint32_t tc10_command) {
    // tc10_command is passed unchanged as a 32-bit word; its reply is status-only and read with
    // require_success.
    return QZ_ENCODE(cp::encode_interface_send_tc10_command_request(
        version, destination, interface_index, tc10_command, packet_size));
}
PacketSize encode_interface_get_tc10_state_request(std::uint16_t version, Destination destination,
                                                   std::uint16_t interface_index) {
    return QZ_ENCODE(cp::encode_interface_get_tc10_state_request(version, destination,
                                                                 interface_index, packet_size));
}

// ---- Responses -----------------------------------------------------------------------------

ProtocolResult<std::uint16_t> decode_get_version_response(Source source) {
    // Takes no version, matching its request; the 16-bit result is returned without any status
    // code to judge.
    return QZ_DECODE(std::uint16_t, cp::decode_get_version_response(source, out));
}

ProtocolResult<std::string> decode_device_get_name_response(std::uint16_t version, Source source) {
    // Text responses go through decode_text_with, so each result is cut at its first NUL and
    // bounded by kTextBufferSize.
    return QZ_DECODE_TEXT(cp::decode_device_get_name_response(version, source, out));
}
ProtocolResult<std::string> decode_device_get_nickname_response(std::uint16_t version,
                                                                Source source) {
    return QZ_DECODE_TEXT(cp::decode_device_get_nickname_response(version, source, out));
}
ProtocolResult<std::string> decode_interface_get_nickname_response(std::uint16_t version,
                                                                   Source source) {
    return QZ_DECODE_TEXT(cp::decode_interface_get_nickname_response(version, source, out));
}
ProtocolResult<std::string> decode_get_firmware_version_response(std::uint16_t version,
                                                                 Source source) {
    return QZ_DECODE_TEXT(cp::decode_get_firmware_version_response(version, source, out));
}
ProtocolResult<std::string> decode_get_bootloader_version_response(std::uint16_t version,
                                                                   Source source) {
    return QZ_DECODE_TEXT(cp::decode_get_bootloader_version_response(version, source, out));
}
ProtocolResult<std::string> decode_get_pcb_revision_response(std::uint16_t version, Source source) {
    return QZ_DECODE_TEXT(cp::decode_get_pcb_revision_response(version, source, out));
}

ProtocolResult<void> decode_device_set_nickname_response(std::uint16_t version, Source source) {
    // Status-only responses: decoding must succeed and the returned code must be 0; anything else
    // becomes an error.
    return QZ_REQUIRE_SUCCESS(cp::decode_device_set_nickname_response(version, source, out));
}
ProtocolResult<void> decode_identify_device_response(std::uint16_t version, Source source) {
    return QZ_REQUIRE_SUCCESS(cp::decode_identify_device_response(version, source, out));
}
ProtocolResult<void> decode_interface_set_nickname_response(std::uint16_t version, Source source) {
    return QZ_REQUIRE_SUCCESS(cp::decode_interface_set_nickname_response(version, source, out));
}
ProtocolResult<void> decode_identify_interface_response(std::uint16_t version, Source source) {
    return QZ_REQUIRE_SUCCESS(cp::decode_identify_interface_response(version, source, out));
}
ProtocolResult<void> decode_set_eth_interface_mode_response(std::uint16_t version, Source source) {
    return QZ_REQUIRE_SUCCESS(cp::decode_set_eth_interface_mode_response(version, source, out));
}
ProtocolResult<void> decode_set_led_test_mode_response(std::uint16_t version, Source source) {
    return QZ_REQUIRE_SUCCESS(cp::decode_set_led_test_mode_response(version, source, out));
}
ProtocolResult<void> decode_clear_led_test_mode_response(std::uint16_t version, Source source) {
    return QZ_REQUIRE_SUCCESS(cp::decode_clear_led_test_mode_response(version, source, out));
}
ProtocolResult<void> decode_reboot_device_response(std::uint16_t version, Source source) {
    return QZ_REQUIRE_SUCCESS(cp::decode_reboot_device_response(version, source, out));
}
ProtocolResult<void> decode_set_usb_power_out_response(std::uint16_t version, Source source) {
    return QZ_REQUIRE_SUCCESS(cp::decode_set_usb_power_out_response(version, source, out));
}
ProtocolResult<void> decode_set_usb_power_in_response(std::uint16_t version, Source source) {
    return QZ_REQUIRE_SUCCESS(cp::decode_set_usb_power_in_response(version, source, out));
}
ProtocolResult<void> decode_set_serial_number_response(std::uint16_t version, Source source) {
    return QZ_REQUIRE_SUCCESS(cp::decode_set_serial_number_response(version, source, out));
}
ProtocolResult<void> decode_set_brand_ean_response(std::uint16_t version, Source source) {
    return QZ_REQUIRE_SUCCESS(cp::decode_set_brand_ean_response(version, source, out));
}
ProtocolResult<void> decode_set_product_ean_response(std::uint16_t version, Source source) {
    return QZ_REQUIRE_SUCCESS(cp::decode_set_product_ean_response(version, source, out));
}
ProtocolResult<void> decode_set_manufacturing_date_response(std::uint16_t version, Source source) {
    return QZ_REQUIRE_SUCCESS(cp::decode_set_manufacturing_date_response(version, source, out));
}
ProtocolResult<void> decode_set_pcb_revision_response(std::uint16_t version, Source source) {
    return QZ_REQUIRE_SUCCESS(cp::decode_set_pcb_revision_response(version, source, out));
}
ProtocolResult<void> decode_factory_reset_response(std::uint16_t version, Source source) {
    return QZ_REQUIRE_SUCCESS(cp::decode_factory_reset_response(version, source, out));
}
ProtocolResult<void> decode_interface_send_tc10_command_response(std::uint16_t version,
                                                                 Source source) {
    return QZ_REQUIRE_SUCCESS(
        cp::decode_interface_send_tc10_command_response(version, source, out));
}

ProtocolResult<void> decode_update_firmware_send_chunk_response(std::uint16_t version,
                                                                Source source) {
    // Decoded as a plain code rather than through require_success, because any nonzero code is
    // reported as chunk_rejected and the code itself is not kept.
    auto code = QZ_DECODE(std::uint16_t,
                          cp::decode_update_firmware_send_chunk_response(version, source, out));
    if (!code) {
        return fail(std::move(code).error());
    }
    if (*code != 0) {
        return fail(ProtocolError::chunk_rejected());
    }
    return {};
}

ProtocolResult<ServiceStatus> decode_update_firmware_finalize_response(std::uint16_t version,
                                                                       Source source) {
    auto code = QZ_DECODE(std::uint16_t,
                          cp::decode_update_firmware_finalize_response(version, source, out));
    if (!code) {
        return fail(std::move(code).error());
    }
    // A nonzero code is not an error here: the ServiceStatus is returned as the value, so callers
    // must inspect it themselves.
    return ServiceStatus::from_code(*code);
}

ProtocolResult<std::uint64_t> decode_get_firmware_ean_response(std::uint16_t version,
                                                               Source source) {
    // 64-bit values are returned as decoded; these responses carry no status code to check.
    return QZ_DECODE(std::uint64_t, cp::decode_get_firmware_ean_response(version, source, out));
}
ProtocolResult<std::uint64_t> decode_get_feature_ean_response(std::uint16_t version,
                                                              Source source) {
    return QZ_DECODE(std::uint64_t, cp::decode_get_feature_ean_response(version, source, out));
}
ProtocolResult<std::uint64_t> decode_get_ean_response(std::uint16_t version, Source source) {
    return QZ_DECODE(std::uint64_t, cp::decode_get_ean_response(version, source, out));
}
ProtocolResult<std::uint64_t> decode_get_brand_ean_response(std::uint16_t version, Source source) {
    return QZ_DECODE(std::uint64_t, cp::decode_get_brand_ean_response(version, source, out));
}
ProtocolResult<std::uint64_t> decode_get_serial_number_response(std::uint16_t version,
                                                                Source source) {
    return QZ_DECODE(std::uint64_t, cp::decode_get_serial_number_response(version, source, out));
}
ProtocolResult<std::uint16_t> decode_get_num_interfaces_response(std::uint16_t version,
                                                                 Source source) {
    return QZ_DECODE(std::uint16_t, cp::decode_get_num_interfaces_response(version, source, out));
}
ProtocolResult<std::uint16_t> decode_update_firmware_start_response(std::uint16_t version,
                                                                    Source source) {
    // The 16-bit code is returned as a value, not judged, so the caller decides what counts as
    // success.
    return QZ_DECODE(std::uint16_t,
                     cp::decode_update_firmware_start_response(version, source, out));
}

ProtocolResult<std::chrono::sys_seconds> decode_get_manufacturing_date_response(
    std::uint16_t version, Source source) {
    auto seconds =
        QZ_DECODE(std::uint64_t, cp::decode_get_manufacturing_date_response(version, source, out));
    if (!seconds) {
        return fail(std::move(seconds).error());
    }
    using Rep = std::chrono::seconds::rep;
    // Rep is signed, so larger counts would turn negative when cast. Example: 2^63 seconds is
    // refused with a conversion error naming the value.
    if (*seconds > static_cast<std::uint64_t>(std::numeric_limits<Rep>::max())) {
        return fail(ProtocolError::conversion_failed("Manufacturing date " +
                                                     std::to_string(*seconds) +
                                                     " is beyond the representable time range"));
    }
    return std::chrono::sys_seconds(std::chrono::seconds(static_cast<Rep>(*seconds)));
}

ProtocolResult<InterfaceStatus> decode_get_interface_status_response(std::uint16_t version,
                                                                     Source source) {
    // The raw field struct is decoded first and converted by interface_status_from_fields only on
    // success.
    auto fields = QZ_DECODE(cp::InterfaceStatusFields,
                            cp::decode_get_interface_status_response(version, source, out));
    if (!fields) {
        return fail(std::move(fields).error());
    }
    return interface_status_from_fields(*fields);
}

ProtocolResult<EthConfig> decode_get_supported_eth_interface_modes_response(std::uint16_t version,
                                                                            Source source) {
    // Two stages: status_then_value rejects a nonzero code, then eth_config_after_status turns the
    // 16-bit mode word into an EthConfig.
    return eth_config_after_status(
        status_then_value<std::uint16_t>([&](std::uint16_t& code, std::uint16_t& mode_word) {
            return cp::decode_get_supported_eth_interface_modes_response(version, source, code,
                                                                         mode_word);
        }));
}

ProtocolResult<EthConfig> decode_get_eth_interface_mode_response(std::uint16_t version,
                                                                 Source source) {
    return eth_config_after_status(
        status_then_value<std::uint16_t>([&](std::uint16_t& code, std::uint16_t& mode_word) {
            return cp::decode_get_eth_interface_mode_response(version, source, code, mode_word);
        }));
}

ProtocolResult<std::int32_t> decode_read_voltages_response(std::uint16_t version, Source source) {
    // The signed 32-bit reading is returned only with a zero status code.
    return status_then_value<std::int32_t>([&](std::uint16_t& code, std::int32_t& value) {
        return cp::decode_read_voltages_response(version, source, code, value);
    });
}

ProtocolResult<std::uint8_t> decode_interface_get_tc10_state_response(std::uint16_t version,
                                                                      Source source) {
    // The state byte is returned raw, and only with a zero status code.
    return status_then_value<std::uint8_t>([&](std::uint16_t& code, std::uint8_t& state) {
        return cp::decode_interface_get_tc10_state_response(version, source, code, state);
    });
}

}  // namespace qz_protocol::typed
