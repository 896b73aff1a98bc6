/*
 * Checks the v1 client protocol's request encoders and response decoders against hand-built wire
 * bytes from bytes.h. Encoders take the protocol version, a Destination buffer and a size
 * reference that receives the written length, and each catalogue case is compared byte for byte
 * with a packet built by packet() and string_field(). The version gate, bounded arguments and
 * buffer limits are probed at their edges. Each decoder is then fed its own response code, its
 * request code, the shared error response, and short or surplus payloads from a Source span.
 */
#include "v1/client_protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <ostream>
#include <string>

#include "bytes.h"
#include "protocol_base/command.h"

namespace qz_protocol::v1::client_protocol {
namespace {

using testing::Bytes;
using testing::packet;
using testing::string_field;

// Exchange buffer size used by most cases; the limit tests pick their largest chunk and nickname
// so that the whole packet comes to exactly these 4096 bytes.
constexpr std::size_t kExchangeBufferSize = 4096;

// ---- Requests -------------------------------------------------------------------------------

using Encoder =
    std::function<qz_protocol_status_t(std::uint16_t version, Destination, std::size_t&)>;

// One row of the request catalogue: a label for test output, a call that encodes into the given
// buffer, and the complete packet expected from it.
struct RequestCase {
    const char* name;
    // Receives the version under test, the destination span and the size reference to fill, and
    // returns the encoder's status.
    Encoder encode;
    Bytes expected;

    // Lets GoogleTest show only the label for a failing parameter instead of the callable and byte
    // vector.
    friend void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }
};

class RequestBytes : public ::testing::TestWithParam<RequestCase> {};

// Every case is encoded at protocol version 2, where both the v1 and the v2 commands are open, and
// only the first size bytes are compared, so anything left in the buffer past the packet does not
// matter.
TEST_P(RequestBytes, MatchTheWireLayout) {
    const auto& c = GetParam();
    std::array<std::uint8_t, kExchangeBufferSize> buffer{};
    std::size_t size = 0;
    ASSERT_EQ(c.encode(2, buffer, size), QZ_PROTOCOL_STATUS_SUCCESS) << c.name;
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size)), c.expected)
        << c.name;
}

// Wraps an encoder that takes nothing besides version, destination and size; the expected packet
// is the bare 4-byte header with a zero payload length.
#define EMPTY_REQUEST(fn, code)                                        \
    RequestCase {                                                      \
#fn, [](std::uint16_t v, Destination d,                        \
                std::size_t & s) { return fn(v, d, s); }, packet(code) \
    }
// Wraps an encoder that takes an interface index; index 0x0102 must appear as 0x02 0x01, so a
// swapped byte order fails the comparison.
#define INDEX_REQUEST(fn, code)                                                              \
    RequestCase {                                                                            \
#fn, [](std::uint16_t v, Destination d,                                              \
                std::size_t & s) { return fn(v, d, 0x0102, s); }, packet(code, {0x02, 0x01}) \
    }
// Wraps an encoder with further arguments, passed through from the macro call between the
// destination and the size reference; the expected packet is given in full.
#define REQUEST(fn, expected, ...)                                              \
    RequestCase {                                                               \
#fn, [](std::uint16_t v, Destination d,                                 \
                std::size_t & s) { return fn(v, d, __VA_ARGS__, s); }, expected \
    }

