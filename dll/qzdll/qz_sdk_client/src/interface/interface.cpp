/*
 * Each method of Interface runs one request/response exchange on the device's shared connection.
 * It builds an encoder lambda that captures the 16-bit wire index and any argument, and a decoder
 * lambda for the answer. It passes both to DeviceConnection::exchange under an operation name.
 * exchange takes the connection's lock and encodes into the connection's buffer with the session's
 * protocol version. It then sends the request, reads the answer into the same buffer and decodes
 * it. A failure at any of these steps comes back as the Result's error, and no method depends on
 * another having been called first.
 */
#include "interface/interface.h"

#include "util/device_text.h"

namespace qz_sdk_client::interface {

namespace typed = qz_protocol::typed;
using typed::Destination;
using typed::Source;

// Stringizes the bare method name into a qualified one: QZ_OPERATION(identify) gives
// "qz_sdk_client::interface::Interface::identify", which send_packet extends to
// "...::identify::{{closure}} request" in its failure text.
#define QZ_OPERATION(name) "qz_sdk_client::interface::Interface::" #name

Result<std::string> Interface::get_nickname() {
    return connection_->exchange(
        QZ_OPERATION(get_nickname),
        [i = wire_index()](std::uint16_t v, Destination d) {
            return typed::encode_interface_get_nickname_request(v, d, i);
        },
        [](std::uint16_t v, Source s) {
            return typed::decode_interface_get_nickname_response(v, s);
        });
}

Result<void> Interface::set_nickname(std::string_view nickname) {
    // Validation runs before the lock is taken, so a rejected nickname sends nothing. A 128-byte
    // name fails with ApiError, and one with a NUL byte fails with Utf8Error.
    if (auto checked = util::check_device_text("Interface nickname", nickname); !checked)
        return checked;
    return connection_->exchange(
        QZ_OPERATION(set_nickname),
        [i = wire_index(), nickname](std::uint16_t v, Destination d) {
            return typed::encode_interface_set_nickname_request(v, d, i, nickname);
        },
        [](std::uint16_t v, Source s) {
            return typed::decode_interface_set_nickname_response(v, s);
        });
}

Result<typed::InterfaceStatus> Interface::get_status() {
    return connection_->exchange(
        QZ_OPERATION(get_status),
        [i = wire_index()](std::uint16_t v, Destination d) {
            return typed::encode_get_interface_status_request(v, d, i);
        },
        [](std::uint16_t v, Source s) {
            return typed::decode_get_interface_status_response(v, s);
        });
}

Result<typed::EthConfig> Interface::get_eth_config() {
    return connection_->exchange(
        QZ_OPERATION(get_eth_config),
        [i = wire_index()](std::uint16_t v, Destination d) {
            return typed::encode_get_eth_interface_mode_request(v, d, i);
        },
        [](std::uint16_t v, Source s) {
            return typed::decode_get_eth_interface_mode_response(v, s);
        });
}

Result<typed::EthConfig> Interface::get_supported_eth_configs() {
    return connection_->exchange(
        QZ_OPERATION(get_supported_eth_configs),
        [i = wire_index()](std::uint16_t v, Destination d) {
            return typed::encode_get_supported_eth_interface_modes_request(v, d, i);
        },
        [](std::uint16_t v, Source s) {
            return typed::decode_get_supported_eth_interface_modes_response(v, s);
        });
}

Result<void> Interface::set_eth_config(const typed::EthConfig& config) {
    return connection_->exchange(
        QZ_OPERATION(set_eth_config),
        [i = wire_index(), &config](std::uint16_t v, Destination d) {
            return typed::encode_set_eth_interface_mode_request(v, d, i, config);
        },
        [](std::uint16_t v, Source s) {
            return typed::decode_set_eth_interface_mode_response(v, s);
        });
}

Result<std::uint8_t> Interface::get_tc10_state() {
    return connection_->exchange(
        QZ_OPERATION(get_tc10_state),
        [i = wire_index()](std::uint16_t v, Destination d) {
            return typed::encode_interface_get_tc10_state_request(v, d, i);
        },
        [](std::uint16_t v, Source s) {
            // The state byte is handed back as the device sent it, with no interpretation.
            return typed::decode_interface_get_tc10_state_response(v, s);
        });
}

Result<void> Interface::send_tc10_command(std::uint8_t command) {
    return connection_->exchange(
        QZ_OPERATION(send_tc10_command),
        [i = wire_index(), command](std::uint16_t v, Destination d) {
            // The command byte goes to the encoder as given; nothing here restricts its value.
            return typed::encode_interface_send_tc10_command_request(v, d, i, command);
        },
        [](std::uint16_t v, Source s) {
            return typed::decode_interface_send_tc10_command_response(v, s);
        });
}

Result<void> Interface::identify() {
    return connection_->exchange(
        QZ_OPERATION(identify),
        [i = wire_index()](std::uint16_t v, Destination d) {
            return typed::encode_identify_interface_request(v, d, i);
        },
        [](std::uint16_t v, Source s) { return typed::decode_identify_interface_response(v, s); });
}

}  // namespace qz_sdk_client::interface
