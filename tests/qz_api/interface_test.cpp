// Interface exports: the status and configuration records, their conversion from and to the
// device's Ethernet mode word, TC10, and the record checks.
#include "api_fixture.h"

#include "protocol_base/command.h"

#include <gmock/gmock.h>

#include <cstring>
#include <list>

namespace qz_api_test {
namespace {

using namespace qz_protocol;
using ::testing::HasSubstr;

// Fixture that starts one simulated device per call to start_interface and keeps each device's
// interface list alive until the test ends.
class InterfaceTest : public ApiTest {
protected:
    // One device with one interface configured by `interface`; returns that interface.
    qz_interface_t start_interface(const InterfaceConfig& interface,
                                   std::uint16_t protocol_version = 2) {
        // The protocol version is the only device setting taken from the caller; the Tc10 tests
        // pass 1 here to reach the version check.
        DeviceConfig config;
        config.protocol_version = protocol_version;
        config.interfaces = {interface};
        qz_device_t device = start(config);
        interfaces_.emplace_back();
        // EXPECT rather than ASSERT, because a fatal assertion cannot return a value from this
        // helper; on failure the test goes on and the later checks report it.
        EXPECT_EQ(qz_device_get_interfaces(device, &interfaces_.back().list), QZ_STATUS_SUCCESS);
        // The newest simulator is the one just started; clearing its log drops the enumeration
        // request, so later request counts and payload checks see only the call under test.
        sim(devices_.size() - 1).clear_received();
        return interfaces_.back().at(0);
    }

    // Every byte starts as 0xEE, so a field the library forgets to write, or writes on a failing
    // path, shows up in the memcmp checks; only the size and version header carry valid values.
    static qz_interface_status_t fresh_status() {
        qz_interface_status_t status;
        std::memset(&status, 0xEE, sizeof status);
        status.struct_size = sizeof status;
        status.struct_version = 1;
        return status;
    }

