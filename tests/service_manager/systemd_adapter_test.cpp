// The systemd adapter against a mock system manager on a private system bus, through the stop of
// the time-sync service that a programming open makes, with the texts the console shows.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "clock/clock.h"
#include "driver_channel.h"
#include "pelko_flash/family.h"
#include "pelko_flash/programmer.h"
#include "private_system_bus.h"
#include "service_manager/service_manager.h"
#include "test_support.h"

namespace service_manager_test {
namespace {

using namespace std::chrono_literals;
using pelko_flash::testing::captured;
namespace sm = platform::service_manager;

constexpr const char* kUnit = "varuradovu.service";
constexpr const char* kStopping = "Stopping varuradovu until next reboot...\n";
constexpr const char* kAccessDenied =
    "Access Denied. Administrator permissions are needed to use the selected options. Use an "
    "administrator command prompt to complete these tasks.\n";

class SystemdAdapter : public ::testing::Test {
protected:
    void SetUp() override {
        // No simulated manager in this (empty) device folder: the machine's manager is systemd.
        ::setenv("PELKO_DEVICE_NAMESPACE", folder.path().c_str(), 1);
    }

    // A programming open of a driver that has no device files: it stops the time-sync service
    // (on the real clock, so that the mock's jobs move on while it waits), then fails.
    std::string programming_open(std::chrono::milliseconds call_timeout = sm::kBusCallTimeout) {
        pelko_flash::Platform platform;
        platform.connect_service_manager = [call_timeout](std::uint32_t& error) {
            error = 0;
            return call_timeout == sm::kBusCallTimeout ? sm::connect(error)
                                                       : sm::connect_systemd(call_timeout);
        };
        pelko_flash::Programmer programmer(pelko_flash::pelko_family(), platform);
        programmer.register_sink(&pelko_flash::testing::capture_sink);
        captured() = {};
        int error = 0;
        EXPECT_EQ(pelko_flash::open_device(programmer, "zbusl", 0, true, 1, error), nullptr);
        return captured().all;
    }

