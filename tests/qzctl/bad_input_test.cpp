// Bad input to qzctl, one row per fault that once reported a failure as success, sent what no
// device could take or hung: the exit status, the message and what the device received.
#include "protocol_base/command.h"
#include "qzctl_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qzctl_test {
namespace {

using namespace qz_protocol;
using qz_device_sim::DeviceConfig;

class BadInputTest : public QzctlTest {
protected:
    // The folder name carries the process id, and anything left from an earlier run with the same
    // id is removed first. "folder.bin" is a directory with a file-like name.
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("qzctl-bad-input-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "folder.bin");
        std::ofstream(folder_ / "empty.bin").flush();
        std::ofstream(folder_ / "fw.bin", std::ios::binary) << std::string(10000, 'f');
        ASSERT_EQ(::mkfifo((folder_ / "fifo.bin").c_str(), 0600), 0);
        // 2^32 + 1 bytes, as a sparse file so no data is written.
        sparse("huge.bin", (std::uint64_t{1} << 32) + 1);  // over 4 GiB
        // 65536 × 512 + 1 = 33554433 bytes: with 512-byte chunks that is 65537 chunks.
        sparse("chunks.bin", 65536u * 512u + 1u);          // one chunk more than the index counts
    }
    void TearDown() override {
        QzctlTest::TearDown();
        std::filesystem::remove_all(folder_);
    }
    // Seeking to size − 1 and writing one byte gives the file its full length while writing only
    // that byte.
    void sparse(const std::string& name, std::uint64_t size) {
        std::ofstream file(folder_ / name, std::ios::binary);
        file.seekp(static_cast<std::streamoff>(size - 1));
        file.put('\0');
    }
    // Maps a scratch name to its full path in the folder.
    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    std::filesystem::path folder_;
};

// True if any request the simulated device recorded carries this command.
bool received(const qz_device_sim::SimulatedDevice& device, std::uint16_t command) {
    const auto requests = device.received();
    return std::any_of(requests.begin(), requests.end(),
                       [&](const auto& request) { return request.command == command; });
}

TEST_F(BadInputTest, IsRefusedWithItsReasonAndNothingUnmeantReachesTheDevice) {
    constexpr std::uint16_t kStart = QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_START_REQUEST;
    constexpr std::uint16_t kChunk = QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_SEND_CHUNK_REQUEST;
    constexpr std::uint16_t kFinalize = QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_FINALIZE_REQUEST;
    constexpr std::uint16_t kSetNickname = QZ_PROTOCOL_COMMAND_DEVICE_SET_NICKNAME_REQUEST;
    constexpr std::uint16_t kSetInterfaceNickname =
        QZ_PROTOCOL_COMMAND_INTERFACE_SET_NICKNAME_REQUEST;
    constexpr std::uint16_t kSetMode = QZ_PROTOCOL_COMMAND_SET_ETH_INTERFACE_MODE_REQUEST;
    const std::string long_name(200, 'n');

    // Each case is run against a fresh simulated device. args, input and device set up the run.
    // The other fields are what it must produce and which commands must, or must not, reach the
    // device.
    struct Case {
        std::vector<std::string> args;  // "@name": a file of the scratch folder
        std::string input;              // standard input
        std::function<void(DeviceConfig&)> device;
        int exit_code;
        std::vector<std::string> err;  // each found on standard error
        std::string out;               // found on standard output
        // Commands that must reach the device.
        std::vector<std::uint16_t> reached;
        // Commands that must not.
        std::vector<std::uint16_t> not_reached;
    };
    // Builds a device setup that sets only the chunk size.
    const auto chunk_size = [](std::uint16_t size) {
        return [size](DeviceConfig& config) { config.chunk_size = size; };
    };
    // A setup that leaves the default device unchanged.
    const auto none = [](DeviceConfig&) {};
    const std::vector<Case> cases = {
        // An empty image is refused before the scan, unless asked for.
        {{"update", "@empty.bin", "--index", "0"},
         "",
         none,
         1,
         {"qzctl: firmware file \"@empty.bin\" is empty; nothing was sent (--allow-empty sends an "
          "empty image)\n"},
         "",
         {},
         {kStart}},
        {{"update", "-", "--index", "0"},
         "",
         none,
         1,
         {"firmware from standard input is empty"},
         "",
         {},
         {kStart}},
        {{"update", "@empty.bin", "--index", "0", "--allow-empty", "--no-wait"},
         "",
         none,
         0,
         {},
         "Updated 1 of 1 device",
         {kStart, kFinalize},
         {kChunk}},
        // Only regular files of a size a transfer can carry, checked before reading.
        {{"update", "/dev/zero", "--index", "0"},
         "",
         none,
         50,
         {"qzctl: firmware file \"/dev/zero\" is not a regular file: QZ_STATUS_FILE_OPEN_ERROR"},
         "",
         {},
         {kStart}},
        {{"update", "@fifo.bin", "--index", "0"},
         "",
         none,
         50,
         {"is not a regular file"},
         "",
         {},
         {kStart}},
        {{"update", "@folder.bin", "--index", "0"},
         "",
         none,
         51,
         {"is not a regular file: QZ_STATUS_FILE_READ_ERROR"},
         "",
         {},
         {kStart}},
        {{"update", "@huge.bin", "--index", "0"},
         "",
         none,
         51,
         {"is larger than 267911168 bytes, the most a firmware transfer can carry"},
         "",
         {},
         {kStart}},
        // More chunks than the 16-bit index numbers: refused after START, before any chunk, and
        // the device is told that nothing comes.
        {{"update", "@chunks.bin", "--index", "0"},
         "",
         chunk_size(512),
         99,
         {"qz_api: Firmware of 33554433 bytes needs 65537 chunks of 512 bytes; the 16-bit chunk "
          "index allows at most 65536; nothing was sent\n",
          "; failed at start\n"},
         "",
         {kStart, kFinalize},
         {kChunk}},
        // The step that failed.
        {{"update", "@fw.bin", "--index", "0"},
         "",
         chunk_size(0),
         99,
         {"QZ_STATUS_UNSPECIFIED_ERROR (1000): unspecified error; failed at start\n"},
         "",
         {kStart},
         {kChunk}},
        {{"update", "@fw.bin", "--index", "0"},
         "",
         chunk_size(8000),
         99,
         {"; failed at chunk 0\n"},
         "",
         {kStart},
         {kChunk}},
        {{"update", "@fw.bin", "--index", "0"},
         "",
         [](DeviceConfig& config) {
             // The 10000-byte fw.bin then needs three 4000-byte chunks, but START gets an error
             // answer, so none is sent.
             config.chunk_size = 4000;
             config.faults.error_response_to = QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_START_REQUEST;
         },
         99,
         {"; failed at start\n"},
         "",
         {kStart},
         {kChunk}},
        {{"update", "@fw.bin", "--index", "0"},
         "",
         [](DeviceConfig& config) {
             config.chunk_size = 4000;
             // The chunks all get through, and only FINALIZE gets a wrong answer. That is why both
             // kChunk and kFinalize appear in reached.
             config.faults.wrong_response_to = QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_FINALIZE_REQUEST;
         },
         99,
         {"; failed at finalize\n"},
         "",
         {kChunk, kFinalize},
         {}},
        // Texts longer than a device keeps are refused before the scan.
        {{"nickname", "--index", "0", long_name},
         "",
         none,
         2,
         {"qzctl: a nickname holds at most 127 bytes; the one given has 200\n"},
         "",
         {},
         {kSetNickname}},
        {{"nickname", "--index", "0", "--interface", "0", long_name},
         "",
         none,
         2,
         {"a nickname holds at most 127 bytes"},
         "",
         {},
         {kSetInterfaceNickname}},
        // A nickname that is not UTF-8 would be stored as another text: refused before the scan.
        {{"nickname", "--index", "0", "caf\xe9"},
         "",
         none,
         2,
         {"qzctl: the nickname \"caf\\xe9\" is not valid UTF-8 (byte 3); nothing was sent\n"},
         "",
         {},
         {kSetNickname}},
        {{"nickname", "--index", "0", "--interface", "0", std::string(100, '\xff')},
         "",
         none,
         2,
         {"is not valid UTF-8 (byte 0)"},
         "",
         {},
         {kSetInterfaceNickname}},
        // An empty or malformed EAN is a condition that cannot hold, not a missing one.
        {{"update", "@fw.bin", "--serial", "42", "--ean", ""},
         "",
         none,
         2,
         {"qzctl: --ean: \"\" is not an EAN"},
         "",
         {},
         {kStart}},
        {{"update", "@fw.bin", "--serial", "42", "--ean", "73-31453-00001-\x1b[2J"},
         "",
         none,
         2,
         {R"(--ean: "73-31453-00001-\x1b[2J" is not an EAN)"},
         "",
         {},
         {kStart}},
        {{"info", "--serial", ""},
         "",
         none,
         2,
         {"qzctl: --serial: \"\" is not a decimal"},
         "",
         {},
         {}},
        {{"update", "@fw.bin", "--serial", "-42"},
         "",
         none,
         2,
         {"--serial: \"-42\" is not a decimal"},
         "",
         {},
         {kStart}},
        // Numbers that do not fit, options nobody knows.
        {{"--timeout", "4294967296", "list"}, "", none, 2, {"--timeout"}, "", {}, {}},
        {{"info", "--index", "-1"}, "", none, 2, {"--index"}, "", {}, {}},
        {{"list", "--bogus"}, "", none, 2, {"--bogus"}, "", {}, {}},
        {{"update", "@fw.bin", "--all", "--jobs", "0"}, "", none, 2, {"--jobs"}, "", {}, {kStart}},
        // A file name is shown with its controls escaped.
        {{"update", "@missing\x1b]0;x\x07.bin", "--index", "0"},
         "",
         none,
         50,
         {R"(firmware file "@missing\x1b]0;x\x07.bin")"},
         "",
         {},
         {kStart}},
        // A configuration without a speed leaves the interface without a status.
        {{"eth", "set", "--index", "0", "--interface", "0", "--modes", "none"},
         "",
         none,
         2,
         {"qzctl: --modes: a configuration needs at least one speed\n"},
         "",
         {},
         {kSetMode}},
    };

    // Each case replaces the device list, so sim(0) below is the device created for this case.
    for (const Case& c : cases) {
        devices_.clear();
        DeviceConfig config = device_with_serial(42);
        // One interface, so the "--interface 0" arguments name a real interface.
        config.interfaces.resize(1);
        c.device(config);
        add(config);
        std::vector<std::string> args;
        std::string shown;
        for (const std::string& arg : c.args) {
            // "@name" becomes the full scratch path. shown keeps each argument cut to 40
            // characters, so 200-byte names do not flood failure messages.
            args.push_back(arg.starts_with("@") ? path(arg.substr(1)) : arg);
            shown += arg.substr(0, 40) + " ";
        }
        RunOptions options;
        options.input = c.input;
        // A case that hangs ends after 20 s instead of blocking the whole test.
        options.limit = std::chrono::seconds(20);
        const ProgramRun run = qzctl(args, options);
        std::string err = run.err;
        // Scratch paths print as their "@name".
        for (std::size_t at; (at = err.find(folder_.string() + "/")) != std::string::npos;)
            err.replace(at, folder_.string().size() + 1, "@");
        EXPECT_EQ(run.exit_code, c.exit_code) << shown << "\n" << err;
        // No raw ESC or BEL byte may reach standard error: control characters in names and
        // arguments must come out escaped.
        EXPECT_EQ(err.find_first_of("\x1b\x07"), std::string::npos) << shown << "\n" << err;
        for (const std::string& part : c.err)
            EXPECT_NE(err.find(part), std::string::npos) << shown << ": " << part << "\n" << err;
        // An empty c.out matches at position 0, so cases with "" make no demand on standard
        // output.
        EXPECT_NE(run.out.find(c.out), std::string::npos) << shown << "\n" << run.out;
        for (std::uint16_t command : c.reached)
            EXPECT_TRUE(received(sim(0), command)) << shown << ": command " << command;
        for (std::uint16_t command : c.not_reached)
            EXPECT_FALSE(received(sim(0), command)) << shown << ": command " << command;
    }
}

// The scan's own lines stay as they are; --verbose adds which address was left out and why.
TEST_F(BadInputTest, VerboseNamesTheAddressOfEachDeviceLeftOut) {
    add(device_with_serial(42));
    const std::string closed = "127.0.0.1:1";  // nothing listens on port 1 of loopback
    // The scan covers the reachable simulator and the closed port.
    const RunOptions options = with_devices(addresses() + "," + closed);
    const ProgramRun verbose = qzctl({"--verbose", "list"}, options);
    EXPECT_EQ(verbose.exit_code, 0) << verbose.err;
    // The scan's own failure line appears with and without --verbose.
    EXPECT_NE(verbose.err.find("Failed to connect to device NetworkError\n"), std::string::npos)
        << verbose.err;
    // Only --verbose adds the line naming the address that was left out and its reason.
    EXPECT_NE(verbose.err.find("qz_api: left out " + closed + ": NetworkError\n"),
              std::string::npos)
        << verbose.err;
    // The listed serial 42 appears zero-padded in the output.
    EXPECT_NE(verbose.out.find("0000042"), std::string::npos) << "the reachable device is listed";

    const ProgramRun plain = qzctl({"list"}, options);
    EXPECT_NE(plain.err.find("Failed to connect to device NetworkError\n"), std::string::npos);
    EXPECT_EQ(plain.err.find("left out"), std::string::npos) << plain.err;
}

// The README lists the exit statuses exactly as --help does.
TEST(ExitStatusList, ReadmeHasTheTableOfTheHelpText) {
    // run_qzctl runs without the fixture, since this test needs no device.
    const ProgramRun run = run_qzctl({"--help"}, {});
    ASSERT_EQ(run.exit_code, 0);
    const auto from = run.out.find("EXIT STATUS\n");
    const auto to = run.out.find("  Every failure prints");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    // The offset 12 is the length of "EXIT STATUS\n". The table is everything from after that
    // heading up to the line starting "  Every failure prints".
    const std::string table = run.out.substr(from + 12, to - from - 12);
    std::ifstream readme(QZCTL_README);
    const std::string text{std::istreambuf_iterator<char>(readme), {}};
    // The README must hold the table byte for byte inside a fenced block.
    EXPECT_NE(text.find("```\n" + table + "```\n"), std::string::npos) << table;
}

}  // namespace
}  // namespace qzctl_test