    // A std::list never moves its existing elements when another is added, so an InterfaceList
    // stored by an earlier start_interface call stays at the same address for the rest of the
    // test.
    std::list<InterfaceList> interfaces_;
};

TEST_F(InterfaceTest, StatusIsConvertedFromTheDevicesAnswer) {
    struct Case {
        std::uint8_t type;
        std::uint16_t mode_word;
        std::uint8_t link_state;
        qz_interface_status_t expected;
    };
    // Each expected record begins with struct_size 24 and struct_version 1, and the whole record
    // is compared byte for byte with the result, so the size must equal
    // sizeof(qz_interface_status_t).
    const Case cases[] = {
        {2, 0x0282, 1, {24, 1, QZ_INTERFACE_T, QZ_ETH_MODE_SPEED2_FULL, QZ_ETH_AUX_MODE_0, 1}},
        {0, 0x0003, 0, {24, 1, QZ_INTERFACE_T1, QZ_ETH_MODE_SPEED1_HALF, QZ_ETH_AUX_MODE_2, 0}},
        {7, 0x0144, 1, {24, 1, QZ_INTERFACE_T, QZ_ETH_MODE_SPEED3_HALF, QZ_ETH_AUX_MODE_2, 1}},
    };
    for (const Case& c : cases) {
        // The initializer fills type, mode word, an unused 0, link state, an empty nickname and a
        // 0 TC10 state; each case gets its own device.
        qz_interface_t interface = start_interface({c.type, c.mode_word, 0, c.link_state, "", 0});
        qz_interface_status_t status = fresh_status();
        ASSERT_EQ(qz_interface_get_status(interface, &status), QZ_STATUS_SUCCESS);
        EXPECT_EQ(std::memcmp(&status, &c.expected, sizeof status), 0)
            << "type " << int(c.type) << " mode 0x" << std::hex << c.mode_word << ": "
            << status.interface_type << " " << status.eth_mode << " " << status.aux_mode << " "
            << status.link_state;
    }
}

TEST_F(InterfaceTest, UnconvertibleStatusGives200AndAConversionLine) {
    struct Case {
        std::uint8_t type;
        std::uint16_t mode_word;
        std::uint8_t link_state;
        const char* line;
    };
    // Each case breaks one rule: both duplex bits in one word, no speed bit, reserved interface
    // type 1, and link state 2, which has no qz_eth_link_state_t value.
    const Case cases[] = {
        {2, 0x00C1, 1,
         "Conversion error not implemented, Unable to convert both full and half duplex at the "
         "same time"},
        {2, 0x0080, 1, "Conversion error not implemented, Missing valid speed"},
        {1, 0x0082, 1,
         "Conversion error not implemented, Encountered unknown interface type "
         "_QZ_INTERFACE_RESERVED_1"},
        {2, 0x0082, 2,
         "Conversion error not implemented, Failed to convert qz_eth_link_state_t to EthLinkState"},
    };
    for (const Case& c : cases) {
        qz_interface_t interface = start_interface({c.type, c.mode_word, 0, c.link_state, "", 0});
        qz_interface_status_t status = fresh_status();
        const qz_interface_status_t before = status;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(qz_interface_get_status(interface, &status), QZ_STATUS_NOT_IMPLEMENTED);
        // Only a substring is required, so other output may surround the line, but the line must
        // end with a newline.
        EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                    HasSubstr(std::string(c.line) + "\n"));
        // A failed conversion must leave the caller's record untouched, 0xEE filler included.
        EXPECT_EQ(std::memcmp(&status, &before, sizeof status), 0);
    }
}

TEST_F(InterfaceTest, StatusRecordHeaderIsCheckedAfterTheDeviceAnswered) {
    qz_interface_t interface = start_interface({});
    struct Case {
        std::uint32_t size, version;
        qz_status_t expected;
        bool prints_error;
    };
    // Size 0 is rejected as invalid usage without output; size 20 is rejected as not implemented
    // and prints "Error"; version 2 with the right size is rejected quietly as not implemented.
    for (const Case& c :
         {Case{0, 1, QZ_STATUS_INVALID_USAGE, false}, Case{20, 1, QZ_STATUS_NOT_IMPLEMENTED, true},
          Case{24, 2, QZ_STATUS_NOT_IMPLEMENTED, false}}) {
        qz_interface_status_t status = fresh_status();
        status.struct_size = c.size;
        status.struct_version = c.version;
        const qz_interface_status_t before = status;
        sim().clear_received();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(qz_interface_get_status(interface, &status), c.expected);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.prints_error ? "Error\n" : "");
        EXPECT_EQ(std::memcmp(&status, &before, sizeof status), 0);
        // All three cases still cost one request, so the record header is checked only after the
        // device has answered.
        EXPECT_EQ(sim().request_count(), 1u)
            << "the request goes out before the record is looked at";
    }
}

TEST_F(InterfaceTest, ConfigurationsAreConvertedFromTheModeWord) {
    struct Case {
        std::uint16_t mode_word;
        qz_eth_config_t expected;
    };
    const Case cases[] = {
        {0x0687, {0x2A, QZ_ETH_AUX_MODE_0, 1}},
        {0x0107, {0x15, QZ_ETH_AUX_MODE_2, 0}},
        {0x0080, {0x00, 0, 0}},
        {0x0301, {QZ_ETH_MODE_SPEED1_HALF, QZ_ETH_AUX_MODE_0 | QZ_ETH_AUX_MODE_2, 0}},
    };
    for (const Case& c : cases) {
        InterfaceConfig settings;
        settings.mode_word = c.mode_word;
        // The same word serves as the current mode and the supported set, so both readers must
        // give the same expected result for each case.
        settings.supported_modes = c.mode_word;
        qz_interface_t interface = start_interface(settings);
        for (auto read : {qz_interface_eth_get_config, qz_interface_eth_get_supported_configs}) {
            // Each field starts as 0xEE, so a reader that skips a field fails the comparison.
            qz_eth_config_t config{0xEE, 0xEE, 0xEEEEEEEE};
            ASSERT_EQ(read(interface, &config), QZ_STATUS_SUCCESS);
            // In case 0x0080 the status path fails with "Missing valid speed", yet both
            // configuration readers succeed here with all fields zero.
            EXPECT_EQ(config.modes, c.expected.modes) << std::hex << c.mode_word;
            EXPECT_EQ(config.aux_modes, c.expected.aux_modes) << std::hex << c.mode_word;
            EXPECT_EQ(config.option_flag, c.expected.option_flag) << std::hex << c.mode_word;
        }
    }
}