    pelko_flash::testing::ScratchFolder folder;
};

struct StopCase {
    const char* name;
    const char* active_state;
    std::vector<PrivateSystemBus::Phase> phases;
    const char* outcome;
    const char* final_state;
    std::string texts;
    std::uint32_t stop_requests;
};

TEST_F(SystemdAdapter, StopOutcomesAndTheirTexts) {
    const std::string denied =
        std::string(kStopping) + kAccessDenied + "Failed to stop wdtimesync (5).\n";
    const StopCase cases[] = {
        {"stops at once", "active", {}, "done", "inactive", kStopping, 1},
        {"job queued, then deactivating",
         "active",
         {{"active", "waiting", 300}, {"deactivating", "running", 300}},
         "done",
         "inactive",
         kStopping,
         1},
        {"job waiting, then done without a deactivating phase (right after the stop's read)",
         "active",
         {{"active", "waiting", 0}},
         "done",
         "inactive",
         kStopping,
         1},
        {"job fails, unit stays up",
         "active",
         {{"deactivating", "running", 200}},
         "failed",
         "active",
         std::string(kStopping) + "Failed to stop wdtimesync (1053).\n",
         1},
        {"job times out, unit killed",
         "active",
         {{"deactivating", "running", 200}},
         "timeout",
         "failed",
         kStopping,
         1},
        {"already stopped", "inactive", {}, "done", "inactive", "", 0},
        {"stop refused", "active", {}, "AccessDenied", "active", denied, 1},
        {"stop needs interactive authorization",
         "active",
         {},
         "InteractiveAuthorizationRequired",
         "active",
         denied,
         1},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateSystemBus bus;
        ASSERT_EQ(bus.failure(), "");
        bus.add_unit(kUnit, c.active_state, c.phases, c.outcome, c.final_state);
        EXPECT_EQ(programming_open(), c.texts);
        EXPECT_EQ(bus.stop_requests(kUnit), c.stop_requests);
    }
}

TEST_F(SystemdAdapter, UnknownUnitOrNoBusMeansNoServiceToStop) {
    {
        PrivateSystemBus bus;
        ASSERT_EQ(bus.failure(), "");
        bus.add_unit("other.service", "active", {}, "done", "inactive");
        EXPECT_EQ(programming_open(), "");  // GetUnit answers NoSuchUnit
        EXPECT_EQ(bus.stop_requests("other.service"), 0u);
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS",
             ("unix:path=" + (folder.path() / "no-bus").string()).c_str(), 1);
    EXPECT_EQ(programming_open(), "");
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST_F(SystemdAdapter, QueuedStopReadsAsPendingUntilItsJobEnds) {
    // The job waits, then ends with the unit down and no deactivating phase: after 400 ms, or
    // right after the manager has answered the stop's first read of the unit.
    for (const std::uint32_t waiting_ms : {400u, 0u}) {
        SCOPED_TRACE(waiting_ms);
        PrivateSystemBus bus;
        ASSERT_EQ(bus.failure(), "");
        bus.add_unit(kUnit, "active", {{"active", "waiting", waiting_ms}}, "done", "inactive");
        std::uint32_t error = 0;
        auto manager = sm::connect_systemd();
        auto service = manager->open("varuradovu", error);
        ASSERT_NE(service, nullptr) << error;
        sm::Status status;
        ASSERT_EQ(service->stop(status), 0u);
        EXPECT_EQ(status.state, sm::State::stop_pending) << "the unit still reads active";
        for (int i = 0; i < 250 && status.state == sm::State::stop_pending; ++i) {
            std::this_thread::sleep_for(20ms);
            ASSERT_EQ(service->query(status), 0u);
        }
        EXPECT_EQ(status.state, sm::State::stopped);
    }
}

TEST_F(SystemdAdapter, UnansweredStopEndsAfterTheCallTimeOut) {
    PrivateSystemBus bus;
    ASSERT_EQ(bus.failure(), "");
    bus.add_unit(kUnit, "active", {}, "NoReply", "active");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(programming_open(300ms),
              std::string(kStopping) + "Failed to stop wdtimesync (1053).\n");
    // Not a speed figure: without its own time-out the bus library waits 25 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(bus.stop_requests(kUnit), 1u);

    // Once the overall limit is spent, no request is sent at all.
    std::uint32_t error = 0;
    auto manager = sm::connect_systemd();
    manager->limit_requests(0ms);
    EXPECT_EQ(manager->open("varuradovu", error), nullptr);
    EXPECT_EQ(error, sm::kServiceRequestTimeout);
}

TEST_F(SystemdAdapter, TimeSyncStopBoundsAllItsRequestsTogether) {
    // The whole stop, however slowly the manager answers: the wait (5 s and a last poll of up to
    // 1 s) plus one request's time-out.
    struct RecordingManager final : sm::Manager {
        std::chrono::milliseconds* limit;
        explicit RecordingManager(std::chrono::milliseconds* l) : limit(l) {}
        std::unique_ptr<sm::Service> open(const std::string&, std::uint32_t& error) override {
            error = sm::kServiceDoesNotExist;
            return nullptr;
        }
        void limit_requests(std::chrono::milliseconds total) override { *limit = total; }
    };
    std::chrono::milliseconds limit{-1};
    pelko_flash::Platform platform;
    platform.connect_service_manager = [&limit](std::uint32_t& error) {
        error = 0;
        return std::make_unique<RecordingManager>(&limit);
    };
    pelko_flash::Programmer programmer(pelko_flash::pelko_family(), platform);
    int error = 0;
    EXPECT_EQ(pelko_flash::open_device(programmer, "zbusl", 0, true, 1, error), nullptr);
    EXPECT_EQ(limit, 6000ms + sm::kBusCallTimeout);
}

}  // namespace
}  // namespace service_manager_test
