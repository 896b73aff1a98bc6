/*
 * Tests the device channel layer of pelko_flash against a lab of simulated devices. It covers how
 * device paths and listings follow PELKO_DEVICE_NAMESPACE, and how open_device retries with
 * pauses, reports a busy device's error and stops the varuradovu service before a programming
 * open. It also checks how get_ean reads and prints the serial number, firmware version and EAN,
 * and clears its outputs on failure. The DriverChannel fixture gives each test a scratch folder
 * and a TestProgrammer whose clock records every pause, so waits are checked as lists of
 * durations. service_value reads the simulated service manager's profile, which is how the tests
 * see what a stop did.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "driver_channel.h"
#include "ini_profile/profile.h"
#include "pelko_driver/device_namespace.h"
#include "pelko_driver/requests.h"
#include "service_manager/service_manager.h"
#include "test_support.h"

namespace pelko_flash {
namespace {

using namespace testing;
namespace rq = platform::pelko_driver::requests;

// Expected when the service manager denies the stop; it comes before the failure line with code 5.
constexpr const char* kAccessDeniedText =
    "Access Denied. Administrator permissions are needed to use the selected options. Use an "
    "administrator "
    "command prompt to complete these tasks.\n";

// The variable replaces /dev as the folder, a trailing slash on it gives no double slash, and
// unset it falls back to /dev; a path is driver, card number, a dot, then the suffix.
TEST(DeviceNamespace, PathsFollowTheEnvironment) {
    ::setenv("PELKO_DEVICE_NAMESPACE", "/tmp/lab", 1);
    EXPECT_EQ(platform::pelko_driver::device_path("zbusyr", 3, "prog"), "/tmp/lab/zbusyr3.prog");
    ::setenv("PELKO_DEVICE_NAMESPACE", "/tmp/lab/", 1);
    EXPECT_EQ(platform::pelko_driver::device_path("zbusy", 0, "info"), "/tmp/lab/zbusy0.info");
    ::unsetenv("PELKO_DEVICE_NAMESPACE");
    EXPECT_EQ(platform::pelko_driver::device_path("zbusy", 0, "exclusive"),
              "/dev/zbusy0.exclusive");
}

TEST(DeviceNamespace, ListsDevicesBySuffix) {
    ScratchFolder folder;
    auto lab =
        start_lab(folder, R"([{"card": 3, "driver": "zbusyr"}, {"card": 0, "driver": "zbusy"},
                                   {"card": 12, "driver": "zbusl"}])");
    // A file without a driver and card number before its suffix must not be listed.
    write_text(folder.path() / "dev" / "notes.info", "");
    using platform::pelko_driver::DeviceFileName;
    // With no suffix every device is listed in driver-name order; the prog suffix keeps only the
    // zbusyr card, the only one here with such a node.
    EXPECT_EQ(platform::pelko_driver::list_devices(),
              (std::vector<DeviceFileName>{{"zbusl", 12}, {"zbusy", 0}, {"zbusyr", 3}}));
    EXPECT_EQ(platform::pelko_driver::list_devices("prog"),
              (std::vector<DeviceFileName>{{"zbusyr", 3}}));
}

class DriverChannel : public ::testing::Test {
protected:
    ScratchFolder folder;
    TestProgrammer programmer;

    // Reads `key` from section varuradovu of the profile that the simulated manager keeps.
    std::string service_value(const char* key) {
        return platform::ini_profile::Profile::load(
                   platform::service_manager::simulated_manager_path())
            .get_string("varuradovu", key);
    }
};

TEST_F(DriverChannel, OpenTriesTheDeviceFileOfItsModeAndPausesAfterEachFailure) {
    auto lab = start_lab(folder, R"([{"card": 3, "driver": "zbusyr"}])");
    int error = 0;
    // Both modes find the zbusyr device on the first attempt, so no pause is recorded and the lab
    // counts two opens.
    EXPECT_NE(open_device(*programmer, "zbusyr", 3, false, 5, error), nullptr);
    EXPECT_NE(open_device(*programmer, "zbusyr", 3, true, 5, error), nullptr);
    EXPECT_TRUE(programmer.clock.sleeps().empty());
    EXPECT_EQ(lab->report("zbusyr", 3).opens, 2u);

    // zbusy card 3 does not exist: all five attempts fail with ENOENT, each followed by a pause of
    // 500.
    EXPECT_EQ(open_device(*programmer, "zbusy", 3, false, 5, error), nullptr);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(programmer.clock.sleeps(), std::vector<std::uint32_t>(5, 500));

    programmer.clock.clear_sleeps();
    // With zero attempts nothing is tried, so no pause is recorded either.
    EXPECT_EQ(open_device(*programmer, "zbusy", 3, false, 0, error), nullptr);
    EXPECT_TRUE(programmer.clock.sleeps().empty()) << "no attempt, no pause";
}

// The open in programming mode stops the running service even though the unknown driver zbusl then
// gets no file tried and no pause.
TEST_F(DriverChannel, UnknownDriverTriesNoFileButProgrammingStillStopsTheService) {
    auto lab = start_lab(folder, R"([{"card": 0, "driver": "zbusl"}])", R"({"state": "running"})");
    int error = 0;
    EXPECT_EQ(open_device(*programmer, "zbusl", 0, true, 5, error), nullptr);
    EXPECT_EQ(lab->report("zbusl", 0).opens, 0u);
    EXPECT_TRUE(programmer.clock.sleeps().empty());
    EXPECT_EQ(service_value("StopRequests"), "1");
    EXPECT_EQ(captured().all, "Stopping varuradovu until next reboot...\n");
}

TEST_F(DriverChannel, RefusedOpenCarriesTheDevicesErrorCode) {
    // The first, non-programming open holds the device, so the programming open fails with EBUSY;
    // once that handle is released the same open succeeds.
    auto lab = start_lab(folder, R"([{"card": 0, "faults": {"refuse_second_open": true}}])");
    int error = 0;
    auto first = open_device(*programmer, "zbusy", 0, false, 1, error);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(open_device(*programmer, "zbusy", 0, true, 1, error), nullptr);
    EXPECT_EQ(error, EBUSY);
    first.reset();
    // Makes sure the released handle really closed before trying again.
    ASSERT_EQ(open_handles(*lab, "zbusy", 0, 0), 0);
    EXPECT_NE(open_device(*programmer, "zbusy", 0, true, 1, error), nullptr);
}

TEST_F(DriverChannel, TimeSyncServiceStop) {
    // Hint 300 gives pauses of 100 and hint 30000 pauses of 1000; a service still pending after
    // ten pauses of 500 fails with 1053 and stays stop_pending. In every case the open itself goes
    // on.
    const struct {
        const char* name;
        const char* service;
        std::string messages;
        std::vector<std::uint32_t> sleeps;
        const char* state_after;
    } cases[] = {
        {"absent", R"({"state": "absent"})", "", {}, "absent"},
        {"already stopped", R"({"state": "stopped"})", "", {}, "stopped"},
        {"running, stops at once",
         R"({"state": "running"})",
         "Stopping varuradovu until next reboot...\n",
         {},
         "stopped"},
        {"access denied",
         R"({"state": "running", "access": "denied"})",
         std::string(kAccessDeniedText) + "Failed to stop wdtimesync (5).\n",
         {},
         "running"},
        {"stop pending, then stopped; short hint",
         R"({"state": "running", "on_stop": "stop_pending",
        "pending_queries": 3, "wait_hint": 300})",
         "Stopping varuradovu until next reboot...\n",
         {100, 100, 100},
         "stopped"},
        {"already stop pending: waits silently; long hint",
         R"({"state": "stop_pending", "pending_queries": 3,
        "wait_hint": 30000})",
         "",
         {1000, 1000},
         "stopped"},
        {"never stops", R"({"state": "running", "on_stop": "stop_pending", "wait_hint": 5000})",
         "Stopping varuradovu until next reboot...\nFailed to stop wdtimesync (1053).\n",
         std::vector<std::uint32_t>(10, 500), "stop_pending"},
        {"stop refused",
         R"({"state": "running", "on_stop": "fail", "stop_error": 1051})",
         "Stopping varuradovu until next reboot...\nFailed to stop wdtimesync (1051).\n",
         {},
         "running"},
    };
    for (const auto& c : cases) {
        // Each round restarts the lab with that service state and clears output and pauses.
        auto lab = start_lab(folder, R"([{"card": 0}])", c.service);
        captured() = {};
        programmer.clock.clear_sleeps();
        int error = 0;
        EXPECT_NE(open_device(*programmer, "zbusy", 0, true, 5, error), nullptr)
            << c.name << ": the open goes on";
        EXPECT_EQ(captured().all, c.messages) << c.name;
        EXPECT_EQ(programmer.clock.sleeps(), c.sleeps) << c.name;
        EXPECT_EQ(service_value("State"), c.state_after) << c.name;
    }
}

TEST_F(DriverChannel, NoServiceManagerMeansNoService) {
    // No system bus answers (never this machine's own manager: it might stop a real service).
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS",
             ("unix:path=" + (folder.path() / "no-bus").string()).c_str(), 1);
    // Uses the real systemd connection, which finds no bus at the scratch path; the open still
    // succeeds and prints nothing.
    programmer->platform().connect_service_manager = [](std::uint32_t&) {
        return platform::service_manager::connect_systemd();
    };
    auto lab = start_lab(folder, R"([{"card": 0}])");
    int error = 0;
    EXPECT_NE(open_device(*programmer, "zbusy", 0, true, 1, error), nullptr);
    EXPECT_EQ(captured().all, "");
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST_F(DriverChannel, GetEanPrintsSerialVersionAndEan) {
    auto lab = start_lab(
        folder,
        R"([{"card": 1, "serial": 4711, "firmware": "3.5.12", "ean": "73301a2b3c4d5e6f"}])");
    std::uint32_t lo = 0, hi = 0;
    EXPECT_EQ(programmer->get_ean("zbusy", 1, &lo, &hi), 0);
    // Serial padded to seven digits, version as major, two-digit minor and three-digit build
    // (3.5.12 prints 3.05.012), EAN as hi then lo in 16 hex digits.
    EXPECT_EQ(captured().all,
              "Serial Number:            0004711\nCurrent Firmware Version: 3.05.012\n"
              "EAN 73301a2b3c4d5e6f\n");
    // hi takes the first eight hex digits of the EAN, lo the last eight.
    EXPECT_EQ(hi, 0x73301a2bu);
    EXPECT_EQ(lo, 0x3c4d5e6fu);
    EXPECT_EQ(open_handles(*lab, "zbusy", 1, 0), 0);
    EXPECT_EQ(programmer->cleanup_and_reset("zbusy", 1), 0)
        << "the information handle does not stay";
}

TEST_F(DriverChannel, DebugLinesShowTheRawResults) {
    auto lab = start_lab(folder, R"([{"card": 0, "firmware": "12.34.567"}])");
    programmer->state().debug = 1;
    std::uint32_t lo = 0, hi = 0;
    EXPECT_EQ(programmer->get_ean("zbusy", 0, &lo, &hi), 0);
    // With debug set, each card information request prints its raw result pair first; a build
    // already three digits long prints as given.
    EXPECT_EQ(captured().all,
              "get_card_info() -> 1, 376\nget_card_info2() -> 1, 128\nSerial Number:            "
              "0000000\nCurrent Firmware Version: 12.34.567\nEAN 0000000000000000\n");
}

TEST_F(DriverChannel, EanSources) {
    const std::string kCardInfoFailed =
        "Failed to read the card information from the device.\n"
        "Check that the device is online and try again.\n";
    const struct {
        const char* name;
        const char* driver;
        const char* faults;
        int result;
        bool written;
        std::uint32_t hi;
        std::string message;
    } cases[] = {
        {"device EAN read fails: card info EAN is kept", "zbusy", R"({"device_ean_fails": true})",
         0, true, 0x11, ""},
        {"device EAN status not 0", "zbusy", R"({"device_ean_status": 2})", 0, true, 0x11, ""},
        {"remote: probe answers", "zbusyr", R"({"device_ean_fails": true})", 0, true, 0x11, ""},
        {"remote: probe fails", "zbusyr", R"({"device_ean_fails": true, "probe_fails": true})", 1,
         false, 0,
         "Failed to read EAN from the device.\nProbably because the device is no longer "
         "connected.\n"
         "Check that the device is online and try again.\n"},
        // A failed read clears the outputs: a caller must never go on with an earlier EAN.
        {"card info fails", "zbusy", R"({"card_info_fails": true})", 1, false, 0, kCardInfoFailed},
        {"card info 2 fails", "zbusyr", R"({"card_info2_fails": true})", 1, false, 0,
         kCardInfoFailed},
    };
    for (const auto& c : cases) {
        // ean_hi 17 and ean_lo 34 are 0x11 and 0x22, hence the EAN line expected when the outputs
        // are written.
        std::string device = std::string(R"([{"card": 0, "driver": ")") + c.driver +
                             R"(", "ean_hi": 17, "ean_lo": 34, "faults": )" + c.faults + "}]";
        auto lab = start_lab(folder, device);
        captured() = {};
        // Prefilled so that a failing read can be seen to write zeros over both outputs.
        std::uint32_t lo = 0xEEEE, hi = 0xEEEE;
        EXPECT_EQ(programmer->get_ean(c.driver, 0, &lo, &hi), c.result) << c.name;
        if (c.written) {
            EXPECT_EQ(hi, c.hi) << c.name;
            // The last 21 characters are the EAN line: "EAN ", 16 hex digits and a newline.
            EXPECT_EQ(captured().all.substr(captured().all.size() - 21), "EAN 0000001100000022\n")
                << c.name;
        } else {
            EXPECT_EQ(lo, 0u) << c.name << ": outputs cleared";
            EXPECT_EQ(hi, 0u) << c.name << ": outputs cleared";
            EXPECT_EQ(captured().all, c.message) << c.name;
        }
    }
}

TEST_F(DriverChannel, GetEanOpenFailures) {
    auto lab = start_lab(folder, R"([{"card": 0, "faults": {"open_error": 13}}])");
    std::uint32_t lo = 0, hi = 0;
    // The open fails with errno 13 on each attempt; the message shows it as 0x0000000d with the
    // system text, which state also keeps.
    EXPECT_EQ(programmer->get_ean("zbusy", 0, &lo, &hi), 1);
    EXPECT_EQ(captured().all,
              "Failed to open the device driver zbusy.\nError code 0x0000000d: Permission denied\n"
              "Check that the device is connected and online, and that no other application\n"
              "is using the device.\n");
    EXPECT_EQ(programmer->state().system_error_text, "Permission denied\n");
    // 2500 in all, five pauses of 500 like those open_device makes after failed attempts.
    EXPECT_EQ(programmer.clock.total_slept(), 2500u);

    captured() = {};
    // The unknown driver zbusl gets the same message with another error code.
    EXPECT_EQ(programmer->get_ean("zbusl", 0, &lo, &hi), 1);
    EXPECT_EQ(captured().all.substr(0, 71),
              "Failed to open the device driver zbusl.\nError code 0x00000013: No such ");
    EXPECT_EQ(programmer->get_ean("zbusy", 128, &lo, &hi), 1) << "card outside the table";
}

}  // namespace
}  // namespace pelko_flash
