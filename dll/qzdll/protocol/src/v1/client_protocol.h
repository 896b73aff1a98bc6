// Encoders of every request and decoders of every response of the command catalogue.
//
// Encoders build the packet and serialize it into `destination`, reporting its size (header
// plus payload) through `packet_size`. Decoders parse `source` (one whole received packet),
// check its command and read the fields. Every function except those of GET_VERSION first checks
// the device's protocol `version` (see version_gate.h). Outputs are written only on success (a
// text buffer may hold the bytes of a text that failed the UTF-8 check).
//
// Response check: the command 0xBAAD (an error response) gives
// QZ_PROTOCOL_STATUS_SERVICE_API_ERROR, any other unexpected command
// QZ_PROTOCOL_STATUS_PROTOCOL_ERROR; a payload shorter than the fields gives
// QZ_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE; bytes beyond the fields are
// ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "protocol_base/status.h"

namespace qz_protocol::v1::client_protocol {

using Destination = std::span<std::uint8_t>;
using Source = std::span<const std::uint8_t>;

// Largest request field values that fit their wire fields.
inline constexpr std::uint32_t kMaxU16Field = 0xFFFF;
// Largest value that fits a one-byte wire field; it is the bound named for the TC10 command, so
// 0xFF encodes and 0x100 gives QZ_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS.
inline constexpr std::uint32_t kMaxU8Field = 0xFF;
// READ_VOLTAGES selectors run from 0 to kMaxVoltageSelector.
inline constexpr std::uint8_t kMaxVoltageSelector = 3;

// Fields of a GET_INTERFACE_STATUS response as they travel.
struct InterfaceStatusFields {
    // One byte on the wire; it is stored as read, and no range check is declared for it.
    std::uint8_t interface_type = 0;
    // Kept as its own member so that the struct follows the field order of the packet; it still
    // takes part in the equality comparison below.
    std::uint8_t reserved = 0;
    // Sixteen bits, the same width as the mode word that the Ethernet mode requests carry, where a
    // 32-bit argument above kMaxU16Field is refused.
    std::uint16_t mode_word = 0;
    // One byte, stored as read from the packet.
    std::uint8_t link_state = 0;
    // The defaulted comparison checks all five members in order, including reserved, so two
    // statuses that differ only in the reserved byte compare unequal.
    bool operator==(const InterfaceStatusFields&) const = default;
};

// ---- GET_VERSION (no version gate) -------------------------------------------------------

qz_protocol_status_t encode_get_version_request(Destination destination, std::size_t& packet_size);
// Accepts only QZ_PROTOCOL_COMMAND_GET_VERSION_RESPONSE; anything else, an error response
// included, gives QZ_PROTOCOL_STATUS_PROTOCOL_ERROR.
qz_protocol_status_t decode_get_version_response(Source source, std::uint16_t& protocol_version);

// ---- Requests without payload --------------------------------------------------------------

qz_protocol_status_t encode_device_get_name_request(std::uint16_t version, Destination destination,
                                                    std::size_t& packet_size);
// Carries only the header; the nickname comes back as NUL-terminated text through
// decode_device_get_nickname_response.
qz_protocol_status_t encode_device_get_nickname_request(std::uint16_t version,
                                                        Destination destination,
                                                        std::size_t& packet_size);
// Header only; its answer holds just a service status, read by decode_identify_device_response.
qz_protocol_status_t encode_identify_device_request(std::uint16_t version, Destination destination,
                                                    std::size_t& packet_size);
// Header only; the answer is a 64-bit EAN read by decode_get_firmware_ean_response.
qz_protocol_status_t encode_get_firmware_ean_request(std::uint16_t version, Destination destination,
                                                     std::size_t& packet_size);
// Header only; decode_get_feature_ean_response reads the 64-bit EAN in the answer.
qz_protocol_status_t encode_get_feature_ean_request(std::uint16_t version, Destination destination,
                                                    std::size_t& packet_size);
// Header only; the count comes back as 16 bits, the same width as the interface_index that every
// per-interface request takes.
qz_protocol_status_t encode_get_num_interfaces_request(std::uint16_t version,
                                                       Destination destination,
                                                       std::size_t& packet_size);
// Header only; the serial number comes back as 64 bits, the same width that
// encode_set_serial_number_request sends.
qz_protocol_status_t encode_get_serial_number_request(std::uint16_t version,
                                                      Destination destination,
                                                      std::size_t& packet_size);
// Header only; the version arrives as text, so the caller needs a buffer one byte longer than the
// longest expected version string.
qz_protocol_status_t encode_get_firmware_version_request(std::uint16_t version,
                                                         Destination destination,
                                                         std::size_t& packet_size);
// Header only; the answer is text, read like the firmware version by
// decode_get_bootloader_version_response.
qz_protocol_status_t encode_get_bootloader_version_request(std::uint16_t version,
                                                           Destination destination,
                                                           std::size_t& packet_size);
// Header only; decode_get_ean_response reads the answer into a 64-bit value.
qz_protocol_status_t encode_get_ean_request(std::uint16_t version, Destination destination,
                                            std::size_t& packet_size);
// Header only; the revision returns as text, while encode_set_pcb_revision_request sends one as a
// string_view.
qz_protocol_status_t encode_get_pcb_revision_request(std::uint16_t version, Destination destination,
                                                     std::size_t& packet_size);
// Unlike encode_set_led_test_mode_request, this request has no mode byte; the reply carries only a
// service status.
qz_protocol_status_t encode_clear_led_test_mode_request(std::uint16_t version,
                                                        Destination destination,
                                                        std::size_t& packet_size);
// Takes no payload, so all data about the image has to travel in the start and chunk requests; the
// reply carries only a service status.
qz_protocol_status_t encode_update_firmware_finalize_request(std::uint16_t version,
                                                             Destination destination,
                                                             std::size_t& packet_size);
// Header only; the 64-bit answer matches what encode_set_brand_ean_request writes.
qz_protocol_status_t encode_get_brand_ean_request(std::uint16_t version, Destination destination,
                                                  std::size_t& packet_size);
// Header only; the date comes back as 64-bit seconds since 1970, the unit that
// encode_set_manufacturing_date_request takes.
qz_protocol_status_t encode_get_manufacturing_date_request(std::uint16_t version,
                                                           Destination destination,
                                                           std::size_t& packet_size);
// Carries no payload; its result is a service status read by decode_factory_reset_response.
qz_protocol_status_t encode_factory_reset_request(std::uint16_t version, Destination destination,
                                                  std::size_t& packet_size);

// ---- Requests with fields ------------------------------------------------------------------

// The nickname travels as a string field; it must be well-formed UTF-8 and fit `destination`.
qz_protocol_status_t encode_device_set_nickname_request(std::uint16_t version,
                                                        Destination destination,
                                                        std::string_view nickname,
                                                        std::size_t& packet_size);
// The index is a std::uint16_t, so its type already keeps it within kMaxU16Field and no bounds
// status can come from it.
qz_protocol_status_t encode_interface_get_nickname_request(std::uint16_t version,
                                                           Destination destination,
                                                           std::uint16_t interface_index,
                                                           std::size_t& packet_size);
// Writes the 16-bit index and the nickname text into one packet; the reply holds only a service
// status.
qz_protocol_status_t encode_interface_set_nickname_request(std::uint16_t version,
                                                           Destination destination,
                                                           std::uint16_t interface_index,
                                                           std::string_view nickname,
                                                           std::size_t& packet_size);
// The answer is decoded into InterfaceStatusFields, five members read in wire order.
qz_protocol_status_t encode_get_interface_status_request(std::uint16_t version,
                                                         Destination destination,
                                                         std::uint16_t interface_index,
                                                         std::size_t& packet_size);
// Addresses one interface by its 16-bit index; its reply is a service status only.
qz_protocol_status_t encode_identify_interface_request(std::uint16_t version,
                                                       Destination destination,
                                                       std::uint16_t interface_index,
                                                       std::size_t& packet_size);
// The answer pairs a service status with a 16-bit mode word, and both are read even when the
// status reports a failure.
qz_protocol_status_t encode_get_supported_eth_interface_modes_request(std::uint16_t version,
                                                                      Destination destination,
                                                                      std::uint16_t interface_index,
                                                                      std::size_t& packet_size);
// A mode word above 0xFFFF gives QZ_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS.
qz_protocol_status_t encode_set_eth_interface_mode_request(std::uint16_t version,
                                                           Destination destination,
                                                           std::uint16_t interface_index,
                                                           std::uint32_t mode_word,
                                                           std::size_t& packet_size);
// The reply has the same shape as the supported-modes reply: a status first, then a 16-bit mode
// word.
qz_protocol_status_t encode_get_eth_interface_mode_request(std::uint16_t version,
                                                           Destination destination,
                                                           std::uint16_t interface_index,
                                                           std::size_t& packet_size);
// The mode is a single byte, and no narrower range is declared for it; the reply is a service
// status.
qz_protocol_status_t encode_set_led_test_mode_request(std::uint16_t version,
                                                      Destination destination, std::uint8_t mode,
                                                      std::size_t& packet_size);
// Sends a 32-bit value with no bound declared beyond its type; the answer is a service status.
qz_protocol_status_t encode_reboot_device_request(std::uint16_t version, Destination destination,
                                                  std::uint32_t value, std::size_t& packet_size);
// Sends a one-byte kind and a 32-bit total size; the reply gives the chunk_size. For example, a
// total of 100000 bytes cut into chunks of 4096 bytes makes 24 full chunks and one of 1696 bytes,
// and each chunk must also fit the 0xFFFF and destination limits of the send-chunk request.
qz_protocol_status_t encode_update_firmware_start_request(std::uint16_t version,
                                                          Destination destination,
                                                          std::uint8_t kind,
                                                          std::uint32_t total_size,
                                                          std::size_t& packet_size);
// A chunk index or a chunk length above 0xFFFF gives QZ_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS; a
// chunk that does not fit `destination` (more than destination.size() - 8 bytes) gives
// QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL.
qz_protocol_status_t encode_update_firmware_send_chunk_request(std::uint16_t version,
                                                               Destination destination,
                                                               std::uint32_t chunk_index,
                                                               std::span<const std::uint8_t> chunk,
                                                               std::size_t& packet_size);
// A selector above kMaxVoltageSelector gives QZ_PROTOCOL_STATUS_CONVERSION_ERROR.
qz_protocol_status_t encode_read_voltages_request(std::uint16_t version, Destination destination,
                                                  std::uint8_t selector, std::size_t& packet_size);
// The power setting is one byte; the reply holds only a service status.
qz_protocol_status_t encode_set_usb_power_out_request(std::uint16_t version,
                                                      Destination destination, std::uint8_t value,
                                                      std::size_t& packet_size);
// The counterpart of the power-out request, with the same one-byte value and a reply that is a
// service status only.
qz_protocol_status_t encode_set_usb_power_in_request(std::uint16_t version, Destination destination,
                                                     std::uint8_t value, std::size_t& packet_size);
// Sends all 64 bits of the serial number; decode_get_serial_number_response reads back the same
// width.
qz_protocol_status_t encode_set_serial_number_request(std::uint16_t version,
                                                      Destination destination,
                                                      std::uint64_t serial_number,
                                                      std::size_t& packet_size);
// Writes a 64-bit EAN, the width that decode_get_brand_ean_response returns.
qz_protocol_status_t encode_set_brand_ean_request(std::uint16_t version, Destination destination,
                                                  std::uint64_t ean, std::size_t& packet_size);
// Sends a 64-bit EAN; the answer is a service status read by decode_set_product_ean_response.
qz_protocol_status_t encode_set_product_ean_request(std::uint16_t version, Destination destination,
                                                    std::uint64_t ean, std::size_t& packet_size);
// Takes the date as 64-bit seconds since 1970, so a value read by
// decode_get_manufacturing_date_response can be sent back unchanged.
qz_protocol_status_t encode_set_manufacturing_date_request(std::uint16_t version,
                                                           Destination destination,
                                                           std::uint64_t seconds_since_1970,
                                                           std::size_t& packet_size);
// Sends the revision as text; its reply is a service status only.
qz_protocol_status_t encode_set_pcb_revision_request(std::uint16_t version, Destination destination,
                                                     std::string_view pcb_revision,
                                                     std::size_t& packet_size);
// A command above 0xFF gives QZ_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS.
qz_protocol_status_t encode_interface_send_tc10_command_request(std::uint16_t version,
                                                                Destination destination,
                                                                std::uint16_t interface_index,
                                                                std::uint32_t tc10_command,
                                                                std::size_t& packet_size);
// The answer holds a service status followed by a one-byte TC10 state.
qz_protocol_status_t encode_interface_get_tc10_state_request(std::uint16_t version,
                                                             Destination destination,
                                                             std::uint16_t interface_index,
                                                             std::size_t& packet_size);

// ---- Responses carrying a text -------------------------------------------------------------
// The text is read into `text` (NUL-terminated); a text longer than text.size() - 1 bytes gives
// QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL, text that is not UTF-8
// QZ_PROTOCOL_STATUS_INVALID_UTF8_STRING.

qz_protocol_status_t decode_device_get_name_response(std::uint16_t version, Source source,
                                                     std::span<char> text);
// With a 32-byte text span, a nickname of up to 31 bytes fits with its NUL, while one of 32 bytes
// gives QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL.
qz_protocol_status_t decode_device_get_nickname_response(std::uint16_t version, Source source,
                                                         std::span<char> text);
// Reads the text of a single interface's nickname, under the same buffer rule as the device
// nickname.
qz_protocol_status_t decode_interface_get_nickname_response(std::uint16_t version, Source source,
                                                            std::span<char> text);
// An empty text span has room for no bytes at all, not even the NUL, so it cannot hold any text.
qz_protocol_status_t decode_get_firmware_version_response(std::uint16_t version, Source source,
                                                          std::span<char> text);
// On QZ_PROTOCOL_STATUS_INVALID_UTF8_STRING, text may still hold the rejected bytes, so the caller
// must not use it.
qz_protocol_status_t decode_get_bootloader_version_response(std::uint16_t version, Source source,
                                                            std::span<char> text);
// Reads the text that encode_set_pcb_revision_request writes, under the same buffer and UTF-8
// rules as the other text replies.
qz_protocol_status_t decode_get_pcb_revision_response(std::uint16_t version, Source source,
                                                      std::span<char> text);

// ---- Responses carrying only a service status (qz_service_status_t) ------------------------

qz_protocol_status_t decode_device_set_nickname_response(std::uint16_t version, Source source,
                                                         std::uint16_t& service_status);
// A successful return only means that the packet parsed; whether the device did the work is found
// in service_status.
qz_protocol_status_t decode_identify_device_response(std::uint16_t version, Source source,
                                                     std::uint16_t& service_status);
// service_status is the raw 16-bit value; the caller compares it against qz_service_status_t
// values.
qz_protocol_status_t decode_interface_set_nickname_response(std::uint16_t version, Source source,
                                                            std::uint16_t& service_status);
// Same shape as decode_identify_device_response, with a single 16-bit status as the only field.
qz_protocol_status_t decode_identify_interface_response(std::uint16_t version, Source source,
                                                        std::uint16_t& service_status);
// Reports only whether the mode was applied; reading the mode back needs
// decode_get_eth_interface_mode_response.
qz_protocol_status_t decode_set_eth_interface_mode_response(std::uint16_t version, Source source,
                                                            std::uint16_t& service_status);
// Reads only the device's verdict on the new LED test mode.
qz_protocol_status_t decode_set_led_test_mode_response(std::uint16_t version, Source source,
                                                       std::uint16_t& service_status);
// Reads a 16-bit status and no further data.
qz_protocol_status_t decode_clear_led_test_mode_response(std::uint16_t version, Source source,
                                                         std::uint16_t& service_status);
// Holds only the device's status for the reboot request.
qz_protocol_status_t decode_reboot_device_response(std::uint16_t version, Source source,
                                                   std::uint16_t& service_status);
// One reply per chunk; a failing service_status here is separate from the protocol status that
// this function returns.
qz_protocol_status_t decode_update_firmware_send_chunk_response(std::uint16_t version,
                                                                Source source,
                                                                std::uint16_t& service_status);
// Reads the status that ends a firmware update.
qz_protocol_status_t decode_update_firmware_finalize_response(std::uint16_t version, Source source,
                                                              std::uint16_t& service_status);
// Reads the 16-bit status that answers the power-out request.
qz_protocol_status_t decode_set_usb_power_out_response(std::uint16_t version, Source source,
                                                       std::uint16_t& service_status);
// Reads a single status, the same as the power-out reply.
qz_protocol_status_t decode_set_usb_power_in_response(std::uint16_t version, Source source,
                                                      std::uint16_t& service_status);
// Reads the status for the serial-number write; reading the serial number back needs its get
// request.
qz_protocol_status_t decode_set_serial_number_response(std::uint16_t version, Source source,
                                                       std::uint16_t& service_status);
// Returns only the status of the brand EAN write.
qz_protocol_status_t decode_set_brand_ean_response(std::uint16_t version, Source source,
                                                   std::uint16_t& service_status);
// Returns only the status of the product EAN write.
qz_protocol_status_t decode_set_product_ean_response(std::uint16_t version, Source source,
                                                     std::uint16_t& service_status);
// Reads the 16-bit status that answers the date write.
qz_protocol_status_t decode_set_manufacturing_date_response(std::uint16_t version, Source source,
                                                            std::uint16_t& service_status);
// Reads the status of the revision write.
qz_protocol_status_t decode_set_pcb_revision_response(std::uint16_t version, Source source,
                                                      std::uint16_t& service_status);
// Reads the status that answers the factory reset.
qz_protocol_status_t decode_factory_reset_response(std::uint16_t version, Source source,
                                                   std::uint16_t& service_status);
// Reads the status that answers the TC10 command; the resulting state is read through the
// get-TC10-state request.
qz_protocol_status_t decode_interface_send_tc10_command_response(std::uint16_t version,
                                                                 Source source,
                                                                 std::uint16_t& service_status);

// ---- Responses carrying values -------------------------------------------------------------

qz_protocol_status_t decode_get_firmware_ean_response(std::uint16_t version, Source source,
                                                      std::uint64_t& ean);
// ean receives all 64 bits read from the reply.
qz_protocol_status_t decode_get_feature_ean_response(std::uint16_t version, Source source,
                                                     std::uint64_t& ean);
// Reads a 64-bit EAN, written to ean only on success.
qz_protocol_status_t decode_get_ean_response(std::uint16_t version, Source source,
                                             std::uint64_t& ean);
// Reads the value that encode_set_brand_ean_request sets.
qz_protocol_status_t decode_get_brand_ean_response(std::uint16_t version, Source source,
                                                   std::uint64_t& ean);
// Reads a 64-bit serial number, written only on success.
qz_protocol_status_t decode_get_serial_number_response(std::uint16_t version, Source source,
                                                       std::uint64_t& serial_number);
// The result counts seconds since 1970 and is held in 64 bits.
qz_protocol_status_t decode_get_manufacturing_date_response(std::uint16_t version, Source source,
                                                            std::uint64_t& seconds_since_1970);
// The count is 16 bits, so at most kMaxU16Field interfaces can be reported.
qz_protocol_status_t decode_get_num_interfaces_response(std::uint16_t version, Source source,
                                                        std::uint16_t& interface_count);
// The returned chunk_size is the only size data the start reply carries.
qz_protocol_status_t decode_update_firmware_start_response(std::uint16_t version, Source source,
                                                           std::uint16_t& chunk_size);
// Reads each member of fields in wire order; on failure fields keeps its previous values.
qz_protocol_status_t decode_get_interface_status_response(std::uint16_t version, Source source,
                                                          InterfaceStatusFields& fields);

// Status-first responses: both fields are read; the caller looks at the status before using the
// value. A payload too short for the status gives QZ_PROTOCOL_STATUS_PROTOCOL_ERROR in the two
// Ethernet mode responses.
qz_protocol_status_t decode_get_supported_eth_interface_modes_response(
    std::uint16_t version, Source source, std::uint16_t& service_status, std::uint16_t& mode_word);
// Reads the current mode word together with its status, under the same short-payload rule as the
// supported-modes reply.
qz_protocol_status_t decode_get_eth_interface_mode_response(std::uint16_t version, Source source,
                                                            std::uint16_t& service_status,
                                                            std::uint16_t& mode_word);
// The value is a signed 32-bit reading; it is meaningful only when service_status reports success.
qz_protocol_status_t decode_read_voltages_response(std::uint16_t version, Source source,
                                                   std::uint16_t& service_status,
                                                   std::int32_t& value);
// The TC10 state is one byte, read after the 16-bit status.
qz_protocol_status_t decode_interface_get_tc10_state_response(std::uint16_t version, Source source,
                                                              std::uint16_t& service_status,
                                                              std::uint8_t& tc10_state);

}  // namespace qz_protocol::v1::client_protocol
