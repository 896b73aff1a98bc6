// The shared library from outside: exactly the 41 exports, loadable by name, and usable from a
// C99 program.
#include "api_fixture.h"

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace qz_api_test {
namespace {

// The exact set the library must export. The first test checks both the count of 41 and set
// equality, so an extra symbol fails as surely as a missing one.
const std::set<std::string> kExports = {
    "qz_get_api_version",
    "qz_format_ean",
    "qz_format_serial_number",
    "qz_client_create",
    "qz_client_destroy",
    "qz_client_scan_for_devices",
    "qz_client_scan_for_devices_with_timeout",
    "qz_device_list_destroy",
    "qz_device_list_find_by_index",
    "qz_device_list_find_by_info",
    "qz_device_iterator_create",
    "qz_device_iterator_next",
    "qz_device_iterator_destroy",
    "qz_device_get_name",
    "qz_device_get_nickname",
    "qz_device_set_nickname",
    "qz_device_get_ean",
    "qz_device_get_serial_number",
    "qz_device_get_firmware_ean",
    "qz_device_get_feature_ean",
    "qz_device_get_firmware_version",
    "qz_device_get_bootloader_version",
    "qz_device_get_pcb_revision",
    "qz_device_get_manufacturing_date",
    "qz_device_identify",
    "qz_device_get_interfaces",
    "qz_device_update_firmware_from_blob",
    "qz_device_update_firmware_from_path",
    "qz_interface_list_destroy",
    "qz_interface_iterator_create",
    "qz_interface_iterator_next",
    "qz_interface_iterator_destroy",
    "qz_interface_get_nickname",
    "qz_interface_set_nickname",
    "qz_interface_get_status",
    "qz_interface_eth_get_config",
    "qz_interface_eth_get_supported_configs",
    "qz_interface_eth_set_config",
    "qz_interface_get_tc10_state",
    "qz_interface_send_tc10_command",
    "qz_interface_identify",
};

// Runs a command and returns its standard output and exit status.
std::pair<std::string, int> run(const std::string& command) {
    // Reads the command's output in pieces of up to 4096 bytes with fgets and appends each one, so
    // lines longer than a piece are joined whole. The status is -1 if popen fails or the process
    // did not exit normally.
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {"", -1};
    std::array<char, 4096> chunk;
    while (std::fgets(chunk.data(), chunk.size(), pipe) != nullptr)
        output += chunk.data();
    const int status = pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(Exports, ExactlyTheFortyOneFunctionsLeaveTheLibrary) {
    ASSERT_EQ(kExports.size(), 41u);
    // nm -D --defined-only lists the dynamic symbols the library defines, one per line, as
    // address, type and name.
    const auto [output, status] = run("nm -D --defined-only '" QZ_API_LIBRARY_PATH "'");
    ASSERT_EQ(status, 0) << output;
    std::set<std::string> exported;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A line with fewer than three fields leaves name empty and is skipped.
        fields >> address >> type >> name;
        if (!name.empty())
            exported.insert(name);
        // Every qz_ symbol must have nm type T, a global symbol in the code section.
        if (name.rfind("qz_", 0) == 0) {
            EXPECT_EQ(type, "T") << name;
        }
    }
    EXPECT_EQ(exported, kExports);
}

TEST(Exports, EveryExportResolvesByName) {
    // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here rather
    // than at the first call.
    void* library = dlopen(QZ_API_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const auto& name : kExports)
        EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    // A mangled C++ method name of the library must not resolve, which shows that internal symbols
    // are not exported.
    EXPECT_EQ(dlsym(library, "_ZN13qz_sdk_client6device6Device8get_nameEv"), nullptr)
        << "internals stay hidden";
    dlclose(library);
}

TEST_F(ApiTest, CProgramListsASimulatedDeviceThroughTheSharedLibrary) {
    DeviceConfig config;
    config.name = "C side";
    config.ean = 0x7331453000017;
    config.serial_number = 1234;
    // The C program makes its own connection. QZ_API_STATIC_DEVICES points its scan at this
    // simulator's port on 127.0.0.1.
    SimulatedDevice& device = start_simulator(config);
    const std::string command = std::string("QZ_API_STATIC_DEVICES=127.0.0.1:") +
                                std::to_string(device.port()) + " '" QZ_API_C_PROGRAM "'";
    const auto [output, status] = run(command);
    EXPECT_EQ(status, 0) << output;
    // The expected line has the simulator's default firmware "1.0.0", and the EAN and serial
    // number as the format exports print them.
    EXPECT_NE(output.find("device C side firmware 1.0.0 ean 73-31453-00001-7 serial 0001234"),
              std::string::npos)
        << output;
    // The expected interface line has the simulator's default interface values, printed as the C
    // program formats them.
    EXPECT_NE(output.find("interface type 2 mode 0x08 link 1 modes 0x08"), std::string::npos)
        << output;
}

}  // namespace
}  // namespace qz_api_test