// Request codes here are odd and each response is the next even code, which the decoder tests use
// when they pass code minus one as a wrong code. Multi-byte arguments go out little-endian: 10000
// for the firmware start is 0x10 0x27 0x00 0x00 after a one-byte 0, and 86400 for the
// manufacturing date is 0x80 0x51 0x01 followed by five zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, RequestBytes,
    ::testing::Values(
        RequestCase{"get_version",
                    [](std::uint16_t, Destination d, std::size_t& s) {
                        // get_version takes no protocol version, so the lambda drops it; its
                        // packet is code 1 with an empty payload.
                        return encode_get_version_request(d, s);
                    },
                    Bytes{0x01, 0x00, 0x00, 0x00}},
        EMPTY_REQUEST(encode_device_get_name_request, 3),
        REQUEST(encode_device_set_nickname_request, packet(5, string_field("Bench \xE2\x82\xAC")),
                "Bench \xE2\x82\xAC"),
        EMPTY_REQUEST(encode_identify_device_request, 7),
        EMPTY_REQUEST(encode_get_firmware_ean_request, 9),
        EMPTY_REQUEST(encode_get_feature_ean_request, 11),
        EMPTY_REQUEST(encode_get_num_interfaces_request, 13),
        RequestCase{"interface 2 nickname",
                    [](std::uint16_t v, Destination d, std::size_t& s) {
                        // Index 2 is the only payload field, giving payload length 2 and the bytes
                        // 0x02 0x00.
                        return encode_interface_get_nickname_request(v, d, 2, s);
                    },
                    Bytes{0x0F, 0x00, 0x02, 0x00, 0x02, 0x00}},
        REQUEST(encode_interface_set_nickname_request,
                packet(17, testing::concat({{0x03, 0x00}, string_field("eth")})), 3, "eth"),
        INDEX_REQUEST(encode_get_interface_status_request, 19),
        INDEX_REQUEST(encode_identify_interface_request, 21),
        INDEX_REQUEST(encode_get_supported_eth_interface_modes_request, 23),
        REQUEST(encode_set_eth_interface_mode_request, packet(25, {0x01, 0x00, 0x43, 0x05}), 1,
                0x0543),
        INDEX_REQUEST(encode_get_eth_interface_mode_request, 27),
        EMPTY_REQUEST(encode_get_serial_number_request, 29),
        EMPTY_REQUEST(encode_get_firmware_version_request, 33),
        EMPTY_REQUEST(encode_get_bootloader_version_request, 37),
        EMPTY_REQUEST(encode_get_ean_request, 39),
        EMPTY_REQUEST(encode_get_pcb_revision_request, 41),
        REQUEST(encode_set_led_test_mode_request, packet(43, {0x07}), 7),
        EMPTY_REQUEST(encode_clear_led_test_mode_request, 45),
        REQUEST(encode_reboot_device_request, packet(47, {0x04, 0x03, 0x02, 0x01}), 0x01020304),
        REQUEST(encode_update_firmware_start_request, packet(49, {0x00, 0x10, 0x27, 0x00, 0x00}), 0,
                10000),
        REQUEST(encode_update_firmware_send_chunk_request,
                packet(51, {0x01, 0x00, 0x03, 0x00, 0xAA, 0xBB, 0xCC}), 1,
                std::array<std::uint8_t, 3>{0xAA, 0xBB, 0xCC}),
        EMPTY_REQUEST(encode_update_firmware_finalize_request, 53),
        REQUEST(encode_read_voltages_request, packet(55, {0x03}), 3),
        REQUEST(encode_set_usb_power_out_request, packet(57, {0x01}), 1),
        REQUEST(encode_set_usb_power_in_request, packet(59, {0x00}), 0),
        REQUEST(encode_set_serial_number_request,
                packet(61, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}),
                0x0102030405060708ULL),
        EMPTY_REQUEST(encode_get_brand_ean_request, 63),
        REQUEST(encode_set_brand_ean_request,
                packet(65, {0x21, 0x43, 0x65, 0x87, 0x09, 0x00, 0x00, 0x00}), 0x0987654321ULL),
        REQUEST(encode_set_product_ean_request,
                packet(67, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), ~0ULL),
        EMPTY_REQUEST(encode_get_manufacturing_date_request, 69),
        REQUEST(encode_set_manufacturing_date_request,
                packet(71, {0x80, 0x51, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}), 86400),
        REQUEST(encode_set_pcb_revision_request, packet(73, string_field("B")), "B"),
        EMPTY_REQUEST(encode_factory_reset_request, 75),
        REQUEST(encode_interface_send_tc10_command_request, packet(77, {0x01, 0x00, 0x01}), 1, 1),
        INDEX_REQUEST(encode_interface_get_tc10_state_request, 79),
        EMPTY_REQUEST(encode_device_get_nickname_request, 81)));

// For one protocol version, the status expected from a command present since v1 and from one
// present since v2.
struct GateCase {
    std::uint16_t version;
    qz_protocol_status_t since_v1;
    qz_protocol_status_t since_v2;

