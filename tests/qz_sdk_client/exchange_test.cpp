// The request/response exchange and the handshake, byte for byte against a scripted peer.
#include "scripted_peer.h"

#include "device/device.h"
#include "handshake/handshake.h"
#include "interface/interface.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qz_sdk_client_test {
namespace {

using qz_sdk_client::error::Error;
using Kind = Error::Kind;

// Equals 1337 ms (1 s plus 337,000,000 ns). HandshakeSetsTheClientTimeoutOnTheStream expects both
// socket timeouts to land between 1337 and 1350 ms, so the handshake must pass this value through
// to the stream.
constexpr auto kTimeout = std::chrono::seconds(1) + std::chrono::nanoseconds(337'000'000);

// Joins the parts in the order given into one buffer. An empty list gives an empty buffer.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Bytes kGetVersion{0x01, 0x00, 0x00, 0x00};
const Bytes kGetEan{0x27, 0x00, 0x00, 0x00};
const Bytes kGetSerial{0x1D, 0x00, 0x00, 0x00};
const Bytes kGetName{0x03, 0x00, 0x00, 0x00};

Bytes version_reply(std::uint8_t version) {
    return {0x02, 0x00, 0x02, 0x00, version, 0x00};
}
const Bytes kEanReply{0x28, 0x00, 0x08, 0x00, 0x17, 0x00, 0x00, 0x53, 0x14, 0x33, 0x07, 0x00};
const Bytes kSerialReply{0x1E, 0x00, 0x08, 0x00, 0x40, 0xE2, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kNameReply{0x04, 0x00, 0x05, 0x00, 0x03, 0x00, 'a', 'b', 'c'};

// The handshake's three steps for a device speaking `version`, then `more`.
std::vector<Step> after_handshake(std::uint8_t version, std::vector<Step> more) {
    // Each handshake step reads a 4-byte request before answering. The order version, EAN, serial
    // is the order the handshake sends its queries, as HandshakeAndNameQueryOnTheWire checks on
    // the wire.
    std::vector<Step> steps{{4, version_reply(version)}, {4, kEanReply}, {4, kSerialReply}};
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// Unwraps the handshake result and throws on failure, so a broken handshake ends the test with the
// error's diagnostic instead of going on with an empty device.
qz_sdk_client::device::Device connect(ScriptedPeer& peer) {
    auto device = qz_sdk_client::handshake::handshake(peer.take_client_stream(), {}, kTimeout);
    if (!device)
        throw std::runtime_error("handshake: " + device.error().diagnostic());
    return std::move(device).value();
}

TEST(Exchange, HandshakeAndNameQueryOnTheWire) {
    ScriptedPeer peer(after_handshake(2, {{4, kNameReply}}));
    auto device = connect(peer);
    // Both values were read from the handshake's replies. The request list checked below has
    // exactly four entries, so these getters send nothing of their own.
    EXPECT_EQ(device.get_ean(), 0x7331453000017u);
    EXPECT_EQ(device.get_serial_number(), 123456u);
    auto name = device.get_name();
    ASSERT_TRUE(name) << name.error().diagnostic();
    EXPECT_EQ(*name, "abc");
    // The three handshake requests followed by the single name query, with nothing in between or
    // after.
    EXPECT_EQ(peer.requests(), (std::vector<Bytes>{kGetVersion, kGetEan, kGetSerial, kGetName}));
}

TEST(Exchange, InterfaceRequestsCarryTheIndex) {
    ScriptedPeer peer(
        after_handshake(2, {{6, Bytes{0x10, 0x00, 0x04, 0x00, 0x02, 0x00, 'w', 'a'}}}));
    auto device = connect(peer);
    // The interface shares the device's connection, so its request follows the handshake on the
    // same stream and is the last one the peer recorded.
    qz_sdk_client::interface::Interface interface(device.connection(), 2);
    auto nickname = interface.get_nickname();
    ASSERT_TRUE(nickname) << nickname.error().diagnostic();
    EXPECT_EQ(*nickname, "wa");
    EXPECT_EQ(peer.requests().back(), (Bytes{0x0F, 0x00, 0x02, 0x00, 0x02, 0x00}));
}

TEST(Exchange, HandshakeSetsTheClientTimeoutOnTheStream) {
    ScriptedPeer peer(after_handshake(2, {}));
    auto device = connect(peer);
    for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        timeval value{};
        socklen_t length = sizeof value;
        ASSERT_EQ(
            getsockopt(device.connection()->native_handle(), SOL_SOCKET, option, &value, &length),
            0);
        const auto set =
            std::chrono::seconds(value.tv_sec) + std::chrono::microseconds(value.tv_usec);
        EXPECT_GE(set, std::chrono::milliseconds(1337));
        EXPECT_LE(set, std::chrono::milliseconds(1350));
    }
}

// What one misbehaving answer to GET_NAME gives.
TEST(Exchange, BrokenAnswersEndInTheirErrors) {
    // One row per way the GET_NAME answer can go wrong, with the exact error (kind and text) it
    // must produce.
    struct Case {
        const char* what;
        // nullopt makes the peer close after reading the request instead of answering.
        std::optional<Bytes> reply;
        Error expected;
    };
    // The "payload cut short" row is kNameReply without its last three name bytes. The peer stays
    // open after its last step, so the client waits out kTimeout before the read fails. The
    // "128-byte name" row is a 6-byte header followed by 128 'n' bytes.
    const Case cases[] = {
        {"connection closed", std::nullopt,
         Error(Kind::TcpStreamReadError, "Failed to read packet header")},
        {"payload cut short", Bytes{0x04, 0x00, 0x05, 0x00, 0x03, 0x00},
         Error(Kind::TcpStreamReadError, "Failed to read remaining payload")},
        {"error response", Bytes{0xAD, 0xBA, 0x00, 0x00},
         Error(Kind::ApiError,
               "An error ocurred in the protocol \"QZ_PROTOCOL_STATUS_SERVICE_API_ERROR\"")},
        {"wrong response command", Bytes{0x08, 0x00, 0x02, 0x00, 0x00, 0x00},
         Error(Kind::ApiError,
               "An error ocurred in the protocol \"QZ_PROTOCOL_STATUS_PROTOCOL_ERROR\"")},
        {"empty payload", Bytes{0x04, 0x00, 0x00, 0x00},
         Error(Kind::ApiError,
               "An error ocurred in the protocol "
               "\"QZ_PROTOCOL_STATUS_PACKET_TRYING_TO_READ_BEYOND_PAYLOAD_SIZE\"")},
        {"128-byte name", concat({{0x04, 0x00, 130, 0x00, 128, 0x00}, Bytes(128, 'n')}),
         Error(Kind::ApiError,
               "An error ocurred in the protocol \"QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL\"")},
    };
    // Each row gets its own peer and handshake, so a stream left broken by one row cannot affect
    // the next.
    for (const Case& c : cases) {
        ScriptedPeer peer(after_handshake(2, {{4, c.reply}}));
        auto device = connect(peer);
        auto name = device.get_name();
        ASSERT_FALSE(name) << c.what;
        EXPECT_EQ(name.error(), c.expected) << c.what << ": " << name.error().diagnostic();
    }
}

TEST(Exchange, WriteFailureNamesTheOperation) {
    // The peer reads the name request, then shuts the connection down without answering.
    ScriptedPeer peer(after_handshake(2, {{4, std::nullopt}}));
    auto device = connect(peer);
    // The first call fails because no answer comes. Its error is not checked; the call only leaves
    // the stream closed by the peer.
    EXPECT_FALSE(device.get_name());
    // This time sending is what fails, because the peer has shut down both directions.
    auto again = device.get_name();
    ASSERT_FALSE(again);
    // The text names the lambda inside the method that built the request, so the caller can tell
    // which operation failed.
    EXPECT_EQ(again.error(),
              Error(Kind::TcpStreamWriteError,
                    "Failed to send qz_sdk_client::device::Device::get_name::{{closure}} request"));
    // A second object on the same dead connection reports its own operation, not the device's.
    qz_sdk_client::interface::Interface interface(device.connection(), 0);
    EXPECT_EQ(interface.identify().error().text(),
              "Failed to send qz_sdk_client::interface::Interface::identify::{{closure}} request");
}

TEST(Exchange, OversizedAnswerIsConsumedWithoutOverrunningTheBuffer) {
    // A 4-byte header followed by 65535 bytes of 0xEE, far more than any name buffer holds.
    const Bytes oversized = concat({{0x04, 0x00, 0xFF, 0xFF}, Bytes(0xFFFF, 0xEE)});
    // The second answer is only correct if the client discarded every byte of the first answer.
    // Any byte left over would be read as the start of the next header.
    ScriptedPeer peer(after_handshake(2, {{4, oversized}, {4, kNameReply}}));
    auto device = connect(peer);
    auto first = device.get_name();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind(), Kind::TcpStreamReadError);
    auto second = device.get_name();
    ASSERT_TRUE(second) << second.error().diagnostic();
    EXPECT_EQ(*second, "abc");
}

TEST(Exchange, AbnormalEndOfAHolderPoisonsTheLock) {
    ScriptedPeer peer(after_handshake(2, {{4, kNameReply}}));
    auto device = connect(peer);
    try {
        // The session holds the connection's lock until this scope ends. Here the scope ends
        // through the exception, not normally.
        auto session = device.connection()->lock();
        ASSERT_TRUE(session);
        throw std::runtime_error("holder fails");
    } catch (const std::runtime_error&) {
    }
    // The lock is now refused for good, and get_name reports that before anything is sent.
    auto name = device.get_name();
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error(), Error(Kind::FailedToAquireLock));
    // Three is the handshake's count: the failed lock kept the name request off the wire.
    EXPECT_EQ(peer.requests().size(), 3u) << "nothing sent after the handshake";
}

