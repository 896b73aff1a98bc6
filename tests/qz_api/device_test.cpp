// Device exports against simulated devices: values, the string result rule, the mapping of
// every failure to its status code, and the stream's behaviour when a device misbehaves.
#include "api_fixture.h"

#include "protocol_base/command.h"

#include <gmock/gmock.h>

#include <cstring>
#include <string>

namespace qz_api_test {
namespace {

using namespace qz_protocol;

// Every field gets a different value, so a getter that reads the wrong field fails its check.
TEST_F(ApiTest, DeviceGettersReturnTheDevicesValues) {
    DeviceConfig config;
    config.name = "Bench unit";
    config.firmware_version = "3.14.15";
    config.bootloader_version = "boot 2";
    config.pcb_revision = "rev C";
    config.ean = 0x7331453000017;
    config.serial_number = 123456;
    config.firmware_ean = 0x7331453000024;
    config.feature_ean = 0x7331453000031;
    config.manufacturing_date = 1'650'000'000;
    qz_device_t device = start(config);

    char text[128];
    ASSERT_EQ(qz_device_get_name(device, text, sizeof text), QZ_STATUS_SUCCESS);
    EXPECT_STREQ(text, "Bench unit");
    ASSERT_EQ(qz_device_get_firmware_version(device, text, sizeof text), QZ_STATUS_SUCCESS);
    EXPECT_STREQ(text, "3.14.15");
    ASSERT_EQ(qz_device_get_bootloader_version(device, text, sizeof text), QZ_STATUS_SUCCESS);
    EXPECT_STREQ(text, "boot 2");
    ASSERT_EQ(qz_device_get_pcb_revision(device, text, sizeof text), QZ_STATUS_SUCCESS);
    EXPECT_STREQ(text, "rev C");

    uint64_t value = 0;
    ASSERT_EQ(qz_device_get_ean(device, &value), QZ_STATUS_SUCCESS);
    EXPECT_EQ(value, 0x7331453000017u);
    ASSERT_EQ(qz_device_get_serial_number(device, &value), QZ_STATUS_SUCCESS);
    EXPECT_EQ(value, 123456u);
    ASSERT_EQ(qz_device_get_firmware_ean(device, &value), QZ_STATUS_SUCCESS);
    EXPECT_EQ(value, 0x7331453000024u);
    ASSERT_EQ(qz_device_get_feature_ean(device, &value), QZ_STATUS_SUCCESS);
    EXPECT_EQ(value, 0x7331453000031u);
    ASSERT_EQ(qz_device_get_manufacturing_date(device, &value), QZ_STATUS_SUCCESS);
    EXPECT_EQ(value, 1'650'000'000u);
    EXPECT_EQ(qz_device_identify(device), QZ_STATUS_SUCCESS);

    // get_ean and get_serial_number answer from the record: nothing was asked for them.
    for (const auto& request : sim().received()) {
        EXPECT_NE(request.command, QZ_PROTOCOL_COMMAND_GET_EAN_REQUEST);
        EXPECT_NE(request.command, QZ_PROTOCOL_COMMAND_GET_SERIAL_NUMBER_REQUEST);
    }
}

TEST_F(ApiTest, ManufacturingDatePassesTheSecondsThrough) {
    // Tries 0 and a much larger value. Each must come back unchanged.
    for (const uint64_t seconds : {uint64_t{0}, uint64_t{4'102'444'800}}) {
        DeviceConfig config;
        config.manufacturing_date = seconds;
        qz_device_t device = start(config);
        // The output is preset to 42 so that a call which leaves it untouched cannot pass the
        // check for 0.
        uint64_t value = 42;
        ASSERT_EQ(qz_device_get_manufacturing_date(device, &value), QZ_STATUS_SUCCESS);
        EXPECT_EQ(value, seconds);
    }
}

// Checks the string result rule: when the text and its NUL fit, exactly those bytes are written;
// otherwise nothing is written.
TEST_F(ApiTest, StringResultRuleWritesExactlyTheTextAndItsNulOrNothing) {
    DeviceConfig config;
    config.name = "abcde";
    qz_device_t device = start(config);

    char buffer[8];
    // Filling the buffer with 'X' makes every byte a call writes visible.
    std::memset(buffer, 'X', sizeof buffer);
    // Five bytes cannot hold "abcde" plus its NUL, so the call reports BUFFER_TOO_SMALL. All eight
    // bytes are still 'X', so there was no partial write.
    EXPECT_EQ(qz_device_get_name(device, buffer, 5), QZ_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "XXXXXXXX");

    // Six bytes fit the text and its NUL exactly. Bytes 6 and 7 stay 'X', so nothing is written
    // past the NUL.
    EXPECT_EQ(qz_device_get_name(device, buffer, 6), QZ_STATUS_SUCCESS);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("abcde\0XX", 8));

    // A null buffer of size 0 is reported as too small rather than failing in some other way.
    EXPECT_EQ(qz_device_get_name(device, nullptr, 0), QZ_STATUS_BUFFER_TOO_SMALL);
}

// A 127-byte name fits a 128-byte buffer. A 128-byte version fails even with a 256-byte buffer, so
// the limit applies to the device's text, not to the caller's buffer. Text that is not UTF-8 fails
// the same way.
TEST_F(ApiTest, DeviceTextsUpTo127BytesPassLongerOnesFail) {
    DeviceConfig config;
    config.name = std::string(127, 'n');
    config.firmware_version = std::string(128, 'v');
    config.pcb_revision = "\xC0\x80";  // not UTF-8
    qz_device_t device = start(config);

    char text[256];
    ASSERT_EQ(qz_device_get_name(device, text, 128), QZ_STATUS_SUCCESS);
    EXPECT_EQ(std::strlen(text), 127u);
    EXPECT_EQ(qz_device_get_firmware_version(device, text, sizeof text),
              QZ_STATUS_UNSPECIFIED_ERROR);
    EXPECT_EQ(qz_device_get_pcb_revision(device, text, sizeof text), QZ_STATUS_UNSPECIFIED_ERROR);
}

// How each answer of the device to IDENTIFY_DEVICE ends at the C boundary.
TEST_F(ApiTest, FailuresMapToTheirStatusCodes) {
    struct Case {
        const char* what;
        Faults faults;
        qz_status_t expected;
    };
    // Builds faults under which the simulator answers IDENTIFY_DEVICE with the given service
    // status code.
    auto status = [](std::uint16_t code) {
        Faults faults;
        faults.service_status[QZ_PROTOCOL_COMMAND_IDENTIFY_DEVICE_REQUEST] = code;
        return faults;
    };
    Faults error_response;
    error_response.error_response_to = QZ_PROTOCOL_COMMAND_IDENTIFY_DEVICE_REQUEST;
    Faults wrong_response;
    wrong_response.wrong_response_to = QZ_PROTOCOL_COMMAND_IDENTIFY_DEVICE_REQUEST;
    // Status 2 maps to unspecified. Statuses 3, 4 and 5, and an out-of-range 300, map to not
    // supported by device. Status 6 maps to not supported by interface. An error response, or an
    // answer carrying another command, is unspecified.
    const Case cases[] = {
        {"unspecified error", status(2), QZ_STATUS_UNSPECIFIED_ERROR},
        {"operation failed (unmapped)", status(3), QZ_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE},
        {"not permitted (unmapped)", status(4), QZ_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE},
        {"not supported by device", status(5), QZ_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE},
        {"not supported by interface", status(6), QZ_STATUS_OPERATION_NOT_SUPPORTED_BY_INTERFACE},
        {"status beyond the table", status(300), QZ_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE},
        {"error response 0xBAAD", error_response, QZ_STATUS_UNSPECIFIED_ERROR},
        {"wrong response command", wrong_response, QZ_STATUS_UNSPECIFIED_ERROR},
    };
    qz_device_t device = start();
    // All cases run on one connection, with the faults replaced each time, so each case also shows
    // that the previous failure left the stream in step.
    for (const Case& c : cases) {
        sim().set_faults(c.faults);
        EXPECT_EQ(qz_device_identify(device), c.expected) << c.what;
    }
    // The connection stays usable after every one of them.
    sim().set_faults({});
    EXPECT_EQ(qz_device_identify(device), QZ_STATUS_SUCCESS);
}

// Under protocol version 1, both nickname calls are refused before anything is sent: the request
// count stays 0, and a later name read still succeeds.
TEST_F(ApiTest, NicknamesNeedProtocolVersion2AndNothingIsSentBefore) {
    DeviceConfig config;
    config.protocol_version = 1;
    qz_device_t device = start(config);
    char text[128];
    EXPECT_EQ(qz_device_get_nickname(device, text, sizeof text),
              QZ_STATUS_NOT_AVAILABLE_IN_PROTOCOL_VERSION);
    EXPECT_EQ(qz_device_set_nickname(device, "x"), QZ_STATUS_NOT_AVAILABLE_IN_PROTOCOL_VERSION);
    EXPECT_EQ(sim().request_count(), 0u);
    EXPECT_EQ(qz_device_get_name(device, text, sizeof text), QZ_STATUS_SUCCESS);
}

// A nickname is checked before anything is sent: the device would store text that is not UTF-8
// or longer than the 127 bytes any read of it accepts, and every later read would fail. Device
// and interface nicknames follow the same rule.
TEST_F(ApiTest, NicknamesADeviceCouldNotHandBackAreRefusedBeforeSending) {
    // The first three cases pass: a multi-byte sequence, the empty text and exactly 127 bytes. The
    // 128- and 4091-byte texts fail with UNSPECIFIED_ERROR. The 150 bytes of 0xFF are both too
    // long and malformed, and they give INVALID_UTF8.
    struct Case {
        std::string text;
        qz_status_t expected;
    };
    const Case cases[] = {
        {"bench \xE2\x82\xAC 7", QZ_STATUS_SUCCESS},
        {"", QZ_STATUS_SUCCESS},
        {std::string(127, 'n'), QZ_STATUS_SUCCESS},
        {std::string(128, 'm'), QZ_STATUS_UNSPECIFIED_ERROR},
        {std::string(4091, 'm'), QZ_STATUS_UNSPECIFIED_ERROR},
        {"caf\xE9", QZ_STATUS_INVALID_UTF8},
        {std::string(150, '\xFF'), QZ_STATUS_INVALID_UTF8},
        {"over\xC0\x80long", QZ_STATUS_INVALID_UTF8},
        {"cut \xE2\x82", QZ_STATUS_INVALID_UTF8},
        {"surrogate \xED\xA0\x80", QZ_STATUS_INVALID_UTF8},
    };
    DeviceConfig config;
    config.nickname = "before";
    // The device and its interface 0 both start with nickname "before". The device's value is
    // saved for each case, to show that a refused case leaves it unchanged.
    config.interfaces[0].nickname = "before";
    qz_device_t device = start(config);
    InterfaceList interfaces;
    ASSERT_EQ(qz_device_get_interfaces(device, &interfaces.list), QZ_STATUS_SUCCESS);
    for (const Case& c : cases) {
        const std::string previous = sim().state().nickname;
        // The received requests are cleared for each case, so the request count checked below
        // covers only that case's two calls.
        sim().clear_received();
        // The device setter and the interface setter get the same text and must return the same
        // status.
        EXPECT_EQ(qz_device_set_nickname(device, c.text.c_str()), c.expected) << c.text;
        EXPECT_EQ(qz_interface_set_nickname(interfaces.at(0), c.text.c_str()), c.expected)
            << c.text;
        if (c.expected == QZ_STATUS_SUCCESS) {
            EXPECT_EQ(sim().state().nickname, c.text);
            EXPECT_EQ(sim().state().interfaces[0].nickname, c.text);
            char text[128];
            ASSERT_EQ(qz_device_get_nickname(device, text, sizeof text), QZ_STATUS_SUCCESS);
            // Reading back through the API must return the text byte for byte. In the 127-byte
            // case, that text and its NUL fill the whole 128-byte buffer.
            EXPECT_EQ(text, c.text);
        } else {
            // Both refusals sent no request at all, not merely a request the device rejected.
            EXPECT_EQ(sim().request_count(), 0u) << c.text;
            EXPECT_EQ(sim().state().nickname, previous) << c.text;
        }
    }
}

TEST_F(ApiTest, SilentDeviceTimesOutAndItsLateAnswerMeetsTheNextExchange) {
    qz_device_t device = start();
    Faults late;
    // A 2000 ms delay on the name request outlasts the client's read time-out, so the read gives
    // up before the answer arrives.
    late.answer_delay = std::chrono::milliseconds(2000);
    late.delay_command = QZ_PROTOCOL_COMMAND_DEVICE_GET_NAME_REQUEST;
    sim().set_faults(late);

    char text[128];
    const auto started = std::chrono::steady_clock::now();
    // The time-out reaches the caller as SOCKET_READ_ERROR.
    EXPECT_EQ(qz_device_get_name(device, text, sizeof text), QZ_STATUS_SOCKET_READ_ERROR);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(1300));  // the client time-out, 1.337 s

    // No resynchronisation: the name arrives as the answer to the next request.
    EXPECT_EQ(qz_device_get_firmware_version(device, text, sizeof text),
              QZ_STATUS_UNSPECIFIED_ERROR);
}

TEST_F(ApiTest, DeviceThatClosesFailsEveryLaterOperationButKeepsItsIdentity) {
    // The device answers the handshake and then closes. Every later request fails, but the EAN
    // read during the scan is still returned.
    DeviceConfig config;
    config.ean = 0x42;
    config.faults.close_after_requests = 3;  // the handshake's three
    qz_device_t device = start(config);

    char text[128];
    // Either a read error or a write error is accepted for each of the three attempts after the
    // close.
    for (int i = 0; i < 3; ++i) {
        const qz_status_t status = qz_device_get_name(device, text, sizeof text);
        EXPECT_TRUE(status == QZ_STATUS_SOCKET_READ_ERROR || status == QZ_STATUS_SOCKET_WRITE_ERROR)
            << status;
    }
    uint64_t ean = 0;
    // get_ean succeeds after the connection is gone, because it answers from the stored record
    // rather than asking the device.
    EXPECT_EQ(qz_device_get_ean(device, &ean), QZ_STATUS_SUCCESS);
    EXPECT_EQ(ean, 0x42u);
}

// An oversized answer to the name request fails with SOCKET_READ_ERROR. The next name read
// succeeds, so the oversized answer did not leave bytes in the stream.
TEST_F(ApiTest, OversizedAnswerFailsWithoutOverrunAndTheStreamStaysInStep) {
    qz_device_t device = start();
    Faults faults;
    faults.oversized_payload_to = QZ_PROTOCOL_COMMAND_DEVICE_GET_NAME_REQUEST;
    sim().set_faults(faults);
    char text[128];
    EXPECT_EQ(qz_device_get_name(device, text, sizeof text), QZ_STATUS_SOCKET_READ_ERROR);
    sim().set_faults({});
    EXPECT_EQ(qz_device_get_name(device, text, sizeof text), QZ_STATUS_SUCCESS);
}

// Three interfaces named port0 to port2 must come back in index order, and the count shows there
// is no fourth.
TEST_F(ApiTest, InterfacesAreListedByIndex) {
    DeviceConfig config;
    config.interfaces.assign(3, InterfaceConfig{});
    for (int i = 0; i < 3; ++i)
        config.interfaces[i].nickname = "port" + std::to_string(i);
    qz_device_t device = start(config);

    InterfaceList interfaces;
    ASSERT_EQ(qz_device_get_interfaces(device, &interfaces.list), QZ_STATUS_SUCCESS);
    qz_interface_iterator_t iterator = qz_interface_iterator_create(interfaces.list);
    int count = 0;
    // The loop ends when the iterator returns null.
    while (qz_interface_t interface = qz_interface_iterator_next(iterator)) {
        char text[128];
        ASSERT_EQ(qz_interface_get_nickname(interface, text, sizeof text), QZ_STATUS_SUCCESS);
        EXPECT_EQ(std::string(text), "port" + std::to_string(count));
        ++count;
    }
    qz_interface_iterator_destroy(iterator);
    EXPECT_EQ(count, 3);

    // A device with no interfaces still gives SUCCESS and a list, empty rather than null.
    config.interfaces.clear();
    qz_device_t bare = start(config);
    InterfaceList none;
    ASSERT_EQ(qz_device_get_interfaces(bare, &none.list), QZ_STATUS_SUCCESS);
    EXPECT_EQ(none.list->elements.size(), 0u);
}

// What a device claims is bounded: a count beyond what any device has is refused instead of
// having the caller query tens of thousands of interfaces.
TEST_F(ApiTest, InterfaceCountsBeyondTheBoundAreRefused) {
    // 256 interfaces are accepted. 257 and 65535 are refused with UNSPECIFIED_ERROR and a message
    // on standard error that names the claimed count.
    for (const auto& [count, expected] :
         {std::pair<std::size_t, qz_status_t>{256, QZ_STATUS_SUCCESS},
          {257, QZ_STATUS_UNSPECIFIED_ERROR},
          {65535, QZ_STATUS_UNSPECIFIED_ERROR}}) {
        DeviceConfig config;
        config.interfaces.assign(count, InterfaceConfig{});
        // Payload recording is turned off for these devices.
        config.record_payloads = false;
        qz_device_t device = start(config);
        qz_interface_list_t list = nullptr;
        testing::internal::CaptureStderr();
        EXPECT_EQ(qz_device_get_interfaces(device, &list), expected) << count;
        const std::string said = testing::internal::GetCapturedStderr();
        if (expected == QZ_STATUS_SUCCESS) {
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->elements.size(), count);
            // This list comes from the raw export rather than the InterfaceList wrapper, so the
            // test destroys it itself.
            qz_interface_list_destroy(list);
        } else {
            // On refusal the output pointer stays null, so the caller has nothing to destroy.
            EXPECT_EQ(list, nullptr);
            EXPECT_THAT(said,
                        testing::HasSubstr("claims " + std::to_string(count) + " interfaces"));
        }
    }
}

TEST_F(ApiTest, InterfaceListOutlivesItsDeviceListAndHoldsTheConnection) {
    qz_device_t device = start();
    qz_interface_list_t interfaces = nullptr;
    ASSERT_EQ(qz_device_get_interfaces(device, &interfaces), QZ_STATUS_SUCCESS);
    // The device list is taken from the fixture with release_list and destroyed here, before any
    // interface call is made.
    qz_device_list_t list = lists_.front();
    release_list(list);
    qz_device_list_destroy(list);

    qz_interface_iterator_t iterator = qz_interface_iterator_create(interfaces);
    qz_interface_t interface = qz_interface_iterator_next(iterator);
    qz_interface_iterator_destroy(iterator);
    // The interface handle is used after both its iterator and its device list are gone.
    ASSERT_NE(interface, nullptr);
    char text[128];
    EXPECT_EQ(qz_interface_get_nickname(interface, text, sizeof text), QZ_STATUS_SUCCESS);
    EXPECT_EQ(qz_interface_identify(interface), QZ_STATUS_SUCCESS);
    // Exactly one connection is still open: the interface list holds the device's connection after
    // the device list is destroyed.
    EXPECT_EQ(sim().open_connections(), 1u);

    qz_interface_list_destroy(interfaces);
    // The simulator sees the close some time after the destroy, so the test polls instead of
    // checking once.
    EXPECT_TRUE(eventually([&] { return sim().open_connections() == 0; }));
}

TEST_F(ApiTest, FailedExportsLeaveTheirOutputsAlone) {
    DeviceConfig config;
    config.faults.service_status[QZ_PROTOCOL_COMMAND_GET_ETH_INTERFACE_MODE_REQUEST] = 2;
    qz_device_t device = start(config);
    // The faults are copied from the config, so the ETH mode fault set at start stays in force
    // when the later faults replace the simulator's faults.
    Faults faults = config.faults;
    faults.error_response_to = QZ_PROTOCOL_COMMAND_GET_FIRMWARE_EAN_REQUEST;
    sim().set_faults(faults);
    // The output is preset to 77 so that any write by the failed export is noticed.
    uint64_t value = 77;
    EXPECT_EQ(qz_device_get_firmware_ean(device, &value), QZ_STATUS_UNSPECIFIED_ERROR);
    EXPECT_EQ(value, 77u);

    faults.error_response_to = QZ_PROTOCOL_COMMAND_GET_NUM_INTERFACES_REQUEST;
    sim().set_faults(faults);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a marker, never dereferenced
    auto* untouched = reinterpret_cast<qz_interface_list_t>(0x1);
    EXPECT_EQ(qz_device_get_interfaces(device, &untouched), QZ_STATUS_UNSPECIFIED_ERROR);
    EXPECT_EQ(untouched, reinterpret_cast<qz_interface_list_t>(0x1));
}

}  // namespace
}  // namespace qz_api_test
