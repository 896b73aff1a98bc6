// The handshake and the firmware transfer against simulated devices over real TCP.
#include "handshake/handshake.h"
#include "client/client.h"
#include "qz_device_sim/simulated_device.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <thread>

namespace qz_sdk_client_test {
namespace {

using qz_device_sim::DeviceConfig;
using qz_device_sim::SimulatedDevice;
using qz_sdk_client::client::Client;
using qz_sdk_client::error::Error;
using qz_sdk_client::handshake::connect_device;
using qz_sdk_client::util::SocketAddress;
using Kind = Error::Kind;

// Unwrapped without a check, because a dotted loopback address with a 16-bit port always parses.
SocketAddress loopback_v4(std::uint16_t port) {
    return *SocketAddress::parse("127.0.0.1:" + std::to_string(port));
}

// The simulated device accepts the connection but never replies, so the handshake can only end by
// the client's read timeout.
TEST(Handshake, SilentDeviceIsGivenUpAfterTheClientTimeout) {
    DeviceConfig config;
    config.faults.never_answer = true;
    SimulatedDevice device(config);
    device.start();
    const auto started = std::chrono::steady_clock::now();
    auto record = connect_device(loopback_v4(device.port()), Client::kDefaultTimeout);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), Error(Kind::TcpStreamReadError, "Failed to read packet header"));
    // Only a lower bound: failing earlier than about 1.3 s would mean the client gave up before
    // its timeout.
    EXPECT_GE(waited, std::chrono::milliseconds(1300));
    // The failed handshake closes its connection.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The simulator notices the close on its own thread, so the count is polled every 5 ms for up
    // to 5 s.
    while (device.open_connections() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(device.open_connections(), 0u);
}

TEST(Handshake, ConnectsOverIpv4AndIpv6) {
    DeviceConfig config;
    config.ean = 0x5;
    config.serial_number = 77;
    SimulatedDevice device(config);
    device.start();
    std::vector<std::string> addresses{"127.0.0.1:" + std::to_string(device.port())};
    // The IPv6 loopback is tried only when the simulator could listen on it.
    if (device.has_ipv6())
        addresses.push_back("[::1]:" + std::to_string(device.port()));
    for (const auto& text : addresses) {
        auto record = connect_device(*SocketAddress::parse(text), Client::kDefaultTimeout);
        ASSERT_TRUE(record) << text << ": " << record.error().diagnostic();
        EXPECT_EQ(record->get_ean(), 0x5u);
        EXPECT_EQ(record->get_serial_number(), 77u);
        // The record keeps the address in the form it was given, including the brackets around an
        // IPv6 host.
        EXPECT_EQ(record->address().to_string(), text);
    }
}

TEST(Handshake, UnreachableAddressIsANetworkError) {
    // A port that was just free: bind, learn it, close.
    SimulatedDevice device({});
    device.start();
    const auto port = device.port();
    device.stop();
    auto record = connect_device(loopback_v4(port), Client::kDefaultTimeout);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), Error(Kind::NetworkError));
    // A network error without text shows just its kind name as the diagnostic.
    EXPECT_EQ(record.error().diagnostic(), "NetworkError");
}

TEST(FirmwareTransfer, MissingFileIsNamedInTheError) {
    SimulatedDevice device({});
    device.start();
    auto record = connect_device(loopback_v4(device.port()), Client::kDefaultTimeout);
    ASSERT_TRUE(record);
    // No callbacks are given. The file is missing, so the failure comes before any transfer.
    auto result = record->update_firmware_from_path("/nonexistent/firmware.img", nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              Error(Kind::FileOpenError, "Failed to open file /nonexistent/firmware.img"));
}

TEST(FirmwareTransfer, ImageNeedingMoreThan65536ChunksIsRefusedBeforeTheFirst) {
    DeviceConfig config;
    // With 1-byte chunks, the 65537-byte image below needs 65537 chunks, one more than the 16-bit
    // index can number (0 to 65535).
    config.chunk_size = 1;
    config.record_payloads = false;
    SimulatedDevice device(config);
    device.start();
    auto record = connect_device(loopback_v4(device.port()), Client::kDefaultTimeout);
    ASSERT_TRUE(record);
    // Drops the handshake's requests, so request_count below counts only the update.
    device.clear_received();

    std::uint32_t progress = 0;
    qz_firmware_update_callbacks_t callbacks{};
    callbacks.user_data = &progress;
    // Records the last progress value reported. A value of 0 afterwards means no chunk was
    // reported as sent.
    callbacks.report_progress = [](void* data, uint32_t sent) {
        *static_cast<std::uint32_t*>(data) = sent;
    };
    const std::vector<std::uint8_t> firmware(65537, 0x5A);
    auto result = record->update_firmware_from_blob(firmware, &callbacks);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error(Kind::ApiError,
                                    "Firmware of 65537 bytes needs 65537 chunks of 1 bytes; the "
                                    "16-bit chunk index allows at most 65536"));
    EXPECT_EQ(progress, 0u) << "refused before the first chunk";
    // START is answered before the chunk count is checked. FINALIZE then closes the transfer.
    EXPECT_EQ(device.request_count(), 2u) << "START, then FINALIZE: the device is not left waiting";
}

}  // namespace
}  // namespace qz_sdk_client_test
