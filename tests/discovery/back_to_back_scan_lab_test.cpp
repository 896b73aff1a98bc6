// Back-to-back scans on the lab's multicast network, with and without a system daemon: a scan of
// D ms followed at once by a 1000 ms scan lists every device both times. The durations are the
// ones whose end falls just after a question the engine asks late in its scan, carrying the
// answers it already has; the whole range (1000 to 4000 ms in steps of 50) is swept on demand by
// bench/discovery/back_to_back_bench.cpp.
#include "backend_lab_fixture.h"

#include <gmock/gmock.h>

#include <thread>

namespace discovery_lab {
namespace {

using namespace std::chrono_literals;

using BackToBackScanLab = WithBackend<LabTest>;

TEST_P(BackToBackScanLab, ScanRightAfterAnotherListsEveryDevice) {
    const DeviceLink link = add_device_checked();
    start_backend();
    start_devices(link, R"({"devices": [{"ean": "1", "serial_number": 1},
        {"ean": "2", "serial_number": 2}, {"ean": "3", "serial_number": 3}]})",
                  "any", "pair");
    // A fresh responder announces itself at 0, 1, 3 and 7 s; an announcement heard during a scan
    // would hide what this test is about.
    std::this_thread::sleep_for(7500ms);

    for (const auto first : {1150ms, 1200ms, 3200ms}) {
        // Quiet responders for every pair: what one pair's questions set off has passed.
        std::this_thread::sleep_for(1s);
        const Found before = scan(first);
        const Found after = scan(1000ms);
        EXPECT_EQ(before.devices.size(), 3u) << "first scan of " << first.count() << " ms";
        EXPECT_EQ(after.devices.size(), 3u)
            << "1000 ms scan right after one of " << first.count() << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, BackToBackScanLab,
                         testing::Values(Backend::EmbeddedEngine, Backend::SystemDaemon),
                         backend_label);

}  // namespace
}  // namespace discovery_lab