TEST_F(InterfaceTest, ConfigurationReadFailuresLeaveTheRecordAlone) {
    InterfaceConfig settings;
    // The same mode word as in the first failing status case, so the current-configuration read
    // fails during conversion.
    settings.mode_word = 0x00C1;
    qz_interface_t interface = start_interface(settings);
    qz_eth_config_t config{1, 2, 3};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(qz_interface_eth_get_config(interface, &config), QZ_STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Conversion error not implemented, Unable to convert both full and half duplex at "
              "the same time\n");

    Faults faults;
    // The supported-modes request is answered with service status 6, which the caller must see as
    // OPERATION_NOT_SUPPORTED_BY_INTERFACE.
    faults.service_status[QZ_PROTOCOL_COMMAND_GET_SUPPORTED_ETH_INTERFACE_MODES_REQUEST] = 6;
    sim().set_faults(faults);
    EXPECT_EQ(qz_interface_eth_get_supported_configs(interface, &config),
              QZ_STATUS_OPERATION_NOT_SUPPORTED_BY_INTERFACE);
    // Neither failure above wrote to the record, so the 1, 2, 3 set before the first call are
    // still there.
    EXPECT_EQ(config.modes, 1u);
    EXPECT_EQ(config.aux_modes, 2u);
    EXPECT_EQ(config.option_flag, 3u);
}

TEST_F(InterfaceTest, SetConfigurationSendsTheModeWord) {
    struct Case {
        qz_eth_config_t config;
        std::uint16_t mode_word;
    };
    const Case cases[] = {
        {{0x0A, 0x2, 1}, 0x0683},
        {{QZ_ETH_MODE_SPEED1_HALF | QZ_ETH_MODE_SPEED2_HALF, QZ_ETH_AUX_MODE_3, 1}, 0x0543},
        {{0x3F, 0, 0}, 0x00C7},         // mixed duplexes are the device's to refuse
        {{0xC0, 0xF0, 0x100}, 0x0000},  // unknown bits ignored; only the flag's low byte counts
        {{QZ_ETH_MODE_SPEED3_FULL, QZ_ETH_AUX_MODE_0 | QZ_ETH_AUX_MODE_2, 0}, 0x0384},
    };
    qz_interface_t interface = start_interface({});
    for (const Case& c : cases) {
        sim().clear_received();
        const qz_status_t status = qz_interface_eth_set_config(interface, c.config);
        // The simulated device refuses both duplexes at once with INVALID_COMBINATION.
        EXPECT_EQ(status, (c.mode_word & 0xC0) == 0xC0 ? QZ_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE
                                                       : QZ_STATUS_SUCCESS);
        const auto requests = sim().received();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].command, QZ_PROTOCOL_COMMAND_SET_ETH_INTERFACE_MODE_REQUEST);
        // The payload is the interface index 0 as two little-endian bytes, then the mode word low
        // byte first; for 0x0683 that is 00 00 83 06.
        const std::vector<std::uint8_t> expected{0x00, 0x00, static_cast<std::uint8_t>(c.mode_word),
                                                 static_cast<std::uint8_t>(c.mode_word >> 8)};
        EXPECT_EQ(requests[0].payload, expected) << std::hex << c.mode_word;
    }
    // The last case succeeded, so its word is what the simulator holds; the refused 0x00C7 did not
    // overwrite an earlier value.
    EXPECT_EQ(sim().state().interfaces[0].mode_word, 0x0384);
}

