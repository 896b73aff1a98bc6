/*
 * Encodes client requests into a caller's Destination buffer and decodes device responses from a
 * Source, reporting every outcome as a qz_protocol_status_t. Each encoder except GET_VERSION first
 * checks the negotiated protocol version against the command's lowest version. It then goes
 * through build_request: init a Packet with a payload reservation, append the fields in wire
 * order, serialize, and only then report the packet size. Each decoder except GET_VERSION gates
 * the version the same way, parses the Source and has open_response refuse error answers and
 * foreign commands. The value decoders read into locals that reach the out-parameters only after
 * every read has succeeded. QZ_TRY carries the first failing status back out.
 */
#include "v1/client_protocol.h"

#include "protocol_base/command.h"
#include "protocol_base/packet.h"
#include "version_gate/version_gate.h"

namespace qz_protocol::v1::client_protocol {
namespace {

using protocol_base::Packet;

// Lowest protocol version of the command pairs that are younger than version 1.
constexpr std::uint16_t kV1 = 1;
// The device nickname commands and the TC10 commands gate on this. Every other gated command uses
// kV1.
constexpr std::uint16_t kV2 = 2;

// Evaluates the expression once and, on any status other than SUCCESS, returns that status from
// the enclosing function. Inside the build and read lambdas below, that means returning from the
// lambda; the helper that called the lambda then passes the status on with its own QZ_TRY. The
// do/while(false) wrapper lets a use stand as a single statement after an unbraced if.
#define QZ_TRY(expression)                                        \
    do {                                                          \
        if (const qz_protocol_status_t qz_status_ = (expression); \
            qz_status_ != QZ_PROTOCOL_STATUS_SUCCESS) {           \
            return qz_status_;                                    \
        }                                                         \
    } while (false)

// Builds a request: reserve, append the fields (`build`), serialize into `destination`.
template <typename Build>
qz_protocol_status_t build_request(qz_protocol_command_t command,
                                   std::uint32_t reserved_payload_size, Destination destination,
                                   std::size_t& packet_size, Build&& build) {
    Packet packet;
    QZ_TRY(packet.init(command, reserved_payload_size));
    QZ_TRY(build(packet));
    // serialize is the only step that is handed the Destination, so a failure in init or in the
    // field appends returns before anything is serialized into the caller's buffer.
    QZ_TRY(packet.serialize(destination));
    // packet_size is assigned only after serialize succeeds. On any failure the caller's variable
    // keeps its previous value.
    packet_size = packet.size();
    return QZ_PROTOCOL_STATUS_SUCCESS;
}

template <typename Build>
qz_protocol_status_t encode_request(std::uint16_t version, std::uint16_t lowest_version,
                                    qz_protocol_command_t command,
                                    std::uint32_t reserved_payload_size, Destination destination,
                                    std::size_t& packet_size, Build&& build) {
    // The gate runs before any Packet exists. A command newer than the device's version is refused
    // with the gate's own status, and destination and packet_size are left untouched.
    QZ_TRY(version_gate::check(version, lowest_version));
    return build_request(command, reserved_payload_size, destination, packet_size,
                         std::forward<Build>(build));
}

qz_protocol_status_t encode_empty(std::uint16_t version, std::uint16_t lowest_version,
                                  qz_protocol_command_t command, Destination destination,
                                  std::size_t& packet_size) {
    // Empty requests reserve no payload and append nothing, so the packet carries only the
    // command.
    return encode_request(version, lowest_version, command, 0, destination, packet_size,
                          [](Packet&) { return QZ_PROTOCOL_STATUS_SUCCESS; });
}

qz_protocol_status_t encode_index(std::uint16_t version, std::uint16_t lowest_version,
                                  qz_protocol_command_t command, Destination destination,
                                  std::uint16_t interface_index, std::size_t& packet_size) {
    // Reserves 2 bytes, exactly the single u16 interface index that the lambda appends.
    return encode_request(version, lowest_version, command, 2, destination, packet_size,
                          [&](Packet& packet) { return packet.append_u16(interface_index); });
}

qz_protocol_status_t encode_u8(std::uint16_t version, qz_protocol_command_t command,
                               Destination destination, std::uint8_t value,
                               std::size_t& packet_size) {
    // Single-byte setters are all gated on kV1 and reserve the one byte they append. Any value
    // from 0 to 255 is encoded unchecked.
    return encode_request(version, kV1, command, 1, destination, packet_size,
                          [&](Packet& packet) { return packet.append_u8(value); });
}

qz_protocol_status_t encode_u64(std::uint16_t version, qz_protocol_command_t command,
                                Destination destination, std::uint64_t value,
                                std::size_t& packet_size) {
    // 64-bit setters (serial number, EANs, manufacturing date) are gated on kV1, reserve 8 bytes
    // and make one append_u64.
    return encode_request(version, kV1, command, 8, destination, packet_size,
                          [&](Packet& packet) { return packet.append_u64(value); });
}

// Parses a response and checks its command: an error response or any other command than
// `expected` refuses it before a field is read.
qz_protocol_status_t open_response(Source source, qz_protocol_command_t expected, Packet& packet) {
    // A parse failure is returned as is, before the command is looked at.
    QZ_TRY(packet.parse(source));
    // This test comes before the command match. A device error answer is therefore reported as
    // SERVICE_API_ERROR rather than as the PROTOCOL_ERROR that any other foreign command gets.
    if (packet.command() == QZ_PROTOCOL_ERROR_RESPONSE) {
        return QZ_PROTOCOL_STATUS_SERVICE_API_ERROR;
    }
    if (packet.command() != expected) {
        return QZ_PROTOCOL_STATUS_PROTOCOL_ERROR;
    }
    return QZ_PROTOCOL_STATUS_SUCCESS;
}

template <typename Read>
qz_protocol_status_t decode_response(std::uint16_t version, std::uint16_t lowest_version,
                                     qz_protocol_command_t expected, Source source, Read&& read) {
    // The version is checked before the Source is parsed. With version 1 and lowest kV2, the
    // Source is never read and the gate's status is returned.
    QZ_TRY(version_gate::check(version, lowest_version));
    Packet packet;
    QZ_TRY(open_response(source, expected, packet));
    // The reader's status is the decoder's result, and the reader alone decides which
    // out-parameters are written.
    return read(packet);
}

qz_protocol_status_t decode_text(std::uint16_t version, std::uint16_t lowest_version,
                                 qz_protocol_command_t expected, Source source,
                                 std::span<char> text) {
    return decode_response(version, lowest_version, expected, source, [&](Packet& packet) {
        // The span's pointer and length go straight to read_string, with no local copy. This
        // differs from the value decoders, which stage their result in a local.
        return packet.read_string(text.data(), text.size());
    });
}

template <typename T>
qz_protocol_status_t decode_value(std::uint16_t version, std::uint16_t lowest_version,
                                  qz_protocol_command_t expected, Source source, T& out) {
    return decode_response(version, lowest_version, expected, source, [&](Packet& packet) {
        // The value is read into a zero-initialised local, so out keeps its old value when the
        // payload is too short.
        T value{};
        qz_protocol_status_t status;
        // The read is chosen at compile time by width. 8-byte types take read_u64, and the
        // static_assert makes any width other than 2 a compile error, which limits this helper to
        // the u64 and u16 outputs used here.
        if constexpr (sizeof(T) == 8) {
            status = packet.read_u64(value);
        } else {
            static_assert(sizeof(T) == 2);
            status = packet.read_u16(value);
        }
        if (status == QZ_PROTOCOL_STATUS_SUCCESS) {
            out = value;
        }
        // The read status is returned whether or not out was written. On failure it is the only
        // result.
        return status;
    });
}

qz_protocol_status_t decode_status(std::uint16_t version, std::uint16_t lowest_version,
                                   qz_protocol_command_t expected, Source source,
                                   std::uint16_t& service_status) {
    // A service status is two bytes wide, so it takes the read_u16 branch of decode_value. The raw
    // code is handed back without being mapped; a successful return only means the response was
    // read.
    return decode_value(version, lowest_version, expected, source, service_status);
}

// The two Ethernet mode responses: status, then mode word; a payload without room for the
// status is a protocol error.
qz_protocol_status_t decode_status_and_mode(std::uint16_t version, qz_protocol_command_t expected,
                                            Source source, std::uint16_t& service_status,
                                            std::uint16_t& mode_word) {
    // Both Ethernet mode answers use this helper and gate on kV1. They differ only in the expected
    // command.
    return decode_response(version, kV1, expected, source, [&](Packet& packet) {
        std::uint16_t status = 0;
        std::uint16_t mode = 0;
        // A missing status is reported as PROTOCOL_ERROR, whatever read_u16 returned. A missing
        // mode word, below, passes on read_u16's own status instead.
        if (packet.read_u16(status) != QZ_PROTOCOL_STATUS_SUCCESS) {
            return QZ_PROTOCOL_STATUS_PROTOCOL_ERROR;
        }
        QZ_TRY(packet.read_u16(mode));
        // Both outputs are written together, and only after both reads have succeeded. A response
        // cut off after the status therefore leaves service_status unchanged as well.
        service_status = status;
        mode_word = mode;
        return QZ_PROTOCOL_STATUS_SUCCESS;
    });
}

}  // namespace

// ---- GET_VERSION -------------------------------------------------------------------------------

qz_protocol_status_t encode_get_version_request(Destination destination, std::size_t& packet_size) {
    // Takes no version and skips version_gate, so this empty request is encoded the same way for
    // any device.
    return build_request(QZ_PROTOCOL_COMMAND_GET_VERSION_REQUEST, 0, destination, packet_size,
                         [](Packet&) { return QZ_PROTOCOL_STATUS_SUCCESS; });
}

qz_protocol_status_t decode_get_version_response(Source source, std::uint16_t& protocol_version) {
    Packet packet;
    // The GET_VERSION response is not version-gated either, since no version argument exists here.
    // A parse failure is returned as is.
    QZ_TRY(packet.parse(source));
    // No error-response test here: anything but the version response is a protocol error.
    if (packet.command() != QZ_PROTOCOL_COMMAND_GET_VERSION_RESPONSE) {
        return QZ_PROTOCOL_STATUS_PROTOCOL_ERROR;
    }
    std::uint16_t value = 0;
    // A payload shorter than a u16 returns read_u16's status and leaves protocol_version
    // unchanged.
    QZ_TRY(packet.read_u16(value));
    protocol_version = value;
    return QZ_PROTOCOL_STATUS_SUCCESS;
}

// ---- Requests without payload ------------------------------------------------------------------

qz_protocol_status_t encode_device_get_name_request(std::uint16_t version, Destination destination,
                                                    std::size_t& packet_size) {
    return encode_empty(version, kV1, QZ_PROTOCOL_COMMAND_DEVICE_GET_NAME_REQUEST, destination,
                        packet_size);
}
qz_protocol_status_t encode_device_get_nickname_request(std::uint16_t version,
                                                        Destination destination,
                                                        std::size_t& packet_size) {
    // The device nickname needs protocol version 2. A version-1 device gets the gate's refusal
    // instead of a packet.
    return encode_empty(version, kV2, QZ_PROTOCOL_COMMAND_DEVICE_GET_NICKNAME_REQUEST, destination,
                        packet_size);
}
qz_protocol_status_t encode_identify_device_request(std::uint16_t version, Destination destination,
                                                    std::size_t& packet_size) {
    return encode_empty(version, kV1, QZ_PROTOCOL_COMMAND_IDENTIFY_DEVICE_REQUEST, destination,
                        packet_size);
}
qz_protocol_status_t encode_get_firmware_ean_request(std::uint16_t version, Destination destination,
                                                     std::size_t& packet_size) {
    return encode_empty(version, kV1, QZ_PROTOCOL_COMMAND_GET_FIRMWARE_EAN_REQUEST, destination,
                        packet_size);
}
qz_protocol_status_t encode_get_feature_ean_request(std::uint16_t version, Destination destination,
                                                    std::size_t& packet_size) {
    return encode_empty(version, kV1, QZ_PROTOCOL_COMMAND_GET_FEATURE_EAN_REQUEST, destination,
                        packet_size);
}
qz_protocol_status_t encode_get_num_interfaces_request(std::uint16_t version,
                                                       Destination destination,
                                                       std::size_t& packet_size) {
    return encode_empty(version, kV1, QZ_PROTOCOL_COMMAND_GET_NUM_INTERFACES_REQUEST, destination,
                        packet_size);
}
qz_protocol_status_t encode_get_serial_number_request(std::uint16_t version,
                                                      Destination destination,
                                                      std::size_t& packet_size) {
    return encode_empty(version, kV1, QZ_PROTOCOL_COMMAND_GET_SERIAL_NUMBER_REQUEST, destination,
                        packet_size);
}
qz_protocol_status_t encode_get_firmware_version_request(std::uint16_t version,
                                                         Destination destination,
                                                         std::size_t& packet_size) {
    return encode_empty(version, kV1, QZ_PROTOCOL_COMMAND_GET_FIRMWARE_VERSION_REQUEST, destination,
                        packet_size);
}
qz_protocol_status_t encode_get_bootloader_version_request(std::uint16_t version,
                                                           Destination destination,
                                                           std::size_t& packet_size) {
    return encode_empty(version, kV1, QZ_PROTOCOL_COMMAND_GET_BOOTLOADER_VERSION_REQUEST,
                        destination, packet_size);
}
qz_protocol_status_t encode_get_ean_request(std::uint16_t version, Destination destination,
                                            std::size_t& packet_size) {
    return encode_empty(version, kV1, QZ_PROTOCOL_COMMAND_GET_EAN_REQUEST, destination,
                        packet_size);
}
qz_protocol_status_t encode_get_pcb_revision_request(std::uint16_t version, Destination destination,
                                                     std::size_t& packet_size) {
    return encode_empty(version, kV1, QZ_PROTOCOL_COMMAND_GET_PCB_REVISION_REQUEST, destination,
                        packet_size);
}
qz_protocol_status_t encode_clear_led_test_mode_request(std::uint16_t version,
                                                        Destination destination,
                                                        std::size_t& packet_size) {
    return encode_empty(version, kV1, QZ_PROTOCOL_COMMAND_CLEAR_LED_TEST_MODE_REQUEST, destination,
                        packet_size);
}
qz_protocol_status_t encode_update_firmware_finalize_request(std::uint16_t version,
                                                             Destination destination,
                                                             std::size_t& packet_size) {
    // The finalize request carries no payload. Its answer is read by
    // decode_update_firmware_finalize_response as a bare service status.
    return encode_empty(version, kV1, QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_FINALIZE_REQUEST,
                        destination, packet_size);
}
qz_protocol_status_t encode_get_brand_ean_request(std::uint16_t version, Destination destination,
                                                  std::size_t& packet_size) {
    return encode_empty(version, kV1, QZ_PROTOCOL_COMMAND_GET_BRAND_EAN_REQUEST, destination,
                        packet_size);
}
qz_protocol_status_t encode_get_manufacturing_date_request(std::uint16_t version,
                                                           Destination destination,
                                                           std::size_t& packet_size) {
    return encode_empty(version, kV1, QZ_PROTOCOL_COMMAND_GET_MANUFACTURING_DATE_REQUEST,
                        destination, packet_size);
}
qz_protocol_status_t encode_factory_reset_request(std::uint16_t version, Destination destination,
                                                  std::size_t& packet_size) {
    // Factory reset also has no payload. decode_factory_reset_response reads the device's answer
    // as a single u16 service status.
    return encode_empty(version, kV1, QZ_PROTOCOL_COMMAND_FACTORY_RESET_REQUEST, destination,
                        packet_size);
}

// ---- Requests with fields ----------------------------------------------------------------------

qz_protocol_status_t encode_device_set_nickname_request(std::uint16_t version,
                                                        Destination destination,
                                                        std::string_view nickname,
                                                        std::size_t& packet_size) {
    // The reservation is 0 because the nickname's length varies. This command is gated on kV2,
    // while the interface nickname setter needs only kV1.
    return encode_request(version, kV2, QZ_PROTOCOL_COMMAND_DEVICE_SET_NICKNAME_REQUEST, 0,
                          destination, packet_size,
                          [&](Packet& packet) { return packet.append_string(nickname); });
}

qz_protocol_status_t encode_interface_get_nickname_request(std::uint16_t version,
                                                           Destination destination,
                                                           std::uint16_t interface_index,
                                                           std::size_t& packet_size) {
    // The interface nickname commands are version 1, even though the device nickname commands need
    // version 2.
    return encode_index(version, kV1, QZ_PROTOCOL_COMMAND_INTERFACE_GET_NICKNAME_REQUEST,
                        destination, interface_index, packet_size);
}

qz_protocol_status_t encode_interface_set_nickname_request(std::uint16_t version,
                                                           Destination destination,
                                                           std::uint16_t interface_index,
                                                           std::string_view nickname,
                                                           std::size_t& packet_size) {
    // Reserves 2 bytes, which covers only the interface index. The payload order is index first,
    // then the nickname string.
    return encode_request(version, kV1, QZ_PROTOCOL_COMMAND_INTERFACE_SET_NICKNAME_REQUEST, 2,
                          destination, packet_size, [&](Packet& packet) {
                              QZ_TRY(packet.append_u16(interface_index));
                              return packet.append_string(nickname);
                          });
}

qz_protocol_status_t encode_get_interface_status_request(std::uint16_t version,
                                                         Destination destination,
                                                         std::uint16_t interface_index,
                                                         std::size_t& packet_size) {
    return encode_index(version, kV1, QZ_PROTOCOL_COMMAND_GET_INTERFACE_STATUS_REQUEST, destination,
                        interface_index, packet_size);
}

qz_protocol_status_t encode_identify_interface_request(std::uint16_t version,
                                                       Destination destination,
                                                       std::uint16_t interface_index,
                                                       std::size_t& packet_size) {
    return encode_index(version, kV1, QZ_PROTOCOL_COMMAND_IDENTIFY_INTERFACE_REQUEST, destination,
                        interface_index, packet_size);
}

qz_protocol_status_t encode_get_supported_eth_interface_modes_request(std::uint16_t version,
                                                                      Destination destination,
                                                                      std::uint16_t interface_index,
                                                                      std::size_t& packet_size) {
    return encode_index(version, kV1, QZ_PROTOCOL_COMMAND_GET_SUPPORTED_ETH_INTERFACE_MODES_REQUEST,
                        destination, interface_index, packet_size);
}

qz_protocol_status_t encode_set_eth_interface_mode_request(std::uint16_t version,
                                                           Destination destination,
                                                           std::uint16_t interface_index,
                                                           std::uint32_t mode_word,
                                                           std::size_t& packet_size) {
    // Reserves 4 bytes: the u16 interface index plus the mode word narrowed to u16.
    return encode_request(version, kV1, QZ_PROTOCOL_COMMAND_SET_ETH_INTERFACE_MODE_REQUEST, 4,
                          destination, packet_size, [&](Packet& packet) {
                              QZ_TRY(packet.append_u16(interface_index));
                              // mode_word arrives as 32 bits but travels as 16. Values above
                              // kMaxU16Field return VALUE_OUT_OF_BOUNDS instead of being cut down
                              // by the cast. Because the check runs inside the build step, the
                              // packet is never serialized and packet_size stays unchanged.
                              if (mode_word > kMaxU16Field) {
                                  return QZ_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS;
                              }
                              return packet.append_u16(static_cast<std::uint16_t>(mode_word));
                          });
}

qz_protocol_status_t encode_get_eth_interface_mode_request(std::uint16_t version,
                                                           Destination destination,
                                                           std::uint16_t interface_index,
                                                           std::size_t& packet_size) {
    return encode_index(version, kV1, QZ_PROTOCOL_COMMAND_GET_ETH_INTERFACE_MODE_REQUEST,
                        destination, interface_index, packet_size);
}

qz_protocol_status_t encode_set_led_test_mode_request(std::uint16_t version,
                                                      Destination destination, std::uint8_t mode,
                                                      std::size_t& packet_size) {
    // The LED test mode byte goes through encode_u8 and is not range-checked here.
    return encode_u8(version, QZ_PROTOCOL_COMMAND_SET_LED_TEST_MODE_REQUEST, destination, mode,
                     packet_size);
}

qz_protocol_status_t encode_reboot_device_request(std::uint16_t version, Destination destination,
                                                  std::uint32_t value, std::size_t& packet_size) {
    // The 32-bit value is written whole into the 4 reserved bytes.
    return encode_request(version, kV1, QZ_PROTOCOL_COMMAND_REBOOT_DEVICE_REQUEST, 4, destination,
                          packet_size, [&](Packet& packet) { return packet.append_u32(value); });
}

qz_protocol_status_t encode_update_firmware_start_request(std::uint16_t version,
                                                          Destination destination,
                                                          std::uint8_t kind,
                                                          std::uint32_t total_size,
                                                          std::size_t& packet_size) {
    // The payload order is the kind byte, then the u32 total size, so 1 + 4 = 5 bytes are
    // reserved.
    return encode_request(version, kV1, QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_START_REQUEST, 5,
                          destination, packet_size, [&](Packet& packet) {
                              QZ_TRY(packet.append_u8(kind));
                              return packet.append_u32(total_size);
                          });
}

qz_protocol_status_t encode_update_firmware_send_chunk_request(std::uint16_t version,
                                                               Destination destination,
                                                               std::uint32_t chunk_index,
                                                               std::span<const std::uint8_t> chunk,
                                                               std::size_t& packet_size) {
    // The gate runs before the size checks, so an old version is reported ahead of an oversized
    // chunk.
    QZ_TRY(version_gate::check(version, kV1));
    // Both the chunk index and the chunk length must fit within kMaxU16Field. Either one out of
    // range gives VALUE_OUT_OF_BOUNDS before any buffer check.
    if (chunk_index > kMaxU16Field || chunk.size() > kMaxU16Field) {
        return QZ_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS;
    }
    // Header, index and count take 8 bytes. A chunk that cannot fit is refused before any storage
    // is reserved for it (the device picks the chunk size; it must not reach the reservation
    // limit).
    if (chunk.size() + 8 > destination.size() ||
        chunk.size() + 8 > protocol_base::QZ_COMMAND_PAYLOAD_MAX_LEN) {
        // Example: a 1000-byte chunk needs 1008 bytes in both the destination and
        // QZ_COMMAND_PAYLOAD_MAX_LEN. With a 1004-byte destination, this returns BUFFER_TOO_SMALL
        // before build_request runs.
        return QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL;
    }
    // The payload reservation is chunk.size() + 4. For a 1000-byte chunk that is 1004, set against
    // the 1008 checked above.
    return build_request(QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_SEND_CHUNK_REQUEST,
                         static_cast<std::uint32_t>(chunk.size() + 4), destination, packet_size,
                         [&](Packet& packet) {
                             // The index is appended first and the chunk bytes second; the cast
                             // relies on the kMaxU16Field check above.
                             QZ_TRY(packet.append_u16(static_cast<std::uint16_t>(chunk_index)));
                             return packet.append_bytes(chunk);
                         });
}

qz_protocol_status_t encode_read_voltages_request(std::uint16_t version, Destination destination,
                                                  std::uint8_t selector, std::size_t& packet_size) {
    return encode_request(version, kV1, QZ_PROTOCOL_COMMAND_READ_VOLTAGES_REQUEST, 1, destination,
                          packet_size, [&](Packet& packet) {
                              // An out-of-range selector gives CONVERSION_ERROR, a different code
                              // from the VALUE_OUT_OF_BOUNDS used by the other range checks. The
                              // check runs after the version gate and packet init, so a version
                              // refusal wins over a bad selector.
                              if (selector > kMaxVoltageSelector) {
                                  return QZ_PROTOCOL_STATUS_CONVERSION_ERROR;
                              }
                              return packet.append_u8(selector);
                          });
}

qz_protocol_status_t encode_set_usb_power_out_request(std::uint16_t version,
                                                      Destination destination, std::uint8_t value,
                                                      std::size_t& packet_size) {
    // The USB power in and out setters share encode_u8 and encode any byte.
    return encode_u8(version, QZ_PROTOCOL_COMMAND_SET_USB_POWER_OUT_REQUEST, destination, value,
                     packet_size);
}
qz_protocol_status_t encode_set_usb_power_in_request(std::uint16_t version, Destination destination,
                                                     std::uint8_t value, std::size_t& packet_size) {
    return encode_u8(version, QZ_PROTOCOL_COMMAND_SET_USB_POWER_IN_REQUEST, destination, value,
                     packet_size);
}
qz_protocol_status_t encode_set_serial_number_request(std::uint16_t version,
                                                      Destination destination,
                                                      std::uint64_t serial_number,
                                                      std::size_t& packet_size) {
    return encode_u64(version, QZ_PROTOCOL_COMMAND_SET_SERIAL_NUMBER_REQUEST, destination,
                      serial_number, packet_size);
}
qz_protocol_status_t encode_set_brand_ean_request(std::uint16_t version, Destination destination,
                                                  std::uint64_t ean, std::size_t& packet_size) {
    return encode_u64(version, QZ_PROTOCOL_COMMAND_SET_BRAND_EAN_REQUEST, destination, ean,
                      packet_size);
}
qz_protocol_status_t encode_set_product_ean_request(std::uint16_t version, Destination destination,
                                                    std::uint64_t ean, std::size_t& packet_size) {
    return encode_u64(version, QZ_PROTOCOL_COMMAND_SET_PRODUCT_EAN_REQUEST, destination, ean,
                      packet_size);
}
qz_protocol_status_t encode_set_manufacturing_date_request(std::uint16_t version,
                                                           Destination destination,
                                                           std::uint64_t seconds_since_1970,
                                                           std::size_t& packet_size) {
    // The seconds count is carried as a plain u64, like the serial number and the EANs.
    return encode_u64(version, QZ_PROTOCOL_COMMAND_SET_MANUFACTURING_DATE_REQUEST, destination,
                      seconds_since_1970, packet_size);
}

qz_protocol_status_t encode_set_pcb_revision_request(std::uint16_t version, Destination destination,
                                                     std::string_view pcb_revision,
                                                     std::size_t& packet_size) {
    // The PCB revision string is sent with a zero reservation and gated on kV1.
    return encode_request(version, kV1, QZ_PROTOCOL_COMMAND_SET_PCB_REVISION_REQUEST, 0,
                          destination, packet_size,
                          [&](Packet& packet) { return packet.append_string(pcb_revision); });
}

qz_protocol_status_t encode_interface_send_tc10_command_request(std::uint16_t version,
                                                                Destination destination,
                                                                std::uint16_t interface_index,
                                                                std::uint32_t tc10_command,
                                                                std::size_t& packet_size) {
    // Version 2 only. Reserves 3 bytes: the u16 index and the one-byte command.
    return encode_request(version, kV2, QZ_PROTOCOL_COMMAND_INTERFACE_SEND_TC10_COMMAND_REQUEST, 3,
                          destination, packet_size, [&](Packet& packet) {
                              QZ_TRY(packet.append_u16(interface_index));
                              // tc10_command is passed in as 32 bits, but anything above
                              // kMaxU8Field is refused with VALUE_OUT_OF_BOUNDS rather than
                              // narrowed by the cast.
                              if (tc10_command > kMaxU8Field) {
                                  return QZ_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS;
                              }
                              return packet.append_u8(static_cast<std::uint8_t>(tc10_command));
                          });
}

qz_protocol_status_t encode_interface_get_tc10_state_request(std::uint16_t version,
                                                             Destination destination,
                                                             std::uint16_t interface_index,
                                                             std::size_t& packet_size) {
    // The TC10 state query has an index-only payload and needs version 2.
    return encode_index(version, kV2, QZ_PROTOCOL_COMMAND_INTERFACE_GET_TC10_STATE_REQUEST,
                        destination, interface_index, packet_size);
}

// ---- Text responses ----------------------------------------------------------------------------

qz_protocol_status_t decode_device_get_name_response(std::uint16_t version, Source source,
                                                     std::span<char> text) {
    // The text decoders differ only in the expected response command and the lowest version. The
    // device nickname needs kV2; the interface nickname and the rest need kV1.
    return decode_text(version, kV1, QZ_PROTOCOL_COMMAND_DEVICE_GET_NAME_RESPONSE, source, text);
}
qz_protocol_status_t decode_device_get_nickname_response(std::uint16_t version, Source source,
                                                         std::span<char> text) {
    return decode_text(version, kV2, QZ_PROTOCOL_COMMAND_DEVICE_GET_NICKNAME_RESPONSE, source,
                       text);
}
qz_protocol_status_t decode_interface_get_nickname_response(std::uint16_t version, Source source,
                                                            std::span<char> text) {
    return decode_text(version, kV1, QZ_PROTOCOL_COMMAND_INTERFACE_GET_NICKNAME_RESPONSE, source,
                       text);
}
qz_protocol_status_t decode_get_firmware_version_response(std::uint16_t version, Source source,
                                                          std::span<char> text) {
    return decode_text(version, kV1, QZ_PROTOCOL_COMMAND_GET_FIRMWARE_VERSION_RESPONSE, source,
                       text);
}
qz_protocol_status_t decode_get_bootloader_version_response(std::uint16_t version, Source source,
                                                            std::span<char> text) {
    return decode_text(version, kV1, QZ_PROTOCOL_COMMAND_GET_BOOTLOADER_VERSION_RESPONSE, source,
                       text);
}
qz_protocol_status_t decode_get_pcb_revision_response(std::uint16_t version, Source source,
                                                      std::span<char> text) {
    return decode_text(version, kV1, QZ_PROTOCOL_COMMAND_GET_PCB_REVISION_RESPONSE, source, text);
}

// ---- Status responses --------------------------------------------------------------------------

qz_protocol_status_t decode_device_set_nickname_response(std::uint16_t version, Source source,
                                                         std::uint16_t& service_status) {
    // A SUCCESS return from any status decoder means only that the response was read. The device's
    // own verdict is in service_status and still has to be tested by the caller.
    return decode_status(version, kV2, QZ_PROTOCOL_COMMAND_DEVICE_SET_NICKNAME_RESPONSE, source,
                         service_status);
}
qz_protocol_status_t decode_identify_device_response(std::uint16_t version, Source source,
                                                     std::uint16_t& service_status) {
    return decode_status(version, kV1, QZ_PROTOCOL_COMMAND_IDENTIFY_DEVICE_RESPONSE, source,
                         service_status);
}
qz_protocol_status_t decode_interface_set_nickname_response(std::uint16_t version, Source source,
                                                            std::uint16_t& service_status) {
    return decode_status(version, kV1, QZ_PROTOCOL_COMMAND_INTERFACE_SET_NICKNAME_RESPONSE, source,
                         service_status);
}
qz_protocol_status_t decode_identify_interface_response(std::uint16_t version, Source source,
                                                        std::uint16_t& service_status) {
    return decode_status(version, kV1, QZ_PROTOCOL_COMMAND_IDENTIFY_INTERFACE_RESPONSE, source,
                         service_status);
}
qz_protocol_status_t decode_set_eth_interface_mode_response(std::uint16_t version, Source source,
                                                            std::uint16_t& service_status) {
    return decode_status(version, kV1, QZ_PROTOCOL_COMMAND_SET_ETH_INTERFACE_MODE_RESPONSE, source,
                         service_status);
}
qz_protocol_status_t decode_set_led_test_mode_response(std::uint16_t version, Source source,
                                                       std::uint16_t& service_status) {
    return decode_status(version, kV1, QZ_PROTOCOL_COMMAND_SET_LED_TEST_MODE_RESPONSE, source,
                         service_status);
}
qz_protocol_status_t decode_clear_led_test_mode_response(std::uint16_t version, Source source,
                                                         std::uint16_t& service_status) {
    return decode_status(version, kV1, QZ_PROTOCOL_COMMAND_CLEAR_LED_TEST_MODE_RESPONSE, source,
                         service_status);
}
qz_protocol_status_t decode_reboot_device_response(std::uint16_t version, Source source,
                                                   std::uint16_t& service_status) {
    return decode_status(version, kV1, QZ_PROTOCOL_COMMAND_REBOOT_DEVICE_RESPONSE, source,
                         service_status);
}
// A chunk answer is read like any other status. A non-zero device code still returns SUCCESS here,
// with that code left in service_status.
qz_protocol_status_t decode_update_firmware_send_chunk_response(std::uint16_t version,
                                                                Source source,
                                                                std::uint16_t& service_status) {
    return decode_status(version, kV1, QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_SEND_CHUNK_RESPONSE,
                         source, service_status);
}
qz_protocol_status_t decode_update_firmware_finalize_response(std::uint16_t version, Source source,
                                                              std::uint16_t& service_status) {
    return decode_status(version, kV1, QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_FINALIZE_RESPONSE,
                         source, service_status);
}
qz_protocol_status_t decode_set_usb_power_out_response(std::uint16_t version, Source source,
                                                       std::uint16_t& service_status) {
    return decode_status(version, kV1, QZ_PROTOCOL_COMMAND_SET_USB_POWER_OUT_RESPONSE, source,
                         service_status);
}
qz_protocol_status_t decode_set_usb_power_in_response(std::uint16_t version, Source source,
                                                      std::uint16_t& service_status) {
    return decode_status(version, kV1, QZ_PROTOCOL_COMMAND_SET_USB_POWER_IN_RESPONSE, source,
                         service_status);
}
qz_protocol_status_t decode_set_serial_number_response(std::uint16_t version, Source source,
                                                       std::uint16_t& service_status) {
    return decode_status(version, kV1, QZ_PROTOCOL_COMMAND_SET_SERIAL_NUMBER_RESPONSE, source,
                         service_status);
}
qz_protocol_status_t decode_set_brand_ean_response(std::uint16_t version, Source source,
                                                   std::uint16_t& service_status) {
    return decode_status(version, kV1, QZ_PROTOCOL_COMMAND_SET_BRAND_EAN_RESPONSE, source,
                         service_status);
}
qz_protocol_status_t decode_set_product_ean_response(std::uint16_t version, Source source,
                                                     std::uint16_t& service_status) {
    return decode_status(version, kV1, QZ_PROTOCOL_COMMAND_SET_PRODUCT_EAN_RESPONSE, source,
                         service_status);
}
qz_protocol_status_t decode_set_manufacturing_date_response(std::uint16_t version, Source source,
                                                            std::uint16_t& service_status) {
    return decode_status(version, kV1, QZ_PROTOCOL_COMMAND_SET_MANUFACTURING_DATE_RESPONSE, source,
                         service_status);
}
qz_protocol_status_t decode_set_pcb_revision_response(std::uint16_t version, Source source,
                                                      std::uint16_t& service_status) {
    return decode_status(version, kV1, QZ_PROTOCOL_COMMAND_SET_PCB_REVISION_RESPONSE, source,
                         service_status);
}
qz_protocol_status_t decode_factory_reset_response(std::uint16_t version, Source source,
                                                   std::uint16_t& service_status) {
    return decode_status(version, kV1, QZ_PROTOCOL_COMMAND_FACTORY_RESET_RESPONSE, source,
                         service_status);
}
qz_protocol_status_t decode_interface_send_tc10_command_response(std::uint16_t version,
                                                                 Source source,
                                                                 std::uint16_t& service_status) {
    // The TC10 command answer needs version 2, like its request.
    return decode_status(version, kV2, QZ_PROTOCOL_COMMAND_INTERFACE_SEND_TC10_COMMAND_RESPONSE,
                         source, service_status);
}

// ---- Value responses ---------------------------------------------------------------------------

qz_protocol_status_t decode_get_firmware_ean_response(std::uint16_t version, Source source,
                                                      std::uint64_t& ean) {
    // 64-bit answers take the read_u64 branch of decode_value, and the EAN is handed back as the
    // raw number.
    return decode_value(version, kV1, QZ_PROTOCOL_COMMAND_GET_FIRMWARE_EAN_RESPONSE, source, ean);
}
qz_protocol_status_t decode_get_feature_ean_response(std::uint16_t version, Source source,
                                                     std::uint64_t& ean) {
    return decode_value(version, kV1, QZ_PROTOCOL_COMMAND_GET_FEATURE_EAN_RESPONSE, source, ean);
}
qz_protocol_status_t decode_get_ean_response(std::uint16_t version, Source source,
                                             std::uint64_t& ean) {
    return decode_value(version, kV1, QZ_PROTOCOL_COMMAND_GET_EAN_RESPONSE, source, ean);
}
qz_protocol_status_t decode_get_brand_ean_response(std::uint16_t version, Source source,
                                                   std::uint64_t& ean) {
    return decode_value(version, kV1, QZ_PROTOCOL_COMMAND_GET_BRAND_EAN_RESPONSE, source, ean);
}
qz_protocol_status_t decode_get_serial_number_response(std::uint16_t version, Source source,
                                                       std::uint64_t& serial_number) {
    return decode_value(version, kV1, QZ_PROTOCOL_COMMAND_GET_SERIAL_NUMBER_RESPONSE, source,
                        serial_number);
}
qz_protocol_status_t decode_get_manufacturing_date_response(std::uint16_t version, Source source,
                                                            std::uint64_t& seconds_since_1970) {
    return decode_value(version, kV1, QZ_PROTOCOL_COMMAND_GET_MANUFACTURING_DATE_RESPONSE, source,
                        seconds_since_1970);
}
// The interface count is a u16, so it is read through the 2-byte branch.
qz_protocol_status_t decode_get_num_interfaces_response(std::uint16_t version, Source source,
                                                        std::uint16_t& interface_count) {
    return decode_value(version, kV1, QZ_PROTOCOL_COMMAND_GET_NUM_INTERFACES_RESPONSE, source,
                        interface_count);
}
qz_protocol_status_t decode_update_firmware_start_response(std::uint16_t version, Source source,
                                                           std::uint16_t& chunk_size) {
    // The answer to UPDATE_FIRMWARE_START is a single u16, chunk_size, read like any other 2-byte
    // value and written only on success.
    return decode_value(version, kV1, QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_START_RESPONSE, source,
                        chunk_size);
}

qz_protocol_status_t decode_get_interface_status_response(std::uint16_t version, Source source,
                                                          InterfaceStatusFields& fields) {
    // Five payload bytes are read in wire order: interface type, reserved, mode word (u16) and
    // link state. The reserved byte is kept in fields along with the others.
    return decode_response(version, kV1, QZ_PROTOCOL_COMMAND_GET_INTERFACE_STATUS_RESPONSE, source,
                           [&](Packet& packet) {
                               InterfaceStatusFields read;
                               QZ_TRY(packet.read_u8(read.interface_type));
                               QZ_TRY(packet.read_u8(read.reserved));
                               QZ_TRY(packet.read_u16(read.mode_word));
                               QZ_TRY(packet.read_u8(read.link_state));
                               // fields is assigned as a whole, and only after all four reads
                               // succeed. A short payload leaves the caller's struct as it was.
                               fields = read;
                               return QZ_PROTOCOL_STATUS_SUCCESS;
                           });
}

qz_protocol_status_t decode_get_supported_eth_interface_modes_response(
    std::uint16_t version, Source source, std::uint16_t& service_status, std::uint16_t& mode_word) {
    // Gets a service status followed by the supported mode word for one interface.
    return decode_status_and_mode(version,
                                  QZ_PROTOCOL_COMMAND_GET_SUPPORTED_ETH_INTERFACE_MODES_RESPONSE,
                                  source, service_status, mode_word);
}
qz_protocol_status_t decode_get_eth_interface_mode_response(std::uint16_t version, Source source,
                                                            std::uint16_t& service_status,
                                                            std::uint16_t& mode_word) {
    return decode_status_and_mode(version, QZ_PROTOCOL_COMMAND_GET_ETH_INTERFACE_MODE_RESPONSE,
                                  source, service_status, mode_word);
}

qz_protocol_status_t decode_read_voltages_response(std::uint16_t version, Source source,
                                                   std::uint16_t& service_status,
                                                   std::int32_t& value) {
    // Reads a u16 status and then a signed 32-bit reading. Unlike decode_status_and_mode, a
    // missing status returns read_u16's own code here. Neither output changes unless both reads
    // succeed.
    return decode_response(version, kV1, QZ_PROTOCOL_COMMAND_READ_VOLTAGES_RESPONSE, source,
                           [&](Packet& packet) {
                               std::uint16_t status = 0;
                               std::int32_t reading = 0;
                               QZ_TRY(packet.read_u16(status));
                               QZ_TRY(packet.read_i32(reading));
                               service_status = status;
                               value = reading;
                               return QZ_PROTOCOL_STATUS_SUCCESS;
                           });
}

qz_protocol_status_t decode_interface_get_tc10_state_response(std::uint16_t version, Source source,
                                                              std::uint16_t& service_status,
                                                              std::uint8_t& tc10_state) {
    // Version 2 only. Reads a u16 status followed by a one-byte state, and writes both outputs
    // only when both reads succeed.
    return decode_response(version, kV2, QZ_PROTOCOL_COMMAND_INTERFACE_GET_TC10_STATE_RESPONSE,
                           source, [&](Packet& packet) {
                               std::uint16_t status = 0;
                               std::uint8_t state = 0;
                               QZ_TRY(packet.read_u16(status));
                               QZ_TRY(packet.read_u8(state));
                               service_status = status;
                               tc10_state = state;
                               return QZ_PROTOCOL_STATUS_SUCCESS;
                           });
}

}  // namespace qz_protocol::v1::client_protocol
