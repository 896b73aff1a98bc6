/*
 * Checks the typed layer over the wire protocol. It covers how 16-bit Ethernet mode words convert
 * to and from EthConfig, single link modes and InterfaceStatus. It covers how the typed encoders
 * and decoders turn library statuses, device service statuses and failed conversions into
 * ProtocolError. It also covers how ProtocolError and ServiceStatus are built from raw codes.
 * Expected packets come from the packet and string_field helpers, and expected errors are whole
 * ProtocolError values, so a changed kind, status or message text fails the comparison.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <ostream>
#include <string>

#include "bytes.h"
#include "protocol_base/command.h"
#include "typed/commands.h"
#include "typed/ethernet.h"

namespace qz_protocol::typed {

// Readable failure output for the values compared below.
void PrintTo(const ProtocolError& error, std::ostream* out) {
    *out << to_string(error);
}
void PrintTo(const ServiceStatus& status, std::ostream* out) {
    *out << to_string(status);
}
// Prints link and aux modes as their underlying integers, so a mismatch shows which enum values
// differ.
void PrintTo(const EthConfig& config, std::ostream* out) {
    *out << "{link modes";
    for (const auto mode : config.link_modes)
        *out << ' ' << static_cast<int>(mode);
    *out << ", aux modes";
    for (const auto mode : config.aux_modes)
        *out << ' ' << static_cast<int>(mode);
    *out << ", option " << config.option_flag << '}';
}

namespace {

using testing::Bytes;
using testing::packet;
using testing::string_field;
using LM = EthLinkMode;
using AM = EthAuxMode;

// conversion takes the exact text the converter reports, so a reworded conversion message breaks
// these expectations.
ProtocolError conversion(const char* text) {
    return ProtocolError::conversion_failed(text);
}
ProtocolError library(qz_protocol_status_t status) {
    return ProtocolError::library_status(status);
}

// Shared by the mode-word, interface-status and decoder tests, which must all report the same text
// for a word with both duplex bits set.
constexpr const char* kBothDuplexes =
    "Unable to convert both full and half duplex at the same time";

// ---- Ethernet mode word ---------------------------------------------------------------------

struct ConfigCase {
    std::uint16_t mode_word;
    EthConfig config;

    // Names a case by its word in hex, then switches the stream back to decimal so later output is
    // not left in hex.
    friend void PrintTo(const ConfigCase& c, std::ostream* os) {
        *os << "mode word 0x" << std::hex << c.mode_word << std::dec;
    }
};

class ModeWordToConfig : public ::testing::TestWithParam<ConfigCase> {};

// Every speed bit in the word becomes a link mode with the word's single duplex. For example,
// 0x0283 gives Speed1Full and Speed2Full, while 0x0107 gives the same speeds plus Speed3 as half
// duplex.
TEST_P(ModeWordToConfig, SharesOneDuplexAcrossTheLinkModes) {
    const auto& c = GetParam();
    const auto config = eth_config_from_mode_word(c.mode_word);
    ASSERT_TRUE(config) << to_string(config.error());
    EXPECT_EQ(*config, c.config);
}

// 0x0080 and 0x0000 give empty mode sets rather than errors. 0xFB3C shows that bits unused by the
// other cases are ignored rather than refused, leaving only Speed3Half.
INSTANTIATE_TEST_SUITE_P(
    Words, ModeWordToConfig,
    ::testing::Values(
        ConfigCase{0x0283, {{LM::Speed1Full, LM::Speed2Full}, {AM::Primary}, false}},
        ConfigCase{0x0080, {{}, {}, false}}, ConfigCase{0x0000, {{}, {}, false}},
        ConfigCase{0x0687, {{LM::Speed1Full, LM::Speed2Full, LM::Speed3Full}, {AM::Primary}, true}},
        ConfigCase{0x0107,
                   {{LM::Speed1Half, LM::Speed2Half, LM::Speed3Half}, {AM::Secondary}, false}},
        ConfigCase{0xFB3C, {{LM::Speed3Half}, {AM::Primary, AM::Secondary}, false}}));

// A word with both duplex bits set is refused by both converters. eth_config_from_mode_word
// refuses it even with no speed bit (0x00C0).
TEST(ModeWord, BothDuplexBitsCannotBeRead) {
    EXPECT_EQ(eth_config_from_mode_word(0x00C1).error(), conversion(kBothDuplexes));
    EXPECT_EQ(link_mode_from_mode_word(0x00C1).error(), conversion(kBothDuplexes));
    EXPECT_EQ(eth_config_from_mode_word(0x00C0).error(), conversion(kBothDuplexes));
}

// Only the lowest set speed bit counts. For example, 0x0046 carries the Speed2 and Speed3 bits
// with half duplex and yields Speed2Half. A word with no speed bit fails instead of falling back
// to a default.
TEST(ModeWord, SingleLinkModeTakesTheLowestSpeedBit) {
    const struct {
        std::uint16_t word;
        LM mode;
    } cases[] = {{0x0283, LM::Speed1Full}, {0x0003, LM::Speed1Half}, {0x0046, LM::Speed2Half},
                 {0x0084, LM::Speed3Full}, {0x0182, LM::Speed2Full}, {0x0004, LM::Speed3Half}};
    for (const auto& c : cases) {
        const auto mode = link_mode_from_mode_word(c.word);
        ASSERT_TRUE(mode) << std::hex << c.word;
        EXPECT_EQ(*mode, c.mode) << std::hex << c.word;
    }
    EXPECT_EQ(link_mode_from_mode_word(0x0080).error(), conversion("Missing valid speed"));
    EXPECT_EQ(link_mode_from_mode_word(0x0700).error(), conversion("Missing valid speed"));
}

// The Alt aux modes encode to the same bits that decode as the plain ones. SecondaryAlt plus the
// option flag and two half-duplex speeds gives 0x0543, and 0x0100 alone decodes back as Secondary,
// so a round trip does not keep the Alt form.
TEST(ModeWord, ConfigurationsEncodeAsTheOrOfTheirBits) {
    const struct {
        EthConfig config;
        std::uint16_t word;
    } cases[] = {
        {{{LM::Speed1Half, LM::Speed2Half}, {AM::SecondaryAlt}, true}, 0x0543},
        {{{LM::Speed1Full, LM::Speed3Half}, {}, false},
         0x00C5},  // mixed duplexes are the device's call
        {{{LM::Speed1Full, LM::Speed2Full}, {AM::PrimaryAlt}, true}, 0x0683},
        {{{}, {AM::Primary, AM::Secondary}, false}, 0x0300},
        {{}, 0x0000},
    };
    // to_mode_word never fails. {Speed1Full, Speed3Half} gives 0x00C5, which carries both duplex
    // bits like 0x00C1 above, so it would not decode back.
    for (const auto& c : cases) {
        EXPECT_EQ(to_mode_word(c.config), c.word);
    }
}

// ---- Interface status -----------------------------------------------------------------------

TEST(InterfaceStatusConversion, ReadsTypeLinkStateAuxModeAndLinkMode) {
    // Fields are taken as interface type, a second byte, mode word and link state. Type 2 and type
    // 0xFF both set is_type_t and type 0 does not. The mode word gives one aux mode and one link
    // mode, so 0x0182 becomes Secondary and Speed2Full.
    const auto status = interface_status_from_fields({2, 0x55, 0x0182, 1});
    ASSERT_TRUE(status);
    EXPECT_EQ(*status,
              (InterfaceStatus{true, EthLinkState::State1, AM::Secondary, LM::Speed2Full}));

    const auto t1 = interface_status_from_fields({0, 0, 0x0241, 0});
    ASSERT_TRUE(t1);
    EXPECT_EQ(*t1, (InterfaceStatus{false, EthLinkState::State0, AM::Primary, LM::Speed1Half}));

    EXPECT_TRUE(interface_status_from_fields({0xFF, 0, 0x0001, 0})->is_type_t);
}

// Errors are reported in field order. With type 1, the type error is reported even when the mode
// word (0x00C1) and link state (9) are also bad. With type 2, the duplex error comes before the
// link state error.
TEST(InterfaceStatusConversion, StopsAtTheFirstValueItCannotConvert) {
    using Fields = v1::client_protocol::InterfaceStatusFields;
    const struct {
        Fields fields;
        const char* text;
    } cases[] = {
        {{1, 0, 0x0001, 0}, "Encountered unknown interface type _QZ_INTERFACE_RESERVED_1"},
        {{1, 0, 0x00C1, 9}, "Encountered unknown interface type _QZ_INTERFACE_RESERVED_1"},
        {{2, 0, 0x00C1, 9}, kBothDuplexes},
        {{2, 0, 0x0080, 9}, "Missing valid speed"},
        {{2, 0, 0x0081, 2}, "Failed to convert qz_eth_link_state_t to EthLinkState"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(interface_status_from_fields(c.fields).error(), conversion(c.text));
    }
}

// ---- Typed decoders -------------------------------------------------------------------------

TEST(TypedText, AcceptsUpTo127BytesAndEndsAtTheFirstNul) {
    // A 127-byte name decodes whole.
    const std::string name127(127, 'N');
    EXPECT_EQ(decode_device_get_name_response(2, packet(4, string_field(name127))).value(),
              name127);
    // A 128-byte name fails as a too-small buffer instead of being cut short.
    EXPECT_EQ(
        decode_device_get_name_response(2, packet(4, string_field(std::string(128, 'N')))).error(),
        library(QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL));
    // Text ends at the first NUL, so the bytes after it are dropped even though the field length
    // covers them.
    EXPECT_EQ(decode_get_firmware_version_response(
                  2, packet(34, string_field(std::string_view("1.0\0junk", 8))))
                  .value(),
              "1.0");
    // An empty field decodes to an empty string, not an error.
    EXPECT_EQ(decode_get_pcb_revision_response(2, packet(42, string_field(""))).value(), "");
    // A hand-built payload that is not valid UTF-8 is refused with the library's UTF-8 status.
    EXPECT_EQ(decode_device_get_name_response(2, packet(4, {0x01, 0x00, 0xFF})).error(),
              library(QZ_PROTOCOL_STATUS_INVALID_UTF8_STRING));
}

TEST(TypedErrors, LibraryStatusesBecomeProtocolErrors) {
    // An error-response packet given to a versioned decoder becomes the service API error.
    EXPECT_EQ(decode_device_get_name_response(2, packet(QZ_PROTOCOL_ERROR_RESPONSE)).error(),
              library(QZ_PROTOCOL_STATUS_SERVICE_API_ERROR));
    // A packet with another command number (6 where get_name uses 4) is a protocol error.
    EXPECT_EQ(decode_device_get_name_response(2, packet(6, string_field("x"))).error(),
              library(QZ_PROTOCOL_STATUS_PROTOCOL_ERROR));
    // At protocol version 1 the nickname decoder reports the command as unavailable before looking
    // at the packet.
    EXPECT_EQ(decode_device_get_nickname_response(1, packet(82, string_field("x"))).error(),
              ProtocolError::not_available_in_protocol_version());
    Bytes buffer(8);
    // Version 3 is unknown to the encoder. Version 0 is known but lacks the command. Version 2
    // with a 3-byte span runs out of room.
    EXPECT_EQ(encode_get_ean_request(3, buffer).error(),
              ProtocolError::unfamiliar_protocol_version());
    EXPECT_EQ(encode_get_ean_request(0, buffer).error(),
              ProtocolError::not_available_in_protocol_version());
    EXPECT_EQ(encode_get_ean_request(2, std::span(buffer).first(3)).error(),
              library(QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL));
    // The unversioned version decoder reports the same error packet as a plain protocol error,
    // unlike the versioned decoders above.
    EXPECT_EQ(decode_get_version_response(packet(QZ_PROTOCOL_ERROR_RESPONSE)).error(),
              library(QZ_PROTOCOL_STATUS_PROTOCOL_ERROR));
}

TEST(TypedStatus, StatusOnlyResponsesMustReportSuccess) {
    // The status is the first little-endian 16-bit word. Bytes 06 00 are code 6 and become
    // operation_not_supported_by_interface. Code 4, which has no named mapping, still becomes a
    // service error through from_code.
    EXPECT_TRUE(decode_identify_device_response(2, packet(8, {0x00, 0x00})));
    EXPECT_EQ(decode_identify_device_response(2, packet(8, {0x06, 0x00})).error(),
              ProtocolError::service(ServiceStatus::operation_not_supported_by_interface()));
    EXPECT_EQ(decode_identify_device_response(2, packet(8, {0x02, 0x00})).error(),
              ProtocolError::service(ServiceStatus::unspecified_error()));
    EXPECT_EQ(decode_interface_set_nickname_response(2, packet(18, {0x04, 0x00})).error(),
              ProtocolError::service(ServiceStatus::from_code(4)));
    EXPECT_TRUE(decode_set_eth_interface_mode_response(2, packet(26, {0x00, 0x00})));
}

TEST(TypedStatus, FirmwareChunkAndFinalizeStatusesGoToTheCaller) {
    // Chunk status 1 collapses to chunk_rejected, so the code is not passed on.
    EXPECT_TRUE(decode_update_firmware_send_chunk_response(2, packet(52, {0x00, 0x00})));
    EXPECT_EQ(decode_update_firmware_send_chunk_response(2, packet(52, {0x01, 0x00})).error(),
              ProtocolError::chunk_rejected());
    // Finalize returns the status as its value even when it is a failing code such as 3, leaving
    // the decision to the caller.
    EXPECT_EQ(decode_update_firmware_finalize_response(2, packet(54, {0x00, 0x00})).value(),
              ServiceStatus::success());
    EXPECT_EQ(decode_update_firmware_finalize_response(2, packet(54, {0x03, 0x00})).value(),
              ServiceStatus::from_code(3));
    // Bytes A0 0F read little-endian are 0x0FA0, which is 4000.
    EXPECT_EQ(decode_update_firmware_start_response(2, packet(50, {0xA0, 0x0F})).value(), 4000);
}

TEST(TypedStatus, StatusFirstResponsesCheckTheStatusBeforeTheValue) {
    // Status 0x0000 is followed by mode word bytes 83 02, read as 0x0283, which gives the same
    // config as the mode-word case above.
    const auto config =
        decode_get_eth_interface_mode_response(2, packet(28, {0x00, 0x00, 0x83, 0x02}));
    ASSERT_TRUE(config);
    EXPECT_EQ(*config, (EthConfig{{LM::Speed1Full, LM::Speed2Full}, {AM::Primary}, false}));
    // A failing status wins over a value that could not be converted.
    EXPECT_EQ(
        decode_get_supported_eth_interface_modes_response(2, packet(24, {0x05, 0x00, 0xC1, 0x00}))
            .error(),
        ProtocolError::service(ServiceStatus::operation_not_supported_by_device()));
    // With status 0 the mode word is converted, so 0x00C1 fails on its duplex bits.
    EXPECT_EQ(
        decode_get_supported_eth_interface_modes_response(2, packet(24, {0x00, 0x00, 0xC1, 0x00}))
            .error(),
        conversion(kBothDuplexes));
    // A one-byte payload cannot hold the status word and fails in the library as a protocol error.
    EXPECT_EQ(decode_get_eth_interface_mode_response(2, packet(28, {0x00})).error(),
              library(QZ_PROTOCOL_STATUS_PROTOCOL_ERROR));

    EXPECT_EQ(decode_interface_get_tc10_state_response(2, packet(80, {0x00, 0x00, 0x03})).value(),
              3);
    EXPECT_EQ(decode_interface_get_tc10_state_response(2, packet(80, {0x06, 0x00, 0x03})).error(),
              ProtocolError::service(ServiceStatus::operation_not_supported_by_interface()));
    // Four little-endian bytes follow the status: 10 27 00 00 is 0x2710, which is 10000.
    EXPECT_EQ(
        decode_read_voltages_response(2, packet(56, {0x00, 0x00, 0x10, 0x27, 0x00, 0x00})).value(),
        10000);
}

TEST(TypedValues, InterfaceStatusDecodesAndConverts) {
    // Payload bytes fill the interface-status fields, with the mode word little-endian (82 01
    // gives 0x0182). The result then goes through the same conversion as the field tests above.
    const auto status =
        decode_get_interface_status_response(2, packet(20, {0x02, 0x55, 0x82, 0x01, 0x01}));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status,
              (InterfaceStatus{true, EthLinkState::State1, AM::Secondary, LM::Speed2Full}));
    EXPECT_EQ(
        decode_get_interface_status_response(2, packet(20, {0x02, 0x55, 0xC1, 0x00, 0x01})).error(),
        conversion(kBothDuplexes));
    // Without its last byte the payload fails in the packet reader before any conversion happens.
    EXPECT_EQ(decode_get_interface_status_response(2, packet(20, {0x02, 0x55, 0x82, 0x01})).error(),
              library(QZ_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE));
}

// Writes least significant byte first. For example, 1700000000 (0x6553F100) becomes 00 F1 53 65 00
// 00 00 00.
Bytes le64(std::uint64_t value) {
    Bytes out;
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

TEST(TypedValues, ManufacturingDateIsAPointInTimeOrRefusedCleanly) {
    using std::chrono::seconds;
    using std::chrono::sys_seconds;
    const struct {
        std::uint64_t wire;
        bool representable;
    } cases[] = {{0, true},
                 {1700000000, true},
                 {std::numeric_limits<std::int64_t>::max(), true},
                 {std::uint64_t{std::numeric_limits<std::int64_t>::max()} + 1, false},
                 {~0ULL, false}};
    // Raw values up to INT64_MAX decode to that many seconds exactly. INT64_MAX + 1 and all ones
    // fail as ConversionFailed, and the message must contain the raw number.
    for (const auto& c : cases) {
        const auto date = decode_get_manufacturing_date_response(2, packet(70, le64(c.wire)));
        ASSERT_EQ(date.has_value(), c.representable) << c.wire;
        if (c.representable) {
            EXPECT_EQ(static_cast<std::uint64_t>(date->time_since_epoch().count()), c.wire);
        } else {
            EXPECT_EQ(date.error().kind(), ProtocolError::Kind::ConversionFailed);
            EXPECT_NE(date.error().text().find(std::to_string(c.wire)), std::string::npos)
                << date.error().text();
        }
    }
}

TEST(TypedEncoders, EthernetConfigurationTravelsAsItsModeWord) {
    std::array<std::uint8_t, 16> buffer{};
    const EthConfig config{{LM::Speed1Half, LM::Speed2Half}, {AM::SecondaryAlt}, true};
    // Interface 1 is written as 01 00, then the mode word 0x0543 as 43 05, the same word the
    // encoding cases give for this config.
    const auto size = encode_set_eth_interface_mode_request(2, buffer, 1, config);
    ASSERT_TRUE(size);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*size)),
              packet(25, {0x01, 0x00, 0x43, 0x05}));
    // A TC10 command of 256 is refused by the library as out of bounds.
    EXPECT_EQ(encode_interface_send_tc10_command_request(2, buffer, 0, 256).error(),
              library(QZ_PROTOCOL_STATUS_VALUE_OUT_OF_BOUNDS));
    // Protocol version 1 lacks the TC10 command.
    EXPECT_EQ(encode_interface_send_tc10_command_request(1, buffer, 0, 1).error(),
              ProtocolError::not_available_in_protocol_version());
}

// ---- Status conversions ---------------------------------------------------------------------

TEST(ProtocolErrorFromStatus, VersionStatusesHaveKindsOfTheirOwn) {
    // Only these two library statuses get kinds of their own. The other statuses checked keep kind
    // LibraryStatus along with the original status.
    EXPECT_EQ(ProtocolError::from_library_status(QZ_PROTOCOL_STATUS_UNFAMILIAR_PROTOCOL_VERSION),
              ProtocolError::unfamiliar_protocol_version());
    EXPECT_EQ(ProtocolError::from_library_status(QZ_PROTOCOL_STATUS_NOT_IMPLEMENTED),
              ProtocolError::not_available_in_protocol_version());
    for (const auto status : {QZ_PROTOCOL_INVALID_POINTER, QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL,
                              QZ_PROTOCOL_STATUS_CONVERSION_ERROR}) {
        const auto error = ProtocolError::from_library_status(status);
        EXPECT_EQ(error.kind(), ProtocolError::Kind::LibraryStatus);
        EXPECT_EQ(error.status(), status);
    }
}

TEST(ServiceStatusFromCode, MapsFourCodesAndNamesEveryOther) {
    // Codes 0, 2, 5 and 6 map to named statuses. Codes 1, 3 and 21 are unmapped, with text naming
    // the library constant. Codes past 21 are unmapped, with the number in the text.
    EXPECT_EQ(ServiceStatus::from_code(0), ServiceStatus::success());
    EXPECT_EQ(ServiceStatus::from_code(2), ServiceStatus::unspecified_error());
    EXPECT_EQ(ServiceStatus::from_code(5), ServiceStatus::operation_not_supported_by_device());
    EXPECT_EQ(ServiceStatus::from_code(6), ServiceStatus::operation_not_supported_by_interface());
    EXPECT_EQ(
        ServiceStatus::from_code(3),
        ServiceStatus::unmapped(
            "ServiceStatus mapping for QZ_SERVICE_STATUS_OPERATION_FAILED not yet implemented"));
    EXPECT_EQ(
        ServiceStatus::from_code(1),
        ServiceStatus::unmapped(
            "ServiceStatus mapping for QZ_SERVICE_STATUS_NOT_IMPLEMENTED not yet implemented"));
    EXPECT_EQ(ServiceStatus::from_code(21),
              ServiceStatus::unmapped(
                  "ServiceStatus mapping for QZ_SERVICE_STATUS_MAX not yet implemented"));
    for (const std::uint16_t unnamed : {22, 1000, 0xFFFF}) {
        const auto status = ServiceStatus::from_code(unnamed);
        EXPECT_EQ(status.kind(), ServiceStatus::Kind::Unmapped);
        EXPECT_NE(status.text().find(std::to_string(unnamed)), std::string::npos) << status.text();
    }
}

}  // namespace
}  // namespace qz_protocol::typed
