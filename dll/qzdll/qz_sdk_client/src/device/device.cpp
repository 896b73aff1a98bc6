/*
 * Implements Device's operations as exchanges over the device's shared connection. Each call
 * passes connection_->exchange an operation name, an encoder that builds the request for protocol
 * version v, and a decoder that parses the response for the same version; the result is the
 * decoded value or an error. The three update_ methods are handshake steps.
 * update_protocol_version asks for the version under a session and stores it there, while
 * update_ean and update_serial_number cache their values in the Device. get_interfaces turns the
 * reported count into records that share the connection.
 */
#include "device/device.h"

#include "interface/interface.h"
#include "util/device_text.h"

#include <cstdio>
#include <string>

namespace qz_sdk_client::device {

namespace typed = qz_protocol::typed;
using typed::Destination;
using typed::Source;

// Each operation names itself in send-failure texts by its qualified name.
#define QZ_OPERATION(name) "qz_sdk_client::device::Device::" #name

Result<std::string> Device::get_name() {
    return connection_->exchange(
        QZ_OPERATION(get_name),
        [](std::uint16_t v, Destination d) { return typed::encode_device_get_name_request(v, d); },
        [](std::uint16_t v, Source s) { return typed::decode_device_get_name_response(v, s); });
}

Result<std::string> Device::get_nickname() {
    return connection_->exchange(
        QZ_OPERATION(get_nickname),
        [](std::uint16_t v, Destination d) {
            return typed::encode_device_get_nickname_request(v, d);
        },
        [](std::uint16_t v, Source s) { return typed::decode_device_get_nickname_response(v, s); });
}

Result<void> Device::set_nickname(std::string_view nickname) {
    // The text is checked before anything is sent. A rejected nickname returns the check's error,
    // and no request is built.
    if (auto checked = util::check_device_text("Nickname", nickname); !checked)
        return checked;
    return connection_->exchange(
        QZ_OPERATION(set_nickname),
        [nickname](std::uint16_t v, Destination d) {
            return typed::encode_device_set_nickname_request(v, d, nickname);
        },
        [](std::uint16_t v, Source s) { return typed::decode_device_set_nickname_response(v, s); });
}

Result<void> Device::identify() {
    return connection_->exchange(
        QZ_OPERATION(identify),
        [](std::uint16_t v, Destination d) { return typed::encode_identify_device_request(v, d); },
        [](std::uint16_t v, Source s) { return typed::decode_identify_device_response(v, s); });
}

Result<std::uint64_t> Device::get_firmware_ean() {
    return connection_->exchange(
        QZ_OPERATION(get_firmware_ean),
        [](std::uint16_t v, Destination d) { return typed::encode_get_firmware_ean_request(v, d); },
        [](std::uint16_t v, Source s) { return typed::decode_get_firmware_ean_response(v, s); });
}

Result<std::uint64_t> Device::get_feature_ean() {
    return connection_->exchange(
        QZ_OPERATION(get_feature_ean),
        [](std::uint16_t v, Destination d) { return typed::encode_get_feature_ean_request(v, d); },
        [](std::uint16_t v, Source s) { return typed::decode_get_feature_ean_response(v, s); });
}

Result<std::string> Device::get_firmware_version() {
    return connection_->exchange(
        QZ_OPERATION(get_firmware_version),
        [](std::uint16_t v, Destination d) {
            return typed::encode_get_firmware_version_request(v, d);
        },
        [](std::uint16_t v, Source s) {
            return typed::decode_get_firmware_version_response(v, s);
        });
}

Result<std::string> Device::get_bootloader_version() {
    return connection_->exchange(
        QZ_OPERATION(get_bootloader_version),
        [](std::uint16_t v, Destination d) {
            return typed::encode_get_bootloader_version_request(v, d);
        },
        [](std::uint16_t v, Source s) {
            return typed::decode_get_bootloader_version_response(v, s);
        });
}

Result<std::string> Device::get_pcb_revision() {
    return connection_->exchange(
        QZ_OPERATION(get_pcb_revision),
        [](std::uint16_t v, Destination d) { return typed::encode_get_pcb_revision_request(v, d); },
        [](std::uint16_t v, Source s) { return typed::decode_get_pcb_revision_response(v, s); });
}

Result<std::chrono::sys_seconds> Device::get_manufacturing_date() {
    return connection_->exchange(
        QZ_OPERATION(get_manufacturing_date),
        [](std::uint16_t v, Destination d) {
            return typed::encode_get_manufacturing_date_request(v, d);
        },
        [](std::uint16_t v, Source s) {
            return typed::decode_get_manufacturing_date_response(v, s);
        });
}

Result<std::vector<interface::Interface>> Device::get_interfaces() {
    auto count = connection_->exchange(
        QZ_OPERATION(get_interfaces),
        [](std::uint16_t v, Destination d) {
            return typed::encode_get_num_interfaces_request(v, d);
        },
        [](std::uint16_t v, Source s) { return typed::decode_get_num_interfaces_response(v, s); });
    if (!count)
        return error::fail(std::move(count).error());
    // Example: a device answering 300 is refused and its line goes to standard error, while 256 is
    // still accepted. The cap also bounds the reservation below.
    if (*count > kMaxInterfaces) {
        const std::string text = "Device claims " + std::to_string(*count) +
                                 " interfaces; at most " + std::to_string(kMaxInterfaces) +
                                 " are accepted";
        const std::string line = "qz_api: " + text + "\n";
        // NOLINTNEXTLINE(cert-err33-c): a diagnostic line that cannot be written has nowhere to go
        std::fwrite(line.data(), 1, line.size(), stderr);
        return error::fail(error::Error(error::Error::Kind::ApiError, text));
    }
    std::vector<interface::Interface> interfaces;
    interfaces.reserve(*count);
    for (std::uint32_t index = 0; index < *count; ++index)
        interfaces.emplace_back(connection_, index);
    return interfaces;
}

Result<void> Device::update_protocol_version() {
    // The version request and set_protocol_version both run through this one session, so the
    // stored version is the one this exchange read.
    auto session = connection_->lock();
    if (!session)
        return error::fail(std::move(session).error());
    auto version = session->exchange(
        QZ_OPERATION(update_protocol_version),
        [](std::uint16_t, Destination d) { return typed::encode_get_version_request(d); },
        [](std::uint16_t, Source s) { return typed::decode_get_version_response(s); });
    if (!version)
        return error::fail(std::move(version).error());
    session->set_protocol_version(*version);
    return {};
}

Result<void> Device::update_ean() {
    auto ean = connection_->exchange(
        QZ_OPERATION(update_ean),
        [](std::uint16_t v, Destination d) { return typed::encode_get_ean_request(v, d); },
        [](std::uint16_t v, Source s) { return typed::decode_get_ean_response(v, s); });
    if (!ean)
        return error::fail(std::move(ean).error());
    // The cached EAN is what get_ean and sort_devices read, and it stays 0 until this succeeds.
    ean_ = *ean;
    return {};
}

Result<void> Device::update_serial_number() {
    auto serial_number = connection_->exchange(
        QZ_OPERATION(update_serial_number),
        [](std::uint16_t v, Destination d) {
            return typed::encode_get_serial_number_request(v, d);
        },
        [](std::uint16_t v, Source s) { return typed::decode_get_serial_number_response(v, s); });
    if (!serial_number)
        return error::fail(std::move(serial_number).error());
    // The same holds for the serial number, the second sort key: it stays 0 when this step fails
    // or has not run.
    serial_number_ = *serial_number;
    return {};
}

}  // namespace qz_sdk_client::device
