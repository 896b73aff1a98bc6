/*
 * Checks the Packet type that builds and parses wire packets: a 4-byte header of little-endian
 * command and payload length, then a payload written by append calls and consumed by read calls
 * that advance a cursor. Built packets are serialized into a buffer sized from size(), parsed
 * packets are read field by field, and the failures shown here leave the payload, cursor, output
 * or destination as they were. Storage growth, move and destroy, the assertions that abort on
 * caller errors and the command and status name tables are covered too.
 */
#include "protocol_base/packet.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>

#include "bytes.h"
#include "protocol_base/command.h"
#include "protocol_base/status.h"

namespace qz_protocol::protocol_base {
namespace {

using testing::Bytes;

// Sizes the buffer from size(), which counts header and payload, so serialize gets exactly what it
// needs.
Bytes serialized(const Packet& packet) {
    Bytes out(packet.size());
    EXPECT_EQ(packet.serialize(out), QZ_PROTOCOL_STATUS_SUCCESS);
    return out;
}

// Parses into a fresh packet whose cursor starts at the first payload byte.
Packet parsed(const Bytes& bytes) {
    Packet packet;
    EXPECT_EQ(packet.parse(bytes), QZ_PROTOCOL_STATUS_SUCCESS);
    return packet;
}

TEST(PacketBuild, RequestWithoutPayloadIsTheHeaderAlone) {
    Packet packet;
    ASSERT_EQ(packet.init(QZ_PROTOCOL_COMMAND_GET_VERSION_REQUEST, 0), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(serialized(packet), (Bytes{0x01, 0x00, 0x00, 0x00}));
}

TEST(PacketBuild, IntegersAreLittleEndianInEveryWidthAndSign) {
    Packet packet;
    ASSERT_EQ(packet.init(0x1234, 0), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.append_u8(0xAB), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.append_u16(0x0102), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.append_u32(0x03040506), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.append_u64(0x0708090A0B0C0D0EULL), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.append_i8(-2), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.append_i16(-2), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.append_i32(-2), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.append_i64(-2), QZ_PROTOCOL_STATUS_SUCCESS);
    // Negative values are two's complement, written lowest byte first: -2 is 0xFE in one byte,
    // 0xFE 0xFF in two, and so on up to eight.
    const Bytes expected =
        testing::packet(0x1234, {0xAB, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0E, 0x0D, 0x0C,
                                 0x0B, 0x0A, 0x09, 0x08, 0x07, 0xFE, 0xFE, 0xFF, 0xFE, 0xFF,
                                 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(serialized(packet), expected);

    Packet reader = parsed(expected);
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int8_t i8 = 0;
    std::int16_t i16 = 0;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    EXPECT_EQ(reader.read_u8(u8), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(reader.read_u16(u16), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(reader.read_u32(u32), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(reader.read_u64(u64), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(reader.read_i8(i8), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(reader.read_i16(i16), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(reader.read_i32(i32), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(reader.read_i64(i64), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(reader.command(), 0x1234);
    EXPECT_EQ(u8, 0xAB);
    EXPECT_EQ(u16, 0x0102);
    EXPECT_EQ(u32, 0x03040506u);
    EXPECT_EQ(u64, 0x0708090A0B0C0D0EULL);
    EXPECT_EQ(i8, -2);
    EXPECT_EQ(i16, -2);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(i64, -2);
    // Reading every field back leaves the cursor exactly at the payload end, so the reads consumed
    // the same widths the appends wrote.
    EXPECT_EQ(reader.cursor(), reader.payload_length());
}

TEST(PacketBuild, StringFieldsCarryCountAndBytesWithoutTerminator) {
    Packet packet;
    ASSERT_EQ(packet.init(7, 0), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.append_string("abc"), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.append_string(""), QZ_PROTOCOL_STATUS_SUCCESS);
    const std::array<std::uint8_t, 2> block = {0x00, 0xFF};
    EXPECT_EQ(packet.append_bytes(block), QZ_PROTOCOL_STATUS_SUCCESS);
    // The empty string still costs its 2-byte count, and append_bytes writes a count before the
    // raw bytes just as append_string does.
    EXPECT_EQ(serialized(packet),
              testing::packet(7, {0x03, 0x00, 'a', 'b', 'c', 0x00, 0x00, 0x02, 0x00, 0x00, 0xFF}));
}

TEST(PacketBuild, InvalidTextAppendsNothing) {
    Packet packet;
    ASSERT_EQ(packet.init(7, 0), QZ_PROTOCOL_STATUS_SUCCESS);
    ASSERT_EQ(packet.append_u8(1), QZ_PROTOCOL_STATUS_SUCCESS);
    // Refused text adds no bytes, so the payload keeps only the one earlier byte.
    EXPECT_EQ(packet.append_string(std::string_view("\xC0\x80", 2)),
              QZ_PROTOCOL_STATUS_INVALID_UTF8_STRING);
    // A null pointer gets QZ_PROTOCOL_INVALID_POINTER, a status outside the QZ_PROTOCOL_STATUS_
    // names.
    EXPECT_EQ(packet.append_string(static_cast<const char*>(nullptr)), QZ_PROTOCOL_INVALID_POINTER);
    EXPECT_EQ(packet.payload_length(), 1);
    EXPECT_EQ(packet.cursor(), 1u);
}

TEST(PacketBuild, OversizedBlocksAreRefusedAndTheLengthNeverWraps) {
    Packet packet;
    ASSERT_EQ(packet.init(7, 0), QZ_PROTOCOL_STATUS_SUCCESS);
    const Bytes too_long(65536, 'x');
    // 65536 bytes cannot be described by the 16-bit count, for raw bytes and text alike.
    EXPECT_EQ(packet.append_bytes(too_long), QZ_PROTOCOL_STATUS_EXCEEDING_STRING_LENGTH_LIMIT);
    EXPECT_EQ(packet.append_string(std::string(65536, 'x')),
              QZ_PROTOCOL_STATUS_EXCEEDING_STRING_LENGTH_LIMIT);

    // 65535 bytes of text fit the count but not the packet: refused rather than a wrapped length.
    EXPECT_EQ(packet.append_string(std::string(65535, 'x')), QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL);
    // After all three refusals the payload is still empty.
    EXPECT_EQ(packet.payload_length(), 0);

    // The largest packet is 65535 bytes: 4 header bytes and 65531 of payload.
    ASSERT_EQ(packet.append_bytes(Bytes(kMaxPayloadSize - 2, 'y')), QZ_PROTOCOL_STATUS_SUCCESS);
    // kMaxPayloadSize - 2 data bytes plus their 2-byte count fill the payload to 65531, so even
    // one more byte is refused.
    EXPECT_EQ(packet.append_u8(0), QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(packet.payload_length(), kMaxPayloadSize);
    Bytes out(QZ_COMMAND_PAYLOAD_MAX_LEN);
    EXPECT_EQ(packet.serialize(out), QZ_PROTOCOL_STATUS_SUCCESS);
    // The length field reads 0xFFFB, which is 65531, and header plus payload exactly fill a
    // QZ_COMMAND_PAYLOAD_MAX_LEN buffer.
    EXPECT_EQ(out[2], 0xFB);
    EXPECT_EQ(out[3], 0xFF);
}

TEST(PacketBuild, StorageGrowsByDoublingOrToWhatIsNeeded) {
    Packet packet;
    ASSERT_EQ(packet.init(7, 0), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.capacity(), 0u);
    struct Step {
        int width;
        std::uint32_t capacity;
    };
    for (const Step step :
         {Step{1, 1}, Step{2, 3}, Step{4, 7}, Step{1, 14}, Step{8, 28}, Step{1, 28}}) {
        switch (step.width) {
            case 1:
                ASSERT_EQ(packet.append_u8(1), QZ_PROTOCOL_STATUS_SUCCESS);
                break;
            case 2:
                ASSERT_EQ(packet.append_u16(1), QZ_PROTOCOL_STATUS_SUCCESS);
                break;
            case 4:
                ASSERT_EQ(packet.append_u32(1), QZ_PROTOCOL_STATUS_SUCCESS);
                break;
            case 8:
                ASSERT_EQ(packet.append_u64(1), QZ_PROTOCOL_STATUS_SUCCESS);
                break;
        }
        EXPECT_EQ(packet.capacity(), step.capacity) << "after appending " << step.width << " bytes";
    }
    EXPECT_EQ(packet.payload_length(), 17);

    // init reserves exactly, and starts afresh.
    ASSERT_EQ(packet.init(8, 10), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.capacity(), 10u);
    EXPECT_EQ(packet.payload_length(), 0);
    EXPECT_EQ(packet.cursor(), 0u);
}

TEST(PacketSerialize, NeedsExactlyTheWholePacket) {
    Packet packet;
    ASSERT_EQ(packet.init(15, 2), QZ_PROTOCOL_STATUS_SUCCESS);
    ASSERT_EQ(packet.append_u16(2), QZ_PROTOCOL_STATUS_SUCCESS);
    Bytes exact(6, 0xEE);
    EXPECT_EQ(packet.serialize(exact), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(exact, (Bytes{0x0F, 0x00, 0x02, 0x00, 0x02, 0x00}));
    Bytes short_by_one(5, 0xEE);
    // Serialize fails on a buffer one byte short and leaves its contents untouched.
    EXPECT_EQ(packet.serialize(short_by_one), QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(short_by_one, Bytes(5, 0xEE));
}

TEST(PacketParse, TakesHeaderAndPayloadAndIgnoresTrailingBytes) {
    Packet packet;
    EXPECT_EQ(packet.parse(Bytes{0x04, 0x00, 0x02, 0x00, 0xAA, 0xBB, 0xCC}),
              QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.command(), 4);
    EXPECT_EQ(packet.payload_length(), 2);
    EXPECT_EQ(packet.cursor(), 0u);
    EXPECT_EQ(Bytes(packet.payload().begin(), packet.payload().end()), (Bytes{0xAA, 0xBB}));

    // A header-only source is a valid packet, and 0xAD 0xBA gives command 0xBAAD.
    EXPECT_EQ(packet.parse(Bytes{0xAD, 0xBA, 0x00, 0x00}), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.command(), 0xBAAD);
    EXPECT_EQ(packet.payload_length(), 0);
}

TEST(PacketParse, RefusesSourcesShorterThanTheHeaderOrTheAnnouncedPayload) {
    Packet packet = parsed(testing::packet(2, {0x02, 0x00}));
    for (const Bytes& source :
         {Bytes{}, Bytes{0x02, 0x00, 0x01}, Bytes{0x02, 0x00, 0x03, 0x00, 0x01, 0x02}}) {
        // The sources are an empty span, a 3-byte partial header, and a header announcing 3
        // payload bytes with only 2 present.
        EXPECT_EQ(packet.parse(source), QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL);
        // The earlier packet is left as it was.
        EXPECT_EQ(packet.command(), 2);
        EXPECT_EQ(packet.payload_length(), 2);
    }
    // The largest payload the header can announce.
    Bytes largest = testing::packet(2, Bytes(65535, 0x11));
    // Parsing accepts any length the header can state, up to 65535, even though such a packet is
    // too large to serialize again.
    EXPECT_EQ(packet.parse(largest), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(packet.payload_length(), 65535);
    largest.pop_back();
    EXPECT_EQ(packet.parse(largest), QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL);
}

TEST(PacketRead, ReadingPastThePayloadFailsAndKeepsTheCursor) {
    Packet packet = parsed(testing::packet(2, {0x01, 0x02, 0x03}));
    std::uint32_t u32 = 0xDEAD;
    // A failed read leaves both the output and the cursor where they were.
    EXPECT_EQ(packet.read_u32(u32), QZ_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE);
    EXPECT_EQ(u32, 0xDEADu);
    EXPECT_EQ(packet.cursor(), 0u);
    std::uint16_t u16 = 0;
    EXPECT_EQ(packet.read_u16(u16), QZ_PROTOCOL_STATUS_SUCCESS);
    // After two bytes only one remains, so a second 16-bit read fails while a single byte still
    // succeeds.
    EXPECT_EQ(packet.read_u16(u16), QZ_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE);
    EXPECT_EQ(packet.cursor(), 2u);
    std::uint8_t u8 = 0;
    EXPECT_EQ(packet.read_u8(u8), QZ_PROTOCOL_STATUS_SUCCESS);
    EXPECT_EQ(u8, 0x03);
    EXPECT_EQ(packet.read_u8(u8), QZ_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE);
}

// One string read: label, payload after the header, the room offered to read_string including its
// terminator, and the expected status.
struct StringReadCase {
    const char* what;
    Bytes payload;
    std::size_t buffer_size;
    qz_protocol_status_t status;

    friend void PrintTo(const StringReadCase& c, std::ostream* os) { *os << c.what; }
};

class PacketReadString : public ::testing::TestWithParam<StringReadCase> {};

TEST_P(PacketReadString, ChecksRoomCountAndText) {
    const auto& c = GetParam();
    Packet packet = parsed(testing::packet(4, c.payload));
    std::array<char, 16> buffer;
    // The '#' fill exposes any byte written past the terminator.
    buffer.fill('#');
    EXPECT_EQ(packet.read_string(buffer.data(), c.buffer_size), c.status) << c.what;
    if (c.status == QZ_PROTOCOL_STATUS_SUCCESS) {
        // Counts in these cases are below 256, so the low count byte is the whole count.
        const std::size_t count = c.payload[0];
        EXPECT_EQ(std::memcmp(buffer.data(), c.payload.data() + 2, count), 0);
        EXPECT_EQ(buffer[count], '\0');
        EXPECT_EQ(buffer[count + 1], '#') << "wrote past the terminator";
        EXPECT_EQ(packet.cursor(), 2 + count);
    } else {
        EXPECT_EQ(packet.cursor(), 0u) << "a failed read keeps the cursor";
    }
}

// Room counts the terminator, so 5 holds at most 4 text bytes; a room of 0 fails even for empty
// text, and an embedded NUL is copied like any other byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacketReadString,
    ::testing::Values(
        StringReadCase{"fills the buffer but the terminator", testing::string_field("abcd"), 5,
                       QZ_PROTOCOL_STATUS_SUCCESS},
        StringReadCase{"one byte too many", testing::string_field("abcde"), 5,
                       QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL},
        StringReadCase{"empty text into one byte", testing::string_field(""), 1,
                       QZ_PROTOCOL_STATUS_SUCCESS},
        StringReadCase{"no room at all", testing::string_field(""), 0,
                       QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL},
        StringReadCase{"embedded NUL is copied", testing::string_field(std::string_view("a\0b", 3)),
                       8, QZ_PROTOCOL_STATUS_SUCCESS},
        StringReadCase{"count beyond the payload",
                       {0x05, 0x00, 'a', 'b'},
                       16,
                       QZ_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE},
        StringReadCase{
            "no count", {0x05}, 16, QZ_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE},
        StringReadCase{"surrogate",
                       {0x03, 0x00, 0xED, 0xA0, 0x80},
                       16,
                       QZ_PROTOCOL_STATUS_INVALID_UTF8_STRING},
        StringReadCase{
            "euro sign", {0x03, 0x00, 0xE2, 0x82, 0xAC}, 16, QZ_PROTOCOL_STATUS_SUCCESS}));

TEST(PacketReadString, NullBufferIsACallerError) {
    Packet packet = parsed(testing::packet(4, testing::string_field("a")));
    // A null destination is reported with QZ_PROTOCOL_INVALID_POINTER even when the room is ample.
    EXPECT_EQ(packet.read_string(nullptr, 8), QZ_PROTOCOL_INVALID_POINTER);
}

TEST(PacketLifetime, DestroyIsRepeatableAndMovesHandOverTheStorage) {
    Packet packet;
    ASSERT_EQ(packet.init(3, 8), QZ_PROTOCOL_STATUS_SUCCESS);
    ASSERT_EQ(packet.append_u32(0x01020304), QZ_PROTOCOL_STATUS_SUCCESS);
    // The moved-to packet takes over the payload and serializes it intact.
    Packet moved = std::move(packet);
    EXPECT_EQ(serialized(moved), testing::packet(3, {0x04, 0x03, 0x02, 0x01}));
    moved.destroy();
    // Calling destroy a second time is harmless, and capacity reads 0 afterwards.
    moved.destroy();
    EXPECT_EQ(moved.capacity(), 0u);
}

TEST(PacketDeathTest, LimitsThatCallersMustRespectAbort) {
    Packet packet;
    // Reserving more than QZ_COMMAND_PAYLOAD_MAX_LEN is a caller error that aborts with the failed
    // condition in the message.
    EXPECT_DEATH((void)packet.init(1, QZ_COMMAND_PAYLOAD_MAX_LEN + 1),
                 "reserved_payload_size <= QZ_COMMAND_PAYLOAD_MAX_LEN");
    // A received packet with the largest payload cannot be sent on whole.
    Packet largest = parsed(testing::packet(2, Bytes(65535, 0)));
    Bytes out(70000);
    // 4 header bytes plus 65535 of payload make 65539, over the limit, so serialize aborts
    // although the 70000-byte buffer is large enough.
    EXPECT_DEATH((void)largest.serialize(out), "packet_len <= QZ_COMMAND_PAYLOAD_MAX_LEN");
}

TEST(Names, CommandNamesCoverTheCatalogueOnly) {
    // The samples span the table from 0 to 82, including retired request and response entries; 83
    // and 0xBAAD fall outside and get the unknown text.
    EXPECT_STREQ(command_name(0), "QZ_PROTOCOL_COMMAND_INVALID_COMMAND");
    EXPECT_STREQ(command_name(1), "QZ_PROTOCOL_COMMAND_GET_VERSION_REQUEST");
    EXPECT_STREQ(command_name(31), "QZ_PROTOCOL_COMMAND_GET_FIRMWARE_VERSION_INT_REQUEST_REMOVED");
    EXPECT_STREQ(command_name(36), "QZ_PROTOCOL_COMMAND_GET_MANUFACTURING_DATE_STRING_RESPONSE");
    EXPECT_STREQ(command_name(82), "QZ_PROTOCOL_COMMAND_DEVICE_GET_NICKNAME_RESPONSE");
    EXPECT_STREQ(command_name(83), "Unknown qz_protocol_command_t");
    EXPECT_STREQ(command_name(0xBAAD), "Unknown qz_protocol_command_t");
}

TEST(Names, StatusNamesIncludeTheTwoWithoutStatus) {
    // The two statuses without the STATUS prefix have names of their own, 0xFFFF is named as
    // reserved, and 21 falls outside the table.
    EXPECT_STREQ(status_name(QZ_PROTOCOL_INVALID_POINTER), "QZ_PROTOCOL_INVALID_POINTER");
    EXPECT_STREQ(status_name(QZ_PROTOCOL_UNEXPECTED_COMMAND), "QZ_PROTOCOL_UNEXPECTED_COMMAND");
    EXPECT_STREQ(status_name(8), "QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL");
    EXPECT_STREQ(status_name(20), "QZ_PROTOCOL_STATUS_UNFAMILIAR_PROTOCOL_VERSION");
    EXPECT_STREQ(status_name(0xFFFF), "QZ_PROTOCOL_STATUS_RESERVED");
    EXPECT_STREQ(status_name(21), "Unknown qz_protocol_status_t");
}

}  // namespace
}  // namespace qz_protocol::protocol_base
