// Runs every response decoder, raw and typed, on arbitrary received bytes. Unless the input's
// flag byte says otherwise, the packet's command is set to each decoder's response code in turn,
// so every decoder gets past its command check and reads its fields.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol_base/command.h"
#include "typed/commands.h"
#include "v1/client_protocol.h"

using namespace qz_protocol;
namespace cp = qz_protocol::v1::client_protocol;
namespace typed = qz_protocol::typed;

namespace {

// abort turns a broken relation between a raw and a typed decoder into a crash the fuzzer reports.
void check(bool condition) {
    if (!condition)
        std::abort();
}

using Source = std::span<const std::uint8_t>;

template <typename Raw, typename Typed>
void text_decoder(std::uint16_t version, Source source, Raw raw, Typed typed_decode) {
    // Prefilled with '#' so a raw decoder that reports success without writing a NUL terminator
    // fails the memchr check.
    std::array<char, typed::kTextBufferSize> buffer;
    buffer.fill('#');
    // A raw decoder that fails may leave the buffer in any state, so the terminator is checked
    // only on success.
    if (raw(version, source, std::span<char>(buffer)) == QZ_PROTOCOL_STATUS_SUCCESS) {
        check(std::memchr(buffer.data(), '\0', buffer.size()) != nullptr);
    }
    // The typed text must fit the same buffer with room for a terminator and hold no NUL of its
    // own.
    const auto text = typed_decode(version, source);
    if (text) {
        check(text->size() < typed::kTextBufferSize);
        check(text->find('\0') == std::string::npos);
    }
}

template <typename Raw, typename Typed>
void status_decoder(std::uint16_t version, Source source, Raw raw, Typed typed_decode) {
    // Both decoders read the same bytes; the raw status is compared only when the typed decoder
    // succeeds.
    std::uint16_t status = 0;
    const auto raw_result = raw(version, source, status);
    // The typed decoder's failure reason is not compared, only whether it succeeded.
    const auto typed_result = typed_decode(version, source);
    // The typed decoder succeeds only when the raw one does with status 0.
    if (typed_result)
        check(raw_result == QZ_PROTOCOL_STATUS_SUCCESS && status == 0);
}

template <typename T, typename Raw, typename Typed>
void value_decoder(std::uint16_t version, Source source, Raw raw, Typed typed_decode) {
    // Checked in one direction only: the raw decoder may succeed where the typed one fails, but
    // not the reverse. value starts value-initialized, so struct fields begin at zero.
    T value{};
    const auto raw_result = raw(version, source, value);
    const auto typed_result = typed_decode(version, source);
    if (typed_result)
        check(raw_result == QZ_PROTOCOL_STATUS_SUCCESS);
}

// A captureless lambda converts to the plain function pointer run, so every entry shares one type
// and the table can be a plain constant array.
struct Decoder {
    std::uint16_t response;
    void (*run)(std::uint16_t version, Source source);
};

// Token pasting builds both decoder names from one stem: TEXT(code, get_pcb_revision) calls
// cp::decode_get_pcb_revision_response and typed::decode_get_pcb_revision_response.
#define TEXT(code, name)                                                                       \
    Decoder {                                                                                  \
        code, [](std::uint16_t v, Source s) {                                                  \
            text_decoder(v, s, cp::decode_##name##_response, typed::decode_##name##_response); \
        }                                                                                      \
    }
// Same pasting for decoders that answer with a status word only.
#define STATUS(code, name)                                                                       \
    Decoder {                                                                                    \
        code, [](std::uint16_t v, Source s) {                                                    \
            status_decoder(v, s, cp::decode_##name##_response, typed::decode_##name##_response); \
        }                                                                                        \
    }
// T is the raw decoder's output type, such as std::uint64_t for the EANs or
// cp::InterfaceStatusFields.
#define VALUE(code, T, name)                                                                       \
    Decoder {                                                                                      \
        code, [](std::uint16_t v, Source s) {                                                      \
            value_decoder<T>(v, s, cp::decode_##name##_response, typed::decode_##name##_response); \
        }                                                                                          \
    }

// The hand-written entries cover decoders whose arguments or checks do not fit the three macros;
// every entry runs on every input.
const Decoder kDecoders[] = {
    Decoder{QZ_PROTOCOL_COMMAND_GET_VERSION_RESPONSE,
            [](std::uint16_t, Source s) {
                // This decoder takes no version; success must agree in both directions and the
                // typed value must equal the raw one.
                std::uint16_t version = 0;
                const auto raw = cp::decode_get_version_response(s, version);
                const auto typed_version = typed::decode_get_version_response(s);
                check(static_cast<bool>(typed_version) == (raw == QZ_PROTOCOL_STATUS_SUCCESS));
                if (typed_version)
                    check(*typed_version == version);
            }},
    TEXT(QZ_PROTOCOL_COMMAND_DEVICE_GET_NAME_RESPONSE, device_get_name),
    TEXT(QZ_PROTOCOL_COMMAND_DEVICE_GET_NICKNAME_RESPONSE, device_get_nickname),
    TEXT(QZ_PROTOCOL_COMMAND_INTERFACE_GET_NICKNAME_RESPONSE, interface_get_nickname),
    TEXT(QZ_PROTOCOL_COMMAND_GET_FIRMWARE_VERSION_RESPONSE, get_firmware_version),
    TEXT(QZ_PROTOCOL_COMMAND_GET_BOOTLOADER_VERSION_RESPONSE, get_bootloader_version),
    TEXT(QZ_PROTOCOL_COMMAND_GET_PCB_REVISION_RESPONSE, get_pcb_revision),
    STATUS(QZ_PROTOCOL_COMMAND_DEVICE_SET_NICKNAME_RESPONSE, device_set_nickname),
    STATUS(QZ_PROTOCOL_COMMAND_IDENTIFY_DEVICE_RESPONSE, identify_device),
    STATUS(QZ_PROTOCOL_COMMAND_INTERFACE_SET_NICKNAME_RESPONSE, interface_set_nickname),
    STATUS(QZ_PROTOCOL_COMMAND_IDENTIFY_INTERFACE_RESPONSE, identify_interface),
    STATUS(QZ_PROTOCOL_COMMAND_SET_ETH_INTERFACE_MODE_RESPONSE, set_eth_interface_mode),
    STATUS(QZ_PROTOCOL_COMMAND_SET_LED_TEST_MODE_RESPONSE, set_led_test_mode),
    STATUS(QZ_PROTOCOL_COMMAND_CLEAR_LED_TEST_MODE_RESPONSE, clear_led_test_mode),
    STATUS(QZ_PROTOCOL_COMMAND_REBOOT_DEVICE_RESPONSE, reboot_device),
    STATUS(QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_SEND_CHUNK_RESPONSE, update_firmware_send_chunk),
    STATUS(QZ_PROTOCOL_COMMAND_SET_USB_POWER_OUT_RESPONSE, set_usb_power_out),
    STATUS(QZ_PROTOCOL_COMMAND_SET_USB_POWER_IN_RESPONSE, set_usb_power_in),
    STATUS(QZ_PROTOCOL_COMMAND_SET_SERIAL_NUMBER_RESPONSE, set_serial_number),
    STATUS(QZ_PROTOCOL_COMMAND_SET_BRAND_EAN_RESPONSE, set_brand_ean),
    STATUS(QZ_PROTOCOL_COMMAND_SET_PRODUCT_EAN_RESPONSE, set_product_ean),
    STATUS(QZ_PROTOCOL_COMMAND_SET_MANUFACTURING_DATE_RESPONSE, set_manufacturing_date),
    STATUS(QZ_PROTOCOL_COMMAND_SET_PCB_REVISION_RESPONSE, set_pcb_revision),
    STATUS(QZ_PROTOCOL_COMMAND_FACTORY_RESET_RESPONSE, factory_reset),
    STATUS(QZ_PROTOCOL_COMMAND_INTERFACE_SEND_TC10_COMMAND_RESPONSE, interface_send_tc10_command),
    Decoder{QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_FINALIZE_RESPONSE,
            [](std::uint16_t v, Source s) {
                std::uint16_t status = 0;
                // Success must agree both ways, and the typed verdict is a success exactly when
                // the raw status is 0.
                const auto raw = cp::decode_update_firmware_finalize_response(v, s, status);
                const auto verdict = typed::decode_update_firmware_finalize_response(v, s);
                check(static_cast<bool>(verdict) == (raw == QZ_PROTOCOL_STATUS_SUCCESS));
                if (verdict)
                    check(verdict->is_success() == (status == 0));
            }},
    VALUE(QZ_PROTOCOL_COMMAND_GET_FIRMWARE_EAN_RESPONSE, std::uint64_t, get_firmware_ean),
    VALUE(QZ_PROTOCOL_COMMAND_GET_FEATURE_EAN_RESPONSE, std::uint64_t, get_feature_ean),
    VALUE(QZ_PROTOCOL_COMMAND_GET_EAN_RESPONSE, std::uint64_t, get_ean),
    VALUE(QZ_PROTOCOL_COMMAND_GET_BRAND_EAN_RESPONSE, std::uint64_t, get_brand_ean),
    VALUE(QZ_PROTOCOL_COMMAND_GET_SERIAL_NUMBER_RESPONSE, std::uint64_t, get_serial_number),
    VALUE(QZ_PROTOCOL_COMMAND_GET_MANUFACTURING_DATE_RESPONSE, std::uint64_t,
          get_manufacturing_date),
    VALUE(QZ_PROTOCOL_COMMAND_GET_NUM_INTERFACES_RESPONSE, std::uint16_t, get_num_interfaces),
    VALUE(QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_START_RESPONSE, std::uint16_t, update_firmware_start),
    VALUE(QZ_PROTOCOL_COMMAND_GET_INTERFACE_STATUS_RESPONSE, cp::InterfaceStatusFields,
          get_interface_status),
    Decoder{QZ_PROTOCOL_COMMAND_GET_SUPPORTED_ETH_INTERFACE_MODES_RESPONSE,
            [](std::uint16_t v, Source s) {
                std::uint16_t status = 0, mode = 0;
                (void)cp::decode_get_supported_eth_interface_modes_response(v, s, status, mode);
                // The raw result is ignored here; only the typed config's list lengths are
                // bounded.
                const auto config = typed::decode_get_supported_eth_interface_modes_response(v, s);
                if (config)
                    check(config->link_modes.size() <= 3 && config->aux_modes.size() <= 2);
            }},
    Decoder{QZ_PROTOCOL_COMMAND_GET_ETH_INTERFACE_MODE_RESPONSE,
            [](std::uint16_t v, Source s) {
                // Unlike the supported-modes entry, this one ties the typed config to the typed
                // encoder and decoder rather than to the raw result.
                std::uint16_t status = 0, mode = 0;
                (void)cp::decode_get_eth_interface_mode_response(v, s, status, mode);
                const auto config = typed::decode_get_eth_interface_mode_response(v, s);
                // Round trip: encoding the decoded config as a mode word and decoding it again
                // must give the same config.
                if (config)
                    check(typed::eth_config_from_mode_word(typed::to_mode_word(*config)).value() ==
                          *config);
            }},
    Decoder{QZ_PROTOCOL_COMMAND_READ_VOLTAGES_RESPONSE,
            [](std::uint16_t v, Source s) {
                std::uint16_t status = 0;
                // Voltage and TC10 decoders are only run, so the fuzzer checks them for crashes
                // and bad reads, not for agreement.
                std::int32_t value = 0;
                (void)cp::decode_read_voltages_response(v, s, status, value);
                (void)typed::decode_read_voltages_response(v, s);
            }},
    Decoder{QZ_PROTOCOL_COMMAND_INTERFACE_GET_TC10_STATE_RESPONSE,
            [](std::uint16_t v, Source s) {
                std::uint16_t status = 0;
                std::uint8_t state = 0;
                (void)cp::decode_interface_get_tc10_state_response(v, s, status, state);
                (void)typed::decode_interface_get_tc10_state_response(v, s);
            }},
};

}  // namespace

// Returning 0 from every path tells libFuzzer the input was processed; only check's abort signals
// a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first two bytes are the version and the flag byte; the remaining size - 2 bytes are the
    // packet.
    if (size < 2)
        return 0;
    // Only versions 0 to 3 are tried: a first byte of 0x06 gives version 2.
    const std::uint16_t version = data[0] % 4;
    // With bit 0 set the packet keeps its own command bytes, so decoders also see commands that
    // are not theirs.
    const bool keep_command = (data[1] & 1) != 0;
    for (const Decoder& decoder : kDecoders) {
        // An exact-size copy per decoder, so any read past the received bytes is caught.
        std::vector<std::uint8_t> source(data + 2, data + size);
        if (!keep_command && source.size() >= 2) {
            // The response code goes in low byte first: 0x1234 gives 0x34 then 0x12. Packets under
            // 2 bytes go through unchanged.
            source[0] = static_cast<std::uint8_t>(decoder.response & 0xFF);
            source[1] = static_cast<std::uint8_t>(decoder.response >> 8);
        }
        decoder.run(version, source);
    }
    return 0;
}