    friend void PrintTo(const GateCase& c, std::ostream* os) {
        *os << "protocol version " << c.version;
    }
};

class VersionGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(VersionGate, AppliesToEncodersAndDecodersButNotToGetVersion) {
    const auto& c = GetParam();
    std::array<std::uint8_t, 64> buffer{};
    std::size_t size = 0;
    // Version 0 knows neither command set, 1 only the v1 commands, 2 both, and a version above 2
    // is reported as unfamiliar rather than as lacking the command.
    EXPECT_EQ(encode_device_get_name_request(c.version, buffer, size), c.since_v1);
    // The nickname getter and the TC10 command follow since_v2, while the name getter follows
    // since_v1.
    EXPECT_EQ(encode_device_get_nickname_request(c.version, buffer, size), c.since_v2);
    EXPECT_EQ(encode_interface_send_tc10_command_request(c.version, buffer, 0, 1, size),
              c.since_v2);
    // get_version has no version argument, so it succeeds whatever version the case names.
    EXPECT_EQ(encode_get_version_request(buffer, size), QZ_PROTOCOL_STATUS_SUCCESS);

    std::uint64_t ean = 0;
    std::uint16_t status = 0;
    std::uint8_t state = 0;
    // Decoders are gated the same way; these packets are well-formed, so any failure comes from
    // the version alone.
    EXPECT_EQ(decode_get_ean_response(c.version, packet(40, Bytes(8, 1)), ean), c.since_v1);
    EXPECT_EQ(
        decode_interface_get_tc10_state_response(c.version, packet(80, {0, 0, 1}), status, state),
        c.since_v2);
    // The gate comes before the packet is looked at.
    EXPECT_EQ(decode_get_ean_response(c.version, Bytes{}, ean),
              c.since_v1 == QZ_PROTOCOL_STATUS_SUCCESS ? QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL
                                                       : c.since_v1);
}

// Both 3 and the largest value 0xFFFF are probed, covering the near and far ends of the range
// above 2.
INSTANTIATE_TEST_SUITE_P(
    Versions, VersionGate,
    ::testing::Values(GateCase{0, QZ_PROTOCOL_STATUS_NOT_IMPLEMENTED,
                               QZ_PROTOCOL_STATUS_NOT_IMPLEMENTED},
                      GateCase{1, QZ_PROTOCOL_STATUS_SUCCESS, QZ_PROTOCOL_STATUS_NOT_IMPLEMENTED},
                      GateCase{2, QZ_PROTOCOL_STATUS_SUCCESS, QZ_PROTOCOL_STATUS_SUCCESS},
                      GateCase{3, QZ_PROTOCOL_STATUS_UNFAMILIAR_PROTOCOL_VERSION,
                               QZ_PROTOCOL_STATUS_UNFAMILIAR_PROTOCOL_VERSION},
                      GateCase{0xFFFF, QZ_PROTOCOL_STATUS_UNFAMILIAR_PROTOCOL_VERSION,
                               QZ_PROTOCOL_STATUS_UNFAMILIAR_PROTOCOL_VERSION}));

