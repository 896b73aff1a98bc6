// Many threads on one device and on several: every answer belongs to its request.
#include "api_fixture.h"

#include <atomic>
#include <string>
#include <thread>

namespace qz_api_test {
namespace {

// With 8 threads of 500 operations each, a run makes 4000 requests; the tests below add one
// request per device for the interface fetch made before the threads start.
constexpr int kThreads = 8;
constexpr int kOperationsPerThread = 500;

class ConcurrencyTest : public ApiTest {
protected:
    // Starts `count` devices whose every value names the device, and returns their handles.
    std::vector<qz_device_t> start_devices(int count) {
        // Every value carries the index i, so an answer from the wrong device or to the wrong
        // request is caught. For example, device 2 answers "device 2", "fw 2", "pcb 2", firmware
        // EAN 1002 and interface nickname "if 2".
        std::vector<qz_device_t> handles;
        for (int i = 0; i < count; ++i) {
            DeviceConfig config;
            config.name = "device " + std::to_string(i);
            config.firmware_version = "fw " + std::to_string(i);
            config.pcb_revision = "pcb " + std::to_string(i);
            config.firmware_ean = 1000 + i;
            config.serial_number = 500 + i;
            // Each device gets two interfaces. Only the one at index 1 gets a nickname, and that
            // is the interface case 3 reads.
            config.interfaces.assign(2, InterfaceConfig{});
            config.interfaces[1].nickname = "if " + std::to_string(i);
            config.record_payloads = false;
            handles.push_back(start(config));
        }
        return handles;
    }

    // Runs a mix of operations from every thread, each over all devices in turn, and counts
    // answers that are not the expected ones.
    int run_mixed(const std::vector<qz_device_t>& devices) {
        // The interface lists are fetched once, before any thread starts, so the threads only read
        // them. This fetch is the extra request per device in the expected counts.
        std::vector<InterfaceList> interfaces(devices.size());
        for (std::size_t i = 0; i < devices.size(); ++i) {
            EXPECT_EQ(qz_device_get_interfaces(devices[i], &interfaces[i].list), QZ_STATUS_SUCCESS);
        }
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The lambda captures t by value and everything else by reference. That is sound only
            // because every thread is joined below, before devices, interfaces and mismatches go
            // out of scope.
            threads.emplace_back([&, t] {
                char text[128];
                for (int n = 0; n < kOperationsPerThread; ++n) {
                    // The sum t + n picks both the device and the operation. With four devices, t
                    // = 3 and n = 4 give d = 3 and case 2, which expects firmware EAN 1003. With
                    // one device, d is always 0.
                    const std::size_t d = static_cast<std::size_t>(t + n) % devices.size();
                    const std::string id = std::to_string(d);
                    bool ok = false;
                    switch ((t + n) % 5) {
                        case 0:
                            // A return of 0 counts as success here. Comparing the char array with
                            // a std::string compares the text, not the pointers.
                            ok = qz_device_get_name(devices[d], text, sizeof text) == 0 &&
                                 text == "device " + id;
                            break;
                        case 1:
                            ok = qz_device_get_firmware_version(devices[d], text, sizeof text) ==
                                     0 &&
                                 text == "fw " + id;
                            break;
                        case 2: {
                            uint64_t ean = 0;
                            ok = qz_device_get_firmware_ean(devices[d], &ean) == 0 &&
                                 ean == 1000 + d;
                            break;
                        }
                        case 3:
                            ok = qz_interface_get_nickname(interfaces[d].at(1), text,
                                                           sizeof text) == 0 &&
                                 text == "if " + id;
                            break;
                        case 4:
                            ok = qz_device_get_pcb_revision(devices[d], text, sizeof text) == 0 &&
                                 text == "pcb " + id;
                            break;
                    }
                    // All threads increment mismatches, which is why it is atomic. A failed call
                    // and a wrong value count the same.
                    if (!ok)
                        ++mismatches;
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        return mismatches.load();
    }
};

TEST_F(ConcurrencyTest, EightThreadsOnOneDevice) {
    EXPECT_EQ(run_mixed(start_devices(1)), 0);
    // One device must see exactly 4000 operations plus the one interface fetch, so each operation
    // sends exactly one request: none is lost and none is repeated.
    EXPECT_EQ(sim().request_count(), std::size_t{kThreads} * kOperationsPerThread + 1);
}

TEST_F(ConcurrencyTest, EightThreadsOnFourDevices) {
    EXPECT_EQ(run_mixed(start_devices(4)), 0);
    std::size_t total = 0;
    // Sums the request counts of all simulators the fixture started. The +4 is one interface fetch
    // per device.
    for (auto& device : devices_)
        total += device->request_count();
    EXPECT_EQ(total, std::size_t{kThreads} * kOperationsPerThread + 4);
}

}  // namespace
}  // namespace qz_api_test
