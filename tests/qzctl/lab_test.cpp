// qzctl finding devices the real way: simulated devices announced by DNS-SD on the discovery
// lab's private multicast network (root only; skips otherwise).
#include "lab_fixture.h"
#include "qzctl_runner.h"

#include <nlohmann/json.hpp>

#include <set>

namespace qzctl_test {
namespace {

class QzctlLab : public discovery_lab::LabTest {};

TEST_F(QzctlLab, ListsAnnouncedDevicesAndActsOnOneOfThem) {
    const discovery_lab::DeviceLink link = add_device_checked();
    start_devices(link,
                  R"({"devices": [{"ean": "7331453000017", "serial_number": 11, "name": "Bench A"},
                                  {"ean": "7331453000017", "serial_number": 12, "name": "Bench B"}]})",
                  "any", "qzctl-lab");

    RunOptions browse;
    browse.browse = true;
    const ProgramRun list = run_qzctl({"list", "--json", "--timeout", "1500"}, browse);
    ASSERT_EQ(list.exit_code, 0) << list.err;
    const auto devices = nlohmann::json::parse(list.out);
    std::set<std::string> serials;
    for (const auto& device : devices) {
        serials.insert(device["serial_number"].get<std::string>());
        EXPECT_TRUE(device["errors"].empty()) << device.dump();
    }
    EXPECT_EQ(serials, (std::set<std::string>{"0000011", "0000012"}));

    const ProgramRun nickname =
        run_qzctl({"nickname", "--serial", "12", "--timeout", "1500", "found by scan"}, browse);
    EXPECT_EQ(nickname.exit_code, 0) << nickname.err;
    const ProgramRun info =
        run_qzctl({"info", "--serial", "12", "--timeout", "1500", "--json"}, browse);
    ASSERT_EQ(info.exit_code, 0) << info.err;
    const auto shown = nlohmann::json::parse(info.out);
    EXPECT_EQ(shown["name"], "Bench B");
    EXPECT_EQ(shown["nickname"], "found by scan");
}

}  // namespace
}  // namespace qzctl_test