// Each bounded argument is tried at its largest fitting value and one above: the Ethernet mode and
// the chunk index are 16-bit fields, so 0xFFFF passes and 0x10000 is out of bounds, and the TC10
// command is 8-bit, so 0xFF passes and 0x100 does not.
TEST(RequestLimits, BoundedFieldsRefuseValuesThatDoNotFit) {
    std::array<std::uint8_t, kExchangeBufferSize> buffer{};
    std::size_t size = 0;
    EXPECT_EQ(encode_set_eth_interface_mode_request(2, buffer, 0, 0xFFFF, size),
              QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(encode_set_eth_interface_mode_request(2, buffer, 0, 0x10000, size),
              QZ_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS);
    EXPECT_EQ(encode_interface_send_tc10_command_request(2, buffer, 0, 0xFF, size),
              QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(encode_interface_send_tc10_command_request(2, buffer, 0, 0x100, size),
              QZ_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS);
    const std::array<std::uint8_t, 1> one{7};
    EXPECT_EQ(encode_update_firmware_send_chunk_request(2, buffer, 0xFFFF, one, size),
              QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(encode_update_firmware_send_chunk_request(2, buffer, 0x10000, one, size),
              QZ_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS);
    // The voltage selector accepts 3, but 4 fails with a conversion error instead of a bounds
    // error, so callers see a different status for this argument than for the others.
    EXPECT_EQ(encode_read_voltages_request(2, buffer, 3, size), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(encode_read_voltages_request(2, buffer, 4, size),
              QZ_PROTOCOL_STATUS_CONVERSION_ERROR);
}

TEST(RequestLimits, FirmwareChunksMustFitTheExchangeBuffer) {
    std::array<std::uint8_t, kExchangeBufferSize> buffer{};
    std::size_t size = 0;
    // 4088 is the largest chunk for a 4096-byte buffer: 4 header bytes, a 2-byte index, a 2-byte
    // count and the data make 4096.
    const Bytes largest(4088, 0x5A);
    ASSERT_EQ(encode_update_firmware_send_chunk_request(2, buffer, 9, largest, size),
              QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(size, kExchangeBufferSize);
    // The header holds command 0x33 (51) and payload length 0x0FFC (4092 = 2 + 2 + 4088), then
    // index 9 and count 0x0FF8 (4088).
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8),
              (Bytes{0x33, 0x00, 0xFC, 0x0F, 0x09, 0x00, 0xF8, 0x0F}));
    EXPECT_EQ(buffer.back(), 0x5A);

    buffer.fill(0);
    // One byte more needs 4097 bytes; the encoder must refuse before writing anything, which the
    // zero-filled buffer then shows.
    EXPECT_EQ(encode_update_firmware_send_chunk_request(2, buffer, 0, Bytes(4089, 1), size),
              QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(buffer, (std::array<std::uint8_t, kExchangeBufferSize>{}))
        << "a refused request writes nothing";

    // The device chooses the chunk size: even the largest must be refused cleanly, not abort.
    Bytes big_buffer(70000);
    // 65535 data bytes fit the 16-bit count but make a 65543-byte packet, over the 65535-byte
    // packet limit, although the 70000-byte buffer would hold it.
    EXPECT_EQ(encode_update_firmware_send_chunk_request(2, big_buffer, 0, Bytes(65535, 1), size),
              QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL);
    // 65536 no longer fits the count, and that check is reported ahead of the packet-size check.
    EXPECT_EQ(encode_update_firmware_send_chunk_request(2, big_buffer, 0, Bytes(65536, 1), size),
              QZ_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS);
    // 65527 is the largest chunk that fits the packet: 4 + 2 + 2 + 65527 = 65535.
    EXPECT_EQ(encode_update_firmware_send_chunk_request(2, big_buffer, 0, Bytes(65527, 1), size),
              QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(size, 65535u);
}

TEST(RequestLimits, NicknamesMustFitTheExchangeBufferAndBeUtf8) {
    std::array<std::uint8_t, kExchangeBufferSize> buffer{};
    std::size_t size = 0;
    // The device nickname packet is header, 2-byte count and text, so 4090 characters fill 4096
    // exactly; the interface variant adds a 2-byte index, leaving room for 4088.
    EXPECT_EQ(encode_device_set_nickname_request(2, buffer, std::string(4090, 'n'), size),
              QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(size, kExchangeBufferSize);
    EXPECT_EQ(encode_device_set_nickname_request(2, buffer, std::string(4091, 'n'), size),
              QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(encode_interface_set_nickname_request(2, buffer, 0, std::string(4088, 'n'), size),
              QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(encode_interface_set_nickname_request(2, buffer, 0, std::string(4089, 'n'), size),
              QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL);
    // Texts beyond the field's count and beyond the packet limit.
    EXPECT_EQ(encode_device_set_nickname_request(2, buffer, std::string(65535, 'n'), size),
              QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL);
    // One more character overflows the 16-bit count itself, which gets a length-limit status
    // instead of the too-small-buffer status of 65535.
    EXPECT_EQ(encode_device_set_nickname_request(2, buffer, std::string(65536, 'n'), size),
              QZ_PROTOCOL_STATUS_EXCEEDING_STRING_LENGTH_LIMIT);
    // Text is checked as UTF-8 before it is encoded, and this sequence is refused as invalid.
    EXPECT_EQ(encode_set_pcb_revision_request(2, buffer, "\xF4\x90\x80\x80", size),
              QZ_PROTOCOL_STATUS_INVALID_UTF8_STRING);
    // A 3-byte destination cannot hold even the 4-byte header of a request without payload.
    EXPECT_EQ(encode_device_get_name_request(2, std::span<std::uint8_t>(buffer).first(3), size),
              QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL);
}

// ---- Responses ------------------------------------------------------------------------------

using StatusDecoder = qz_protocol_status_t (*)(std::uint16_t, Source, std::uint16_t&);
using U64Decoder = qz_protocol_status_t (*)(std::uint16_t, Source, std::uint64_t&);
using TextDecoder = qz_protocol_status_t (*)(std::uint16_t, Source, std::span<char>);

// Every decoder reads its own response code and refuses its request code and error responses.
template <typename Decoder, typename Out>
void check_decoder(const char* name, Decoder decode, std::uint16_t response, const Bytes& payload,
                   const Out& expected) {
    SCOPED_TRACE(name);
    Out out{};
    // The same out is reused across calls, and the failing calls make no claim on what they leave
    // in it.
    EXPECT_EQ(decode(2, packet(response, payload), out), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(out, expected);
    // response - 1 is the matching request code, so a decoder that accepted any code would be
    // caught here.
    EXPECT_EQ(decode(2, packet(response - 1, payload), out), QZ_PROTOCOL_STATUS_PROTOCOL_ERROR);
    // The shared error response is reported as a service API error even though its payload is that
    // of a success.
    EXPECT_EQ(decode(2, packet(QZ_PROTOCOL_ERROR_RESPONSE, payload), out),
              QZ_PROTOCOL_STATUS_SERVICE_API_ERROR);
    // An empty payload must fail as a short read instead of yielding a default value.
    EXPECT_EQ(decode(2, packet(response, {}), out),
              QZ_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE);
    Bytes longer = payload;
    longer.push_back(0x99);
    // Resetting out makes sure the surplus case really writes the expected value instead of
    // leaving the earlier result.
    out = Out{};
    EXPECT_EQ(decode(2, packet(response, longer), out), QZ_PROTOCOL_STATUS_SUCCESS)
        << "surplus bytes are ignored";
    EXPECT_EQ(out, expected);
}

TEST(Responses, StatusOnlyDecodersReadTheirOwnResponse) {
    const struct {
        const char* name;
        StatusDecoder decode;
        std::uint16_t code;
    } cases[] = {
        {"device_set_nickname", decode_device_set_nickname_response, 6},
        {"identify_device", decode_identify_device_response, 8},
        {"interface_set_nickname", decode_interface_set_nickname_response, 18},
        {"identify_interface", decode_identify_interface_response, 22},
        {"set_eth_interface_mode", decode_set_eth_interface_mode_response, 26},
        {"set_led_test_mode", decode_set_led_test_mode_response, 44},
        {"clear_led_test_mode", decode_clear_led_test_mode_response, 46},
        {"reboot_device", decode_reboot_device_response, 48},
        {"update_firmware_send_chunk", decode_update_firmware_send_chunk_response, 52},
        {"update_firmware_finalize", decode_update_firmware_finalize_response, 54},
        {"set_usb_power_out", decode_set_usb_power_out_response, 58},
        {"set_usb_power_in", decode_set_usb_power_in_response, 60},
        {"set_serial_number", decode_set_serial_number_response, 62},
        {"set_brand_ean", decode_set_brand_ean_response, 66},
        {"set_product_ean", decode_set_product_ean_response, 68},
        {"set_manufacturing_date", decode_set_manufacturing_date_response, 72},
        {"set_pcb_revision", decode_set_pcb_revision_response, 74},
        {"factory_reset", decode_factory_reset_response, 76},
        {"interface_send_tc10_command", decode_interface_send_tc10_command_response, 78},
    };
    for (const auto& c : cases) {
        // Each of these decoders reads one 16-bit status; 0x06 0x01 decodes little-endian to
        // 0x0106.
        check_decoder(c.name, c.decode, c.code, {0x06, 0x01}, std::uint16_t{0x0106});
    }
}

TEST(Responses, ValueDecodersReadTheirOwnResponse) {
    const Bytes ean_bytes = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const struct {
        const char* name;
        U64Decoder decode;
        std::uint16_t code;
    } cases[] = {
        {"get_firmware_ean", decode_get_firmware_ean_response, 10},
        {"get_feature_ean", decode_get_feature_ean_response, 12},
        {"get_serial_number", decode_get_serial_number_response, 30},
        {"get_ean", decode_get_ean_response, 40},
        {"get_brand_ean", decode_get_brand_ean_response, 64},
        {"get_manufacturing_date", decode_get_manufacturing_date_response, 70},
    };
    for (const auto& c : cases) {
        // The eight bytes 01 23 to EF decode little-endian to 0xEFCDAB8967452301, so a reversed or
        // truncated read gives a different value.
        check_decoder(c.name, c.decode, c.code, ean_bytes, std::uint64_t{0xEFCDAB8967452301ULL});
    }
    check_decoder("get_num_interfaces", decode_get_num_interfaces_response, 14, {0x04, 0x00},
                  std::uint16_t{4});
    check_decoder("update_firmware_start", decode_update_firmware_start_response, 50, {0xA0, 0x0F},
                  std::uint16_t{4000});
    // The interface status payload is read as a byte, a byte, a 16-bit value and a byte, so 0x82
    // 0x01 becomes 0x0182.
    check_decoder("get_interface_status", decode_get_interface_status_response, 20,
                  {0x02, 0x55, 0x82, 0x01, 0x01}, InterfaceStatusFields{2, 0x55, 0x0182, 1});
}

TEST(Responses, TextDecodersReadTheirOwnResponse) {
    const struct {
        const char* name;
        TextDecoder decode;
        std::uint16_t code;
    } cases[] = {
        {"device_get_name", decode_device_get_name_response, 4},
        {"interface_get_nickname", decode_interface_get_nickname_response, 16},
        {"get_firmware_version", decode_get_firmware_version_response, 34},
        {"get_bootloader_version", decode_get_bootloader_version_response, 38},
        {"get_pcb_revision", decode_get_pcb_revision_response, 42},
        {"device_get_nickname", decode_device_get_nickname_response, 82},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight chars hold seven text bytes and a terminator: v1.2 and 1234567 fit, 12345678 does
        // not.
        std::array<char, 8> text{};
        EXPECT_EQ(c.decode(2, packet(c.code, string_field("v1.2")), text),
                  QZ_PROTOCOL_STATUS_SUCCESS);
        EXPECT_STREQ(text.data(), "v1.2");
        EXPECT_EQ(c.decode(2, packet(c.code, string_field("1234567")), text),
                  QZ_PROTOCOL_STATUS_SUCCESS);
        EXPECT_EQ(c.decode(2, packet(c.code, string_field("12345678")), text),
                  QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(c.decode(2, packet(c.code - 1, string_field("v1.2")), text),
                  QZ_PROTOCOL_STATUS_PROTOCOL_ERROR);
        // The error response carries no payload here and is still a service API error, so the code
        // is checked before any field is read.
        EXPECT_EQ(c.decode(2, packet(QZ_PROTOCOL_ERROR_RESPONSE), text),
                  QZ_PROTOCOL_STATUS_SERVICE_API_ERROR);
        // The count announces two bytes but only one follows, so the string read runs past the
        // payload.
        EXPECT_EQ(c.decode(2, packet(c.code, {0x02, 0x00, 0xC3}), text),
                  QZ_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE);
    }
}

TEST(Responses, StatusFirstResponsesReadBothFields) {
    std::uint16_t status = 0;
    std::uint16_t mode = 0;
    // Status comes first, then the mode: 0x03 0x00 is status 3 and 0x83 0x02 is mode 0x0283.
    EXPECT_EQ(decode_get_eth_interface_mode_response(2, packet(28, {0x03, 0x00, 0x83, 0x02}),
                                                     status, mode),
              QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(mode, 0x0283);
    EXPECT_EQ(decode_get_supported_eth_interface_modes_response(
                  2, packet(24, {0x00, 0x00, 0x87, 0x06}), status, mode),
              QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(mode, 0x0687);

    std::int32_t millivolts = 0;
    // After a zero status, 0xF6 0xFF 0xFF 0xFF is the 32-bit two's-complement value -10, which
    // checks that the reading is signed.
    EXPECT_EQ(decode_read_voltages_response(2, packet(56, {0x00, 0x00, 0xF6, 0xFF, 0xFF, 0xFF}),
                                            status, millivolts),
              QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(millivolts, -10);
    std::uint8_t state = 0;
    EXPECT_EQ(
        decode_interface_get_tc10_state_response(2, packet(80, {0x00, 0x00, 0x07}), status, state),
        QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(state, 7);
    // Without the state byte after the status, the read fails past the payload.
    EXPECT_EQ(decode_interface_get_tc10_state_response(2, packet(80, {0x00, 0x00}), status, state),
              QZ_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE);
}

TEST(Responses, EthernetModeResponsesTooShortForTheStatusAreProtocolErrors) {
    std::uint16_t status = 0xAAAA;
    std::uint16_t mode = 0xBBBB;
    for (const auto decode : {decode_get_eth_interface_mode_response,
                              decode_get_supported_eth_interface_modes_response}) {
        // Comparing function pointers picks each decoder's response code: 28 for the current mode,
        // 24 for the supported modes.
        const std::uint16_t code = decode == decode_get_eth_interface_mode_response ? 28 : 24;
        // Fewer than two bytes, not even a status, count as a protocol error, while a status
        // followed by a partial mode is a short read.
        EXPECT_EQ(decode(2, packet(code, {}), status, mode), QZ_PROTOCOL_STATUS_PROTOCOL_ERROR);
        EXPECT_EQ(decode(2, packet(code, {0x00}), status, mode), QZ_PROTOCOL_STATUS_PROTOCOL_ERROR);
        EXPECT_EQ(decode(2, packet(code, {0x00, 0x00, 0x01}), status, mode),
                  QZ_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE);
        EXPECT_EQ(status, 0xAAAA) << "outputs are written only on success";
        EXPECT_EQ(mode, 0xBBBB);
    }
}

TEST(Responses, GetVersionKnowsNoErrorResponse) {
    std::uint16_t version = 0;
    // get_version reads one 16-bit version from response code 2 and, unlike the other decoders,
    // treats the shared error response as a plain protocol error instead of a service error.
    EXPECT_EQ(decode_get_version_response(packet(2, {0x02, 0x00}), version),
              QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(version, 2);
    // The third payload byte is surplus and ignored, leaving 0x0107.
    EXPECT_EQ(decode_get_version_response(packet(2, {0x07, 0x01, 0xFF}), version),
              QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(version, 0x0107);
    EXPECT_EQ(
        decode_get_version_response(packet(QZ_PROTOCOL_ERROR_RESPONSE, {0x02, 0x00}), version),
        QZ_PROTOCOL_STATUS_PROTOCOL_ERROR);
    EXPECT_EQ(decode_get_version_response(packet(4, {0x02, 0x00}), version),
              QZ_PROTOCOL_STATUS_PROTOCOL_ERROR);
    EXPECT_EQ(decode_get_version_response(packet(2, {0x02}), version),
              QZ_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE);
    // This header announces two payload bytes that are absent, so the source itself is too short.
    EXPECT_EQ(decode_get_version_response(Bytes{0x02, 0x00, 0x02}, version),
              QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL);
    // None of the failing calls touched the last successful value.
    EXPECT_EQ(version, 0x0107);
}

TEST(Responses, SourceShorterThanTheAnnouncedPayloadIsRefused) {
    std::uint64_t ean = 0;
    Bytes truncated = packet(40, Bytes(8, 1));
    truncated.pop_back();
    // The header promises 8 payload bytes but only 7 arrive; that is a short source, distinct from
    // a field reading past a complete payload.
    EXPECT_EQ(decode_get_ean_response(2, truncated, ean), QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL);
}

}  // namespace
}  // namespace qz_protocol::v1::client_protocol
