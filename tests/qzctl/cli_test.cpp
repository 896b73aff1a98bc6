// qzctl's reading, selecting and setting commands against simulated devices.
#include "protocol_base/command.h"
#include "qzctl_runner.h"

#include <nlohmann/json.hpp>

namespace qzctl_test {
namespace {

using namespace qz_protocol;

using json = nlohmann::ordered_json;
using qz_device_sim::DeviceConfig;

// Substring test behind every output assertion here; an empty part is found at position 0, so a
// case that expects "" on a stream accepts any output there.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Three simulated devices that differ in what they can answer: one with a nickname and two
// interfaces, one speaking protocol version 1, and one whose PCB revision request fails. They are
// added as serials 7, 1234, 99, but the tests expect them in the order 7, 99, 1234.
class ListTest : public QzctlTest {
protected:
    void SetUp() override {
        DeviceConfig first = device_with_serial(7);
        first.nickname = "Left";
        first.interfaces.resize(2);
        add(first);

        DeviceConfig old = device_with_serial(1234);
        old.protocol_version = 1;  // knows no nickname
        add(old);

        DeviceConfig faulty = device_with_serial(99);
        // Only this one request is made to fail, so the other fields of device 99 must still be
        // read; the JSON test checks that its errors object holds exactly one entry.
        faulty.faults.error_response_to = QZ_PROTOCOL_COMMAND_GET_PCB_REVISION_REQUEST;
        // Zero seconds must still print as a date, 1970-01-01T00:00:00Z, and not as n/a, because
        // only a failed read counts as not available.
        faulty.manufacturing_date = 0;
        add(faulty);
    }
};

// Checks the text table: a header row and then one row per device, with missing values shown as
// n/a in their own column.
TEST_F(ListTest, TableHasOneRowPerDeviceInListOrderWithNotAvailableFields) {
    const ProgramRun run = qzctl({"list"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto rows = lines_of(run.out);
    // Four lines are expected: one header and three devices.
    ASSERT_EQ(rows.size(), 4u) << run.out;
    EXPECT_TRUE(rows[0].starts_with("INDEX  NAME")) << rows[0];
    // Same EAN, so the library orders by serial number.
    EXPECT_TRUE(contains(rows[1], "0000007") && contains(rows[1], "Left") &&
                contains(rows[1], "2023-11-14T22:13:20Z"))
        << rows[1];
    // Row 2 is serial 99, added last, so the rows follow serial number order and not the order in
    // which the devices were added.
    EXPECT_TRUE(contains(rows[2], "0000099") && contains(rows[2], "1970-01-01T00:00:00Z"))
        << rows[2];
    EXPECT_TRUE(contains(rows[3], "0001234")) << rows[3];
    // device_with_serial gives all three devices the same EAN, printed in its dashed form.
    for (const auto& row : {rows[1], rows[2], rows[3]})
        EXPECT_TRUE(contains(row, "73-31453-00001-7")) << row;
    // Device 99 has no PCB revision, device 1234 no nickname.
    const auto column_of = [&](const std::string& header) { return rows[0].find(header); };
    // The header's column offset is reused as the offset in a data row, so this only holds while
    // the table pads every cell to line up under its header.
    EXPECT_EQ(rows[2].substr(column_of("PCB"), 3), "n/a");
    EXPECT_EQ(rows[3].substr(column_of("NICKNAME"), 3), "n/a");
    // Device 7 answers the PCB request, so its cell starts with the revision letter instead of
    // n/a.
    EXPECT_EQ(rows[1].substr(column_of("PCB"), 1), "A");
}

// Checks that every JSON object has the same keys in the same order, and that library messages
// stay off standard output.
TEST_F(ListTest, JsonHasTheDocumentedSchemaAndStaysCleanOfLibraryDiagnostics) {
    // An address where nothing listens makes the library print a line on standard output;
    // it must not end up among the results.
    const ProgramRun run = qzctl({"list", "--json"}, with_devices(addresses() + ",127.0.0.1:1"));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "Failed to connect")) << run.err;
    // json::parse throws on any stray text, so a single diagnostic line on standard output would
    // fail the test here.
    const json devices = json::parse(run.out);
    ASSERT_EQ(devices.size(), 3u);

    // ordered_json keeps keys in the order the program wrote them, so comparing vectors checks
    // both the key names and their order.
    const std::vector<std::string> keys{"index",
                                        "name",
                                        "nickname",
                                        "ean",
                                        "serial_number",
                                        "firmware_ean",
                                        "feature_ean",
                                        "firmware_version",
                                        "bootloader_version",
                                        "pcb_revision",
                                        "manufacturing_date",
                                        "manufacturing_date_seconds",
                                        "interfaces",
                                        "errors"};
    // Each device carries every key, including those it could not read; a missing value is kept as
    // null and explained under errors, not dropped.
    for (const auto& device : devices) {
        std::vector<std::string> present;
        for (const auto& item : device.items())
            present.push_back(item.key());
        EXPECT_EQ(present, keys);
    }
    EXPECT_EQ(devices[0]["index"], 0);
    EXPECT_EQ(devices[0]["serial_number"], "0000007");
    EXPECT_EQ(devices[0]["ean"], "73-31453-00001-7");
    EXPECT_EQ(devices[0]["firmware_ean"], "73-31453-00002-4");
    EXPECT_EQ(devices[0]["nickname"], "Left");
    EXPECT_EQ(devices[0]["interfaces"], 2);
    EXPECT_EQ(devices[0]["manufacturing_date"], "2023-11-14T22:13:20Z");
    // The seconds field and its ISO text describe the same instant: 1700000000 seconds after the
    // epoch is 2023-11-14T22:13:20Z.
    EXPECT_EQ(devices[0]["manufacturing_date_seconds"], 1700000000);
    EXPECT_TRUE(devices[0]["errors"].empty());

    // Index 1 is serial 99: the failed field is null, and its error is keyed by the field name,
    // with a QZ_STATUS_ name and a nonzero status.
    EXPECT_TRUE(devices[1]["pcb_revision"].is_null());
    ASSERT_TRUE(devices[1]["errors"].contains("pcb_revision"));
    EXPECT_TRUE(
        devices[1]["errors"]["pcb_revision"]["name"].get<std::string>().starts_with("QZ_STATUS_"));
    EXPECT_NE(devices[1]["errors"]["pcb_revision"]["status"], 0);
    EXPECT_EQ(devices[1]["errors"].size(), 1u);
    // The failed PCB read does not stop the later fields from being read.
    EXPECT_EQ(devices[1]["firmware_version"], "1.0.0");

    // Index 2 is serial 1234, on protocol version 1. Status 14 is the code the refused-operations
    // test below shows as QZ_STATUS_NOT_AVAILABLE_IN_PROTOCOL_VERSION.
    EXPECT_TRUE(devices[2]["nickname"].is_null());
    EXPECT_EQ(devices[2]["errors"]["nickname"]["status"], 14);
}

// No devices are added. An empty result is success: the text form prints a message and the JSON
// form prints an empty array.
TEST_F(QzctlTest, NoDevicesIsNotAFailure) {
    ProgramRun run = qzctl({"list"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "No devices found.\n");
    run = qzctl({"list", "--json"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(json::parse(run.out), json::array());
}

// Two devices share serial 42 and differ only in EAN and name, and a third has serial 5. The cases
// below place serial 5 at index 1 and the two 42s at indexes 0 and 2.
class SelectionTest : public QzctlTest {
protected:
    void SetUp() override {
        add(device_with_serial(42));
        DeviceConfig twin = device_with_serial(42);
        // The cases select this device by EAN in both the dashed form 40-12345-00001-4 and the
        // plain form 4012345000014.
        twin.ean = 0x4012345000014;
        twin.name = "Twin";
        add(twin);
        add(device_with_serial(5));
    }
};

// Exit 0 means one device was chosen. Exit 2 covers options that are missing, clash or are
// malformed. Exit 3 covers selections that match no device, several devices or no interface.
TEST_F(SelectionTest, ChoosesExactlyOneDeviceOrSaysWhyNot) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string expected;  // on standard output when 0, else on standard error
    };
    // Worked cases: --serial 42 alone matches indexes 0 and 2 and is refused as ambiguous, while
    // adding --ean picks Twin. Serials are echoed padded to seven digits (6 becomes 0000006), and
    // --ean 1 is echoed as 00-00000-00000-1.
    const Case cases[] = {
        {{"info", "--index", "2", "--json"}, 0, R"("serial_number": "0000042")"},
        {{"info", "--serial", "0000005", "--json"}, 0, "\"index\": 1"},
        {{"info", "--serial", "42", "--ean", "40-12345-00001-4", "--json"}, 0, R"("name": "Twin")"},
        {{"info", "--serial", "42", "--ean", "4012345000014", "--json"}, 0, R"("name": "Twin")"},
        {{"info", "--index", "3"},
         3,
         "no device with index 3: 3 devices were found (indexes 0 to 2)"},
        {{"info", "--serial", "6"}, 3, "no device with serial number 0000006 was found"},
        {{"info", "--serial", "42"},
         3,
         "2 devices have serial number 0000042 (indexes 0, 2); add --ean or use --index"},
        {{"info", "--serial", "42", "--ean", "1"},
         3,
         "no device with serial number 0000042 and EAN 00-00000-00000-1"},
        {{"info"}, 2, "choose a device with --index N or --serial S"},
        {{"info", "--index", "0", "--serial", "5"}, 2, "exclude each other"},
        {{"info", "--ean", "4012345000014"}, 2, "--ean only narrows --serial"},
        {{"info", "--serial", "42", "--ean", "40-12"}, 2, "is not an EAN"},
        {{"info", "--serial", "-1"}, 2, "is not a decimal serial number"},
        {{"interfaces", "--index", "0", "--interface", "1"}, 3, "no interface 1 (valid: 0 to 0)"},
        {{"update", "/dev/null"}, 2, "choose devices with --index N, --serial S or --all"},
        {{"frobnicate"}, 2, "qzctl: "},
    };
    // Each case runs as a separate process against the same simulated addresses, so no case
    // depends on another.
    for (const auto& c : cases) {
        const ProgramRun run = qzctl(c.args, with_devices(addresses()));
        // The joined arguments only label failure messages.
        std::string line;
        for (const auto& arg : c.args)
            line += arg + " ";
        EXPECT_EQ(run.exit_code, c.exit_code) << line << "\n" << run.err;
        // The expected text is looked for on standard output after success and on standard error
        // after failure, as the Case comment says.
        EXPECT_TRUE(contains(c.exit_code == 0 ? run.out : run.err, c.expected))
            << line << "\n"
            << run.out << run.err;
    }
}

// Device 0 (serial 1) has two interfaces, and device 1 (serial 2) speaks protocol version 1. The
// tests check both the simulator's stored state and what qzctl reads back.
class SetCommandTest : public QzctlTest {
protected:
    void SetUp() override {
        DeviceConfig config = device_with_serial(1);
        config.interfaces.resize(2);
        add(config);
        DeviceConfig old = device_with_serial(2);
        old.protocol_version = 1;
        add(old);
    }

    // Reads one interface through the interfaces command. Its JSON output is an array even when
    // --interface picks one entry, hence at(0).
    json interface_json(int device, int interface) {
        const ProgramRun run = qzctl({"interfaces", "--index", std::to_string(device),
                                      "--interface", std::to_string(interface), "--json"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return json::parse(run.out).at(0);
    }
};

// Sets and reads back a device nickname and an interface nickname, and then clears a nickname.
TEST_F(SetCommandTest, NicknamesOfDevicesAndInterfacesRoundTrip) {
    ProgramRun run = qzctl({"nickname", "--index", "0", "Bench 3, left"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(sim(0).state().nickname, "Bench 3, left");
    EXPECT_EQ(qzctl({"nickname", "--index", "0"}).out, "Bench 3, left\n");

    // --quiet comes before the command name and leaves standard output empty after a successful
    // set. The interface nickname is accepted on the protocol-version-1 device, while the
    // refused-operations test shows its device nickname refused.
    run = qzctl({"--quiet", "nickname", "--serial", "2", "--interface", "0", "DUT port"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(sim(1).state().interfaces[0].nickname, "DUT port");
    EXPECT_EQ(qzctl({"nickname", "--index", "1", "--interface", "0"}).out, "DUT port\n");

    // An empty nickname clears it.
    ASSERT_EQ(qzctl({"nickname", "--index", "0", ""}).exit_code, 0);
    EXPECT_EQ(sim(0).state().nickname, "");
}

// Sets modes, aux and option on interface 1, then changes only the option. Each check compares the
// whole word the simulator stored.
TEST_F(SetCommandTest, EthernetConfigurationRoundTripsAndKeepsWhatIsNotGiven) {
    ProgramRun run = qzctl({"eth", "set", "--index", "0", "--interface", "1", "--modes",
                            "speed1-full,speed2-full", "--aux", "aux1", "--option"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(sim(0).state().interfaces[1].mode_word, 0x0683);
    EXPECT_EQ(run.out,
              "Configuration of interface 1 of device 0: modes speed1-full,speed2-full; aux aux0; "
              "option on\n");
    // Interface 0 keeps 0x0282, the same value the refused-operations test checks after its failed
    // set.
    EXPECT_EQ(sim(0).state().interfaces[0].mode_word, 0x0282)
        << "the other interface stays as it was";

    // Only the option changes.
    ASSERT_EQ(qzctl({"eth", "set", "--index", "0", "--interface", "1", "--no-option"}).exit_code,
              0);
    EXPECT_EQ(sim(0).state().interfaces[1].mode_word, 0x0283);

    // The interfaces command reports the configuration, the supported modes and the status, all
    // from the values stored above.
    const json shown = interface_json(0, 1);
    EXPECT_EQ(shown["config"]["modes"], json({"speed1-full", "speed2-full"}));
    EXPECT_EQ(shown["config"]["aux_modes_bits"], 1);
    EXPECT_EQ(shown["config"]["option"], false);
    EXPECT_EQ(shown["supported"]["modes_bits"], 0x2A);
    EXPECT_EQ(shown["status"]["eth_mode"], "speed1-full");
}

// TC10 wake and sleep change only the chosen interface. Run without an action, tc10 prints the
// current state.
TEST_F(SetCommandTest, Tc10AndIdentifyReachTheRightInterface) {
    ASSERT_EQ(qzctl({"tc10", "--index", "0", "--interface", "1", "wake"}).exit_code, 0);
    EXPECT_EQ(sim(0).state().interfaces[1].tc10_state, 1);
    EXPECT_EQ(sim(0).state().interfaces[0].tc10_state, 0);
    EXPECT_EQ(qzctl({"tc10", "--index", "0", "--interface", "1"}).out, "1\n");
    EXPECT_EQ(interface_json(0, 1)["tc10_state"], 1);
    ASSERT_EQ(qzctl({"tc10", "--index", "0", "--interface", "1", "sleep"}).exit_code, 0);
    EXPECT_EQ(sim(0).state().interfaces[1].tc10_state, 0);

    // Counts the requests of one command that simulator 0 has received so far.
    const auto count = [&](std::uint16_t command) {
        std::size_t n = 0;
        for (const auto& request : sim(0).received())
            n += request.command == command ? 1 : 0;
        return n;
    };
    ASSERT_EQ(qzctl({"identify", "--index", "0"}).exit_code, 0);
    ASSERT_EQ(qzctl({"identify", "--index", "0", "--interface", "1"}).exit_code, 0);
    // Exactly one of each means identify without --interface sends only the device request, and
    // identify with --interface sends only the interface request.
    EXPECT_EQ(count(QZ_PROTOCOL_COMMAND_IDENTIFY_DEVICE_REQUEST), 1u);
    EXPECT_EQ(count(QZ_PROTOCOL_COMMAND_IDENTIFY_INTERFACE_REQUEST), 1u);
}

// A refusal from the device exits with the status number itself (14 or 12), while a bad argument
// exits with 2. In both cases standard output stays empty.
TEST_F(SetCommandTest, RefusedOperationsExitWithTheirStatusNameAndMeaning) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    };
    // A device refusal is reported as "qzctl: <action>: <status name> (<code>): <meaning>", as the
    // first case spells out in full.
    const Case cases[] = {
        {{"tc10", "--index", "1", "--interface", "0", "sleep"},
         14,
         "qzctl: send TC10 sleep to interface 0 of device 1: "
         "QZ_STATUS_NOT_AVAILABLE_IN_PROTOCOL_VERSION (14): the "
         "command does not exist in the protocol version of this device\n"},
        {{"nickname", "--index", "1", "new"},
         14,
         "set the nickname of device 1: QZ_STATUS_NOT_AVAILABLE_IN_PROTOCOL_VERSION"},
        // Both duplex settings at once: the device refuses the combination.
        {{"eth", "set", "--index", "0", "--interface", "0", "--modes", "speed1-half,speed1-full"},
         12,
         "QZ_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE (12): the device does not support the "
         "operation"},
        {{"eth", "set", "--index", "0", "--interface", "0", "--modes", "speed9"},
         2,
         "--modes: \"speed9\" is not"},
        {{"eth", "set", "--index", "0", "--interface", "0"}, 2, "give at least one of"},
        {{"tc10", "--index", "0", "--interface", "0", "doze"}, 2, "qzctl: "},
    };
    for (const auto& c : cases) {
        const ProgramRun run = qzctl(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.args[0] << "\n" << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // Interface 0 still holds its initial word, so the refused mode combination left the
    // configuration unchanged.
    EXPECT_EQ(sim(0).state().interfaces[0].mode_word, 0x0282);
}

// The empty command vector asks for top-level help, which must contain EXIT STATUS. Each
// subcommand's help must contain EXAMPLES instead.
TEST_F(QzctlTest, EveryCommandHasAManualPage) {
    for (const auto& command : std::vector<std::vector<std::string>>{{},
                                                                     {"list"},
                                                                     {"info"},
                                                                     {"identify"},
                                                                     {"nickname"},
                                                                     {"interfaces"},
                                                                     {"eth", "set"},
                                                                     {"tc10"},
                                                                     {"update"}}) {
        auto args = command;
        args.emplace_back("--help");
        const ProgramRun run = qzctl(args);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(contains(run.out, "DESCRIPTION")) << run.out;
        EXPECT_TRUE(contains(run.out, command.empty() ? "EXIT STATUS" : "EXAMPLES")) << run.out;
    }
}

// A device's texts reach a terminal or a text line with their controls escaped, and JSON exactly;
// so do the library's own lines about what it left out.
TEST_F(QzctlTest, DeviceTextsAreEscapedInTextAndExactInJson) {
    // Terminal escape sequences and BEL inside a device name.
    const std::string name =
        "a\x1b]0;owned\x07"
        "b\x1b[2Jc";
    // A tab, and a C1 control character encoded in UTF-8 as the two bytes C2 9B.
    const std::string nickname =
        "tab\there \xc2\x9b"
        "31m";
    DeviceConfig config = device_with_serial(42);
    config.name = name;
    config.nickname = nickname;
    config.interfaces.resize(1);
    config.interfaces[0].nickname = "port\r\x1b[1A";
    add(config);
    // Single control bytes show as \xNN, and the printable text around them is kept.
    const std::string shown_name = R"(a\x1b]0;owned\x07b\x1b[2Jc)";
    const std::string shown_nickname = "tab\\x09here \\u009b31m";

    struct Case {
        std::vector<std::string> args;
        std::string static_devices;  // empty: the device added
        std::string out;             // found on standard output
        std::string err;             // found on standard error
    };
    // An address with control bytes, given as a static device; with --verbose, the library's line
    // about it on standard error must be escaped too.
    const std::string hostile_address =
        "a\x1b]0;owned\x07"
        "b:1";
    const std::vector<Case> cases = {
        {{"list"}, "", shown_name, ""},
        {{"info", "--index", "0"}, "", shown_nickname, ""},
        {{"nickname", "--index", "0"}, "", shown_nickname + "\n", ""},
        {{"nickname", "--index", "0", "--interface", "0"}, "", "port\\x0d\\x1b[1A\n", ""},
        {{"interfaces", "--index", "0"}, "", "port\\x0d\\x1b[1A", ""},
        {{"--verbose", "list"}, hostile_address, "", "a\\x1b]0;owned\\x07b:1"},
    };
    for (const auto& c : cases) {
        const ProgramRun run =
            qzctl(c.args, with_devices(c.static_devices.empty() ? addresses() : c.static_devices));
        // The last argument only labels failure messages.
        const std::string what = c.args.back();
        EXPECT_EQ(run.exit_code, 0) << what << "\n" << run.err;
        EXPECT_TRUE(contains(run.out, c.out)) << what << "\n" << run.out;
        EXPECT_TRUE(contains(run.err, c.err)) << what << "\n" << run.err;
        // Whatever the command, neither stream may contain raw ESC, BEL, CR, tab or the encoded C1
        // pair.
        for (const std::string& text : {run.out, run.err}) {
            EXPECT_EQ(text.find_first_of("\x1b\x07\r\t"), std::string::npos) << what << "\n"
                                                                             << text;
            EXPECT_FALSE(contains(text, "\xc2\x9b")) << what;
        }
    }

    // The JSON output carries the original bytes, with escaping left to the JSON encoding.
    const ProgramRun run = qzctl({"list", "--json"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto listed = json::parse(run.out);
    EXPECT_EQ(listed[0]["name"], name);
    EXPECT_EQ(listed[0]["nickname"], nickname);
}

// The simulator refuses values it cannot serve as given, before it listens.
TEST(SimulatorCommandLine, RefusesWhatDoesNotFitWithAClearMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--serial", "-5"}, "qz_device_sim: --serial: \"-5\" is not a decimal number"},
        {{"--serial", "18446744073709551616"}, "--serial: \"18446744073709551616\" is not"},
        {{"--serial", " 7"}, "--serial: \" 7\" is not"},
        {{"--serial", ""}, "--serial: \"\" is not"},
        {{"--listen", "bogus"},
         R"(qz_device_sim: --listen: "bogus" is neither "any" nor an IPv4 or IPv6 address)"},
        {{"--listen", "127.0.0.256"}, "--listen: \"127.0.0.256\""},
        {{"--name", std::string(128, 'n')}, "qz_device_sim: --name: at most 127 bytes, not 128"},
        {{"--nickname", "caf\xe9"}, "qz_device_sim: --nickname: not valid UTF-8"},
        {{"--firmware-version", "1.0\xff"}, "--firmware-version: not valid UTF-8"},
        {{"--interfaces", "65536"}, "--interfaces"},
        {{"--port", "65536"}, "--port"},
        {{"--chunk-size", "-1"}, "--chunk-size"},
        {{"--ean", "12a"}, "--ean"},
        {{"--bogus"}, "--bogus"},
        {{"--reboot-after-update", "300"}, "--reboot-after-update needs --announce"},
    };
    // run_qzctl starts the simulator binary here rather than qzctl; the limit bounds each run.
    RunOptions options;
    options.program = QZ_DEVICE_SIM_PROGRAM;
    options.limit = std::chrono::seconds(10);
    for (const auto& c : cases) {
        const ProgramRun run = run_qzctl(c.args, options);
        // Any nonzero exit passes. The absence of "listening" shows each bad value was refused
        // before the simulator began to listen.
        EXPECT_GT(run.exit_code, 0) << c.args.front() << "\n" << run.out;
        EXPECT_TRUE(contains(run.err, c.err)) << c.args.front() << "\n" << run.err;
        EXPECT_FALSE(contains(run.out, "listening")) << c.args.front();
    }
}

}  // namespace
}  // namespace qzctl_test
