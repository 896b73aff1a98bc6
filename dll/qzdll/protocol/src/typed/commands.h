// The typed protocol layer: every encoder and decoder of v1/client_protocol.h with library
// statuses turned into ProtocolError and response fields turned into values.
//
// Encoders return the size of the finished packet in `destination`. Text responses are read
// into a kTextBufferSize-byte buffer (so at most 127 bytes) and end at the first NUL.
// Status-only responses succeed on QZ_SERVICE_STATUS_SUCCESS and otherwise fail with
// ProtocolError::service(...), except SEND_CHUNK (ChunkRejected) and FINALIZE (status handed
// back for the caller to judge). Status-first responses fail with ProtocolError::service(...)
// when the status is not success; the value is then not used.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "typed/ethernet.h"
#include "typed/protocol_error.h"
#include "typed/service_status.h"
#include "v1/client_protocol.h"

namespace qz_protocol::typed {

using Destination = std::span<std::uint8_t>;
using Source = std::span<const std::uint8_t>;
using PacketSize = ProtocolResult<std::size_t>;

// Every std::string decoder below shares this limit, so raising it raises the longest returnable
// text, kTextBufferSize - 1 bytes, for all of them at once.
inline constexpr std::size_t kTextBufferSize = 128;

// ---- Requests ------------------------------------------------------------------------------

PacketSize encode_get_version_request(Destination destination);
// From here on every encoder takes the version first, as the matching decoders do; only the
// GET_VERSION pair goes without one, and decode_get_version_response yields a std::uint16_t of the
// same type.
PacketSize encode_device_get_name_request(std::uint16_t version, Destination destination);
// Read back as a std::string, so no more than kTextBufferSize - 1 bytes of nickname can come back
// through decode_device_get_nickname_response.
PacketSize encode_device_get_nickname_request(std::uint16_t version, Destination destination);
// The nickname is a std::string_view and so need not be NUL-terminated; the reply carries only a
// status.
PacketSize encode_device_set_nickname_request(std::uint16_t version, Destination destination,
                                              std::string_view nickname);
// Takes nothing besides the version, and its decoder yields no value, so the only outcome is
// success or a ProtocolError.
PacketSize encode_identify_device_request(std::uint16_t version, Destination destination);
// The firmware, feature, plain and brand EANs all decode to std::uint64_t, the same type the EAN
// setters take.
PacketSize encode_get_firmware_ean_request(std::uint16_t version, Destination destination);
PacketSize encode_get_feature_ean_request(std::uint16_t version, Destination destination);
// The count decodes to std::uint16_t, the same type as every interface_index parameter below, so a
// count and an index compare without conversion.
PacketSize encode_get_num_interfaces_request(std::uint16_t version, Destination destination);
// Interface counterpart of the device nickname pair, with the same text limit on reading and
// string_view input on writing, plus interface_index.
PacketSize encode_interface_get_nickname_request(std::uint16_t version, Destination destination,
                                                 std::uint16_t interface_index);
PacketSize encode_interface_set_nickname_request(std::uint16_t version, Destination destination,
                                                 std::uint16_t interface_index,
                                                 std::string_view nickname);
// Its reply decodes to InterfaceStatus, which holds one link mode and one auxiliary mode rather
// than the lists of EthConfig.
PacketSize encode_get_interface_status_request(std::uint16_t version, Destination destination,
                                               std::uint16_t interface_index);
PacketSize encode_identify_interface_request(std::uint16_t version, Destination destination,
                                             std::uint16_t interface_index);
// Decodes to an EthConfig whose link_modes may hold several entries, all sharing one duplex.
PacketSize encode_get_supported_eth_interface_modes_request(std::uint16_t version,
                                                            Destination destination,
                                                            std::uint16_t interface_index);
// to_mode_word sets both duplex bits for a config that mixes full and half link modes, and
// eth_config_from_mode_word rejects such a word; PrimaryAlt and SecondaryAlt come back as Primary
// and Secondary, so a config need not compare equal after a trip through a mode word.
PacketSize encode_set_eth_interface_mode_request(std::uint16_t version, Destination destination,
                                                 std::uint16_t interface_index,
                                                 const EthConfig& config);
PacketSize encode_get_eth_interface_mode_request(std::uint16_t version, Destination destination,
                                                 std::uint16_t interface_index);
// Read as std::uint64_t, the same type encode_set_serial_number_request takes, so a read value can
// be passed back unchanged.
PacketSize encode_get_serial_number_request(std::uint16_t version, Destination destination);
// Firmware and bootloader versions come back as text rather than numbers and are subject to the
// kTextBufferSize limit.
PacketSize encode_get_firmware_version_request(std::uint16_t version, Destination destination);
PacketSize encode_get_bootloader_version_request(std::uint16_t version, Destination destination);
PacketSize encode_get_ean_request(std::uint16_t version, Destination destination);
// Read as std::string and written from a std::string_view by encode_set_pcb_revision_request.
PacketSize encode_get_pcb_revision_request(std::uint16_t version, Destination destination);
// The mode byte is sent as given, since these declarations put no range on it; clearing takes no
// argument.
PacketSize encode_set_led_test_mode_request(std::uint16_t version, Destination destination,
                                            std::uint8_t mode);
PacketSize encode_clear_led_test_mode_request(std::uint16_t version, Destination destination);
PacketSize encode_reboot_device_request(std::uint16_t version, Destination destination,
                                        std::uint32_t value);
// The firmware update uses three requests: START, SEND_CHUNK and FINALIZE. total_size is a
// std::uint32_t, so an image of 4294967296 bytes or more cannot be announced. The reply decodes to
// a std::uint16_t.
PacketSize encode_update_firmware_start_request(std::uint16_t version, Destination destination,
                                                std::uint8_t kind, std::uint32_t total_size);
// A rejected chunk fails with ChunkRejected rather than a service error, so a caller can tell it
// apart from other failures.
PacketSize encode_update_firmware_send_chunk_request(std::uint16_t version, Destination destination,
                                                     std::uint32_t chunk_index,
                                                     std::span<const std::uint8_t> chunk);
// A successful ProtocolResult from its decoder does not mean the firmware was accepted; the caller
// must still test the returned ServiceStatus.
PacketSize encode_update_firmware_finalize_request(std::uint16_t version, Destination destination);
// The selector is sent as given; decode_read_voltages_response is the only decoder here that
// returns a signed type.
PacketSize encode_read_voltages_request(std::uint16_t version, Destination destination,
                                        std::uint8_t selector);
// Each USB power setter takes a single byte and is answered with a status only.
PacketSize encode_set_usb_power_out_request(std::uint16_t version, Destination destination,
                                            std::uint8_t value);
PacketSize encode_set_usb_power_in_request(std::uint16_t version, Destination destination,
                                           std::uint8_t value);
PacketSize encode_set_serial_number_request(std::uint16_t version, Destination destination,
                                            std::uint64_t serial_number);
PacketSize encode_get_brand_ean_request(std::uint16_t version, Destination destination);
// Brand EAN has both a getter and a setter here; product EAN has only a setter.
PacketSize encode_set_brand_ean_request(std::uint16_t version, Destination destination,
                                        std::uint64_t ean);
PacketSize encode_set_product_ean_request(std::uint16_t version, Destination destination,
                                          std::uint64_t ean);
PacketSize encode_get_manufacturing_date_request(std::uint16_t version, Destination destination);
// Takes a raw unsigned count while the getter returns std::chrono::sys_seconds. To write back a
// read date, pass time_since_epoch().count(); a point 1000000000 s after the epoch becomes
// 1000000000, while a negative count wraps when converted to std::uint64_t.
PacketSize encode_set_manufacturing_date_request(std::uint16_t version, Destination destination,
                                                 std::uint64_t seconds_since_1970);
PacketSize encode_set_pcb_revision_request(std::uint16_t version, Destination destination,
                                           std::string_view pcb_revision);
PacketSize encode_factory_reset_request(std::uint16_t version, Destination destination);
// The command is a raw 32-bit value, while the TC10 state read back decodes to a single
// std::uint8_t.
PacketSize encode_interface_send_tc10_command_request(std::uint16_t version,
                                                      Destination destination,
                                                      std::uint16_t interface_index,
                                                      std::uint32_t tc10_command);
PacketSize encode_interface_get_tc10_state_request(std::uint16_t version, Destination destination,
                                                   std::uint16_t interface_index);

// ---- Responses -----------------------------------------------------------------------------

ProtocolResult<std::uint16_t> decode_get_version_response(Source source);

// Each text decoder returns an owned std::string, so the result stays valid after source is reused
// or freed.
ProtocolResult<std::string> decode_device_get_name_response(std::uint16_t version, Source source);
ProtocolResult<std::string> decode_device_get_nickname_response(std::uint16_t version,
                                                                Source source);
ProtocolResult<std::string> decode_interface_get_nickname_response(std::uint16_t version,
                                                                   Source source);
ProtocolResult<std::string> decode_get_firmware_version_response(std::uint16_t version,
                                                                 Source source);
ProtocolResult<std::string> decode_get_bootloader_version_response(std::uint16_t version,
                                                                   Source source);
ProtocolResult<std::string> decode_get_pcb_revision_response(std::uint16_t version, Source source);

// On success a ProtocolResult<void> holds nothing, so testing it is the caller's whole job.
ProtocolResult<void> decode_device_set_nickname_response(std::uint16_t version, Source source);
ProtocolResult<void> decode_identify_device_response(std::uint16_t version, Source source);
ProtocolResult<void> decode_interface_set_nickname_response(std::uint16_t version, Source source);
ProtocolResult<void> decode_identify_interface_response(std::uint16_t version, Source source);
ProtocolResult<void> decode_set_eth_interface_mode_response(std::uint16_t version, Source source);
ProtocolResult<void> decode_set_led_test_mode_response(std::uint16_t version, Source source);
ProtocolResult<void> decode_clear_led_test_mode_response(std::uint16_t version, Source source);
ProtocolResult<void> decode_reboot_device_response(std::uint16_t version, Source source);
ProtocolResult<void> decode_set_usb_power_out_response(std::uint16_t version, Source source);
ProtocolResult<void> decode_set_usb_power_in_response(std::uint16_t version, Source source);
ProtocolResult<void> decode_set_serial_number_response(std::uint16_t version, Source source);
ProtocolResult<void> decode_set_brand_ean_response(std::uint16_t version, Source source);
ProtocolResult<void> decode_set_product_ean_response(std::uint16_t version, Source source);
ProtocolResult<void> decode_set_manufacturing_date_response(std::uint16_t version, Source source);
ProtocolResult<void> decode_set_pcb_revision_response(std::uint16_t version, Source source);
ProtocolResult<void> decode_factory_reset_response(std::uint16_t version, Source source);
ProtocolResult<void> decode_interface_send_tc10_command_response(std::uint16_t version,
                                                                 Source source);
// A non-zero status fails with ProtocolError::chunk_rejected().
ProtocolResult<void> decode_update_firmware_send_chunk_response(std::uint16_t version,
                                                                Source source);
// The device's verdict on the whole firmware, for the caller to judge.
ProtocolResult<ServiceStatus> decode_update_firmware_finalize_response(std::uint16_t version,
                                                                       Source source);

// Returns the same type as the EAN and serial setters, so a value read here can be written back
// without conversion.
ProtocolResult<std::uint64_t> decode_get_firmware_ean_response(std::uint16_t version,
                                                               Source source);
ProtocolResult<std::uint64_t> decode_get_feature_ean_response(std::uint16_t version, Source source);
ProtocolResult<std::uint64_t> decode_get_ean_response(std::uint16_t version, Source source);
ProtocolResult<std::uint64_t> decode_get_brand_ean_response(std::uint16_t version, Source source);
ProtocolResult<std::uint64_t> decode_get_serial_number_response(std::uint16_t version,
                                                                Source source);
// Two decoders yield std::uint16_t: the interface count and the reply to UPDATE_FIRMWARE_START.
ProtocolResult<std::uint16_t> decode_get_num_interfaces_response(std::uint16_t version,
                                                                 Source source);
ProtocolResult<std::uint16_t> decode_update_firmware_start_response(std::uint16_t version,
                                                                    Source source);
// Seconds since 1970-01-01 00:00:00 UTC as a point in time; a count too large for
// std::chrono::sys_seconds fails with ConversionFailed.
ProtocolResult<std::chrono::sys_seconds> decode_get_manufacturing_date_response(
    std::uint16_t version, Source source);
// InterfaceStatus has a defaulted ==, so two decoded statuses can be compared directly.
ProtocolResult<InterfaceStatus> decode_get_interface_status_response(std::uint16_t version,
                                                                     Source source);
// EthConfig's defaulted == compares the lists in order; eth_config_from_mode_word lists link modes
// by ascending speed class and Primary before Secondary.
ProtocolResult<EthConfig> decode_get_supported_eth_interface_modes_response(std::uint16_t version,
                                                                            Source source);
ProtocolResult<EthConfig> decode_get_eth_interface_mode_response(std::uint16_t version,
                                                                 Source source);
ProtocolResult<std::int32_t> decode_read_voltages_response(std::uint16_t version, Source source);
// The TC10 state comes back as a raw byte, with no enumeration applied at this layer.
ProtocolResult<std::uint8_t> decode_interface_get_tc10_state_response(std::uint16_t version,
                                                                      Source source);

}  // namespace qz_protocol::typed