TEST(Exchange, ProtocolVersionDecidesWhatIsSent) {
    struct Case {
        std::uint8_t version;
        std::optional<Kind> handshake_error;
    };
    // Version 0 is refused as an unavailable API. Versions 3 and 7 are too new for this client.
    // For the refused versions the handshake stops after the version query. Versions 1 and 2
    // succeed.
    for (const Case& c : {Case{0, Kind::ApiNotAvailableInProtocolVersion},
                          Case{3, Kind::ClientSoftwareTooOldForDevice},
                          Case{7, Kind::ClientSoftwareTooOldForDevice}, Case{1, std::nullopt},
                          Case{2, std::nullopt}}) {
        ScriptedPeer peer(after_handshake(c.version, {}));
        // Calls the handshake directly, not through connect, because some rows expect it to fail.
        auto device = qz_sdk_client::handshake::handshake(peer.take_client_stream(), {}, kTimeout);
        if (c.handshake_error) {
            ASSERT_FALSE(device) << int(c.version);
            EXPECT_EQ(device.error().kind(), *c.handshake_error) << int(c.version);
            EXPECT_EQ(peer.requests(), std::vector<Bytes>{kGetVersion}) << int(c.version);
            continue;
        }
        ASSERT_TRUE(device) << int(c.version);
        // For version 2 the result is not checked; that row only requires the handshake to
        // succeed.
        auto nickname = device->get_nickname();
        // Under version 1 the nickname and TC10 calls are refused locally. The request count
        // staying at three shows that none of them reached the peer.
        if (c.version == 1) {
            ASSERT_FALSE(nickname);
            EXPECT_EQ(nickname.error().kind(), Kind::ApiNotAvailableInProtocolVersion);
            qz_sdk_client::interface::Interface interface(device->connection(), 0);
            EXPECT_EQ(interface.get_tc10_state().error().kind(),
                      Kind::ApiNotAvailableInProtocolVersion);
            EXPECT_EQ(interface.send_tc10_command(1).error().kind(),
                      Kind::ApiNotAvailableInProtocolVersion);
            EXPECT_EQ(peer.requests().size(), 3u);
        }
    }
}

TEST(Exchange, VersionQueryAnsweredWithAnErrorResponseIsAProtocolError) {
    // The script has only the version step, and it answers with the same bytes as the "error
    // response" row of BrokenAnswersEndInTheirErrors.
    ScriptedPeer peer({{4, Bytes{0xAD, 0xBA, 0x00, 0x00}}});
    auto device = qz_sdk_client::handshake::handshake(peer.take_client_stream(), {}, kTimeout);
    ASSERT_FALSE(device);
    // Unlike the GET_NAME case, an error answer to the version query is reported as a protocol
    // error, not a service API error.
    EXPECT_EQ(device.error(),
              Error(Kind::ApiError,
                    "An error ocurred in the protocol \"QZ_PROTOCOL_STATUS_PROTOCOL_ERROR\""));
}

}  // namespace
}  // namespace qz_sdk_client_test