TEST_F(InterfaceTest, Tc10SendsBitZeroAndReadsTheStateUnchanged) {
    InterfaceConfig settings;
    settings.tc10_state = 0xA5;
    qz_interface_t interface = start_interface(settings);
    uint32_t state = 0;
    // The state passes through as the device reported it, with no conversion, so 0xA5 comes back
    // as 0xA5.
    ASSERT_EQ(qz_interface_get_tc10_state(interface, &state), QZ_STATUS_SUCCESS);
    EXPECT_EQ(state, 0xA5u);

    // Only bit 0 of the command is sent: 3 and 1 send 1, 2 and 0 send 0, always after the two-byte
    // interface index.
    for (const auto& [command, sent] :
         {std::pair{3u, 1}, std::pair{2u, 0}, std::pair{1u, 1}, std::pair{0u, 0}}) {
        sim().clear_received();
        ASSERT_EQ(qz_interface_send_tc10_command(interface, command), QZ_STATUS_SUCCESS);
        const auto requests = sim().received();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].payload,
                  (std::vector<std::uint8_t>{0, 0, static_cast<std::uint8_t>(sent)}))
            << command;
    }
}

TEST_F(InterfaceTest, Tc10NeedsProtocolVersion2AndNothingIsSentBefore) {
    // Protocol version 1, so both TC10 calls must be refused inside the library.
    qz_interface_t interface = start_interface({}, 1);
    uint32_t state = 9;
    EXPECT_EQ(qz_interface_get_tc10_state(interface, &state),
              QZ_STATUS_NOT_AVAILABLE_IN_PROTOCOL_VERSION);
    EXPECT_EQ(qz_interface_send_tc10_command(interface, 1),
              QZ_STATUS_NOT_AVAILABLE_IN_PROTOCOL_VERSION);
    // The refused read leaves the caller's 9 unchanged, and no request reached the simulator.
    EXPECT_EQ(state, 9u);
    EXPECT_EQ(sim().request_count(), 0u);
    // The other interface operations exist in version 1.
    char text[128];
    EXPECT_EQ(qz_interface_get_nickname(interface, text, sizeof text), QZ_STATUS_SUCCESS);
    EXPECT_EQ(qz_interface_set_nickname(interface, "lan"), QZ_STATUS_SUCCESS);
    EXPECT_EQ(qz_interface_identify(interface), QZ_STATUS_SUCCESS);
}

TEST_F(InterfaceTest, NicknameAndIdentifyAddressTheirInterface) {
    DeviceConfig config;
    // Two interfaces, so the checks below can tell which index a request addressed.
    config.interfaces.assign(2, InterfaceConfig{});
    qz_device_t device = start(config);
    InterfaceList list;
    ASSERT_EQ(qz_device_get_interfaces(device, &list.list), QZ_STATUS_SUCCESS);
    sim().clear_received();

    ASSERT_EQ(qz_interface_set_nickname(list.at(1), "uplink"), QZ_STATUS_SUCCESS);
    EXPECT_EQ(sim().state().interfaces[1].nickname, "uplink");
    EXPECT_EQ(sim().state().interfaces[0].nickname, "");
    // Interface index 1 and name length 6 are each sent as two little-endian bytes, then the name
    // bytes with no terminating NUL.
    EXPECT_EQ(sim().received()[0].payload,
              (std::vector<std::uint8_t>{0x01, 0x00, 0x06, 0x00, 'u', 'p', 'l', 'i', 'n', 'k'}));

    // A device's refusal reaches the caller.
    Faults refusing;
    // Service status 6 maps to OPERATION_NOT_SUPPORTED_BY_INTERFACE, the same as the configuration
    // read earlier in this file.
    refusing.service_status[QZ_PROTOCOL_COMMAND_INTERFACE_SET_NICKNAME_REQUEST] = 6;
    sim().set_faults(refusing);
    EXPECT_EQ(qz_interface_set_nickname(list.at(0), "lan"),
              QZ_STATUS_OPERATION_NOT_SUPPORTED_BY_INTERFACE);

    Faults faults;
    faults.service_status[QZ_PROTOCOL_COMMAND_IDENTIFY_INTERFACE_REQUEST] = 6;
    sim().set_faults(faults);
    EXPECT_EQ(qz_interface_identify(list.at(0)), QZ_STATUS_OPERATION_NOT_SUPPORTED_BY_INTERFACE);
}

}  // namespace
}  // namespace qz_api_test
