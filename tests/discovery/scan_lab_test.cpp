// Scans on a real multicast network inside the lab, with and without a system mDNS daemon:
// simulated devices on IPv4 and IPv6 link-local, several addresses, ordering, devices left out,
// duplicates, a daemon that dies during the scan, and an announcer that is not ours.
#include "backend_lab_fixture.h"
#include "client/client.h"
#include "qz_api.h"

#include <gmock/gmock.h>
#include <netinet/in.h>

#include <fstream>
#include <thread>

namespace discovery_lab {
namespace {

using namespace std::chrono_literals;
using qz_sdk_client::client::Client;
using qz_sdk_client::device::Device;

class ScanLab : public WithBackend<LabTest> {
protected:
    // Returns a pointer into `devices`, so it is valid only while that vector lives unchanged;
    // null when no device has that EAN, and the first in order when several do.
    static const Device* with_ean(const std::vector<Device>& devices, std::uint64_t ean) {
        for (const auto& device : devices) {
            if (device.get_ean() == ean)
                return &device;
        }
        return nullptr;
    }
};

// The device namespace gets a veth pair but nothing runs in it, so a scan of 0 ms and one of 1500
// ms must each return no devices and print nothing, yet still last at least the duration asked
// for.
TEST_P(ScanLab, NoDeviceIsAnEmptySuccessAfterTheDuration) {
    lab_->add_device();
    start_backend();
    for (const auto duration : {0ms, 1500ms}) {
        const Found found = scan(duration);
        EXPECT_TRUE(found.devices.empty());
        EXPECT_EQ(found.output, "");
        EXPECT_GE(found.took, duration);
    }
}

TEST_P(ScanLab, ConcurrentScansEachFindTheDevice) {
    const DeviceLink link = add_device_checked();
    start_backend();
    start_devices(link, R"({"devices": [{"ean": "1", "port": 7111}]})", "any", "shared");
    // Standard output is captured around the threads and thrown away, so their scan messages stay
    // out of the test log.
    testing::internal::CaptureStdout();
    std::vector<std::size_t> counts(3);
    std::vector<std::thread> scans;
    for (auto& count : counts) {
        // Each thread writes only its own element of `counts`, so the threads share nothing that
        // needs a lock.
        scans.emplace_back([&count] {
            auto result = Client().scan(1000ms);
            // 99 marks a failed scan, so a failure shows up as a mismatch in Each(1u) instead of
            // passing quietly as zero.
            count = result ? result.value().size() : 99;
        });
    }
    for (auto& scan : scans)
        scan.join();
    testing::internal::GetCapturedStdout();
    EXPECT_THAT(counts, testing::Each(1u));
}

TEST_P(ScanLab, FindsADeviceOnIPv4AndOneOnIPv6LinkLocalWithItsScope) {
    LinkOptions v4_only;
    v4_only.ipv6 = false;
    LinkOptions v6_only;
    v6_only.ipv4 = false;
    const DeviceLink four = add_device_checked(v4_only);
    const DeviceLink six = add_device_checked(v6_only);
    start_backend();
    start_devices(four, R"({"devices": [{"ean": "4", "serial_number": 4, "port": 7401}]})", "any",
                  "four");
    start_devices(six, R"({"devices": [{"ean": "6", "serial_number": 6, "port": 7601}]})", "any",
                  "six");

    const Found found = scan(1000ms);
    ASSERT_EQ(found.devices.size(), 2u) << found.output;
    // Index 0 is the EAN 4 device and index 1 the EAN 6 one, following the order by EAN checked in
    // ListsByEanThenSerial.
    EXPECT_EQ(found.devices[0].address().to_string(), four.device_ipv4 + ":7401");
    const auto& address = found.devices[1].address();
    ASSERT_EQ(address.family(), AF_INET6);
    // The address bytes are read as sockaddr_in6 only after the family check above has passed.
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address.data());
    // The scope must be the index of vlabN, the lab side of that veth, because a link-local
    // address is reachable only through that interface; to_string then gives "[addr%index]:7601".
    EXPECT_EQ(v6->sin6_scope_id, six.lab_interface_index);
    EXPECT_EQ(v6->sin6_flowinfo, 0u);
    EXPECT_EQ(address.to_string(),
              "[" + six.device_ipv6 + "%" + std::to_string(six.lab_interface_index) + "]:7601");
}

TEST_P(ScanLab, ServiceWhoseOtherAddressesRefuseIsReachedThroughTheOneThatAccepts) {
    LinkOptions two_addresses;
    two_addresses.extra_ipv4 = true;
    const DeviceLink link = add_device_checked(two_addresses);
    start_backend();
    // Announced with 169.254.N.2, 169.254.N.3 and its IPv6 link-local; only .2 accepts.
    start_devices(link, R"({"devices": [{"ean": "7", "port": 7700}]})", link.device_ipv4, "picky");
    const Found found = scan(1000ms);
    ASSERT_EQ(found.devices.size(), 1u) << found.output;
    EXPECT_EQ(found.devices[0].address().to_string(), link.device_ipv4 + ":7700");
    // Empty output means the refused addresses produce no message once one address has accepted.
    EXPECT_EQ(found.output, "");
}

TEST_P(ScanLab, ListsByEanThenSerialAndReportsTheDevicesLeftOut) {
    const DeviceLink link = add_device_checked();
    start_backend();
    start_devices(link, R"({"devices": [
        {"ean": "5", "serial_number": 1, "port": 7501},
        {"ean": "3", "serial_number": 2, "port": 7502},
        {"ean": "3", "serial_number": 1, "port": 7503},
        {"ean": "9", "serial_number": 9, "port": 7504, "protocol_version": 3},
        {"ean": "8", "serial_number": 8, "port": 7505, "faults": {"never_answer": true}}]})",
                  "any", "unit");
    const Found found = scan(1000ms);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> order;
    for (const auto& device : found.devices)
        order.emplace_back(device.get_ean(), device.get_serial_number());
    EXPECT_THAT(
        order, testing::ElementsAre(std::pair{0x3u, 1u}, std::pair{0x3u, 2u}, std::pair{0x5u, 1u}));
    EXPECT_THAT(found.output,
                testing::HasSubstr("Encountered a device with newer (incompatible) firmware\n"));
    EXPECT_THAT(
        found.output,
        testing::HasSubstr(
            "Failed to connect to device TcpStreamReadError(\"Failed to read packet header\")\n"));
}

TEST_P(ScanLab, ServiceResolvedTwiceDuringAScanIsListedTwice) {
    const DeviceLink link = add_device_checked();
    start_backend();
    start_devices(link, R"({"devices": [{"ean": "2", "port": 7200}]})", "any", "");
    Process& announcer = announce(link, "twice", 7200);

    // The withdraw at 800 ms and the announce again at 1200 ms both fall inside the 3500 ms scan,
    // so the service is resolved twice.
    std::thread flapping([&] {
        std::this_thread::sleep_for(800ms);
        lab_->write_line(announcer, "withdraw");
        std::this_thread::sleep_for(400ms);
        lab_->write_line(announcer, "announce");
    });
    const Found found = scan(3500ms);
    flapping.join();
    ASSERT_EQ(found.devices.size(), 2u) << found.output;
    // Two entries with different connections show the second resolution was kept as a separate
    // device and not merged into the first.
    EXPECT_NE(found.devices[0].connection(), found.devices[1].connection());
}

TEST_P(ScanLab, FindsAndTalksToADeviceAnnouncedByAnotherStack) {
    const DeviceLink link = add_device_checked();
    start_backend();
    start_devices(link,
                  R"({"devices": [{"ean": "7331453000017", "serial_number": 77, "port": 7070}]})",
                  "any", "");
    announce_independently(link, "foreign-device", 7070, {link.device_ipv4, link.device_ipv6});

    // Through the exported C interface, as a program using the library sees it.
    qz_client_t client = qz_client_create();
    qz_device_list_t list = nullptr;
    testing::internal::CaptureStdout();
    // The list is filled by the scan; index 1 returning null below proves exactly one device was
    // found.
    ASSERT_EQ(qz_client_scan_for_devices(client, &list), QZ_STATUS_SUCCESS);
    testing::internal::GetCapturedStdout();
    qz_device_t device = qz_device_list_find_by_index(0, list);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(qz_device_list_find_by_index(1, list), nullptr);
    std::uint64_t serial = 0;
    ASSERT_EQ(qz_device_get_serial_number(device, &serial), QZ_STATUS_SUCCESS);
    EXPECT_EQ(serial, 77u);
    char name[128] = {};
    // Unlike the serial number, the name is fetched from the device itself, so this checks that a
    // connection made through the foreign announcement works.
    EXPECT_EQ(qz_device_get_name(device, name, sizeof name), QZ_STATUS_SUCCESS);  // a real exchange
    EXPECT_STRNE(name, "");
    // The list is destroyed before the client that produced it.
    qz_device_list_destroy(list);
    qz_client_destroy(client);
}

INSTANTIATE_TEST_SUITE_P(Backends, ScanLab,
                         testing::Values(Backend::EmbeddedEngine, Backend::SystemDaemon),
                         backend_label);

class ScanLabDaemonLoss : public LabTest {};

TEST_F(ScanLabDaemonLoss, ScanGoesOnWhenTheSystemDaemonDies) {
    const DeviceLink first = add_device_checked();
    const DeviceLink second = add_device_checked();
    std::string error;
    ASSERT_TRUE(lab_->start_system_daemon(error)) << error;
    start_devices(first, R"({"devices": [{"ean": "1", "port": 7801}]})", "any", "early");
    start_devices(second, R"({"devices": [{"ean": "2", "port": 7802}]})", "any", "");
    // Announced only after the loss: just the engine that takes over can find it.
    lab_->spawn(second.netns,
                {"sh", "-c", "sleep 0.8; exec \"$0\" --name late --port 7802 --publisher embedded",
                 NetworkLab::program_folder() + "/qz_mdns_announce"});

    std::thread loss([&] {
        // The daemon dies 400 ms into the 4000 ms scan, after "early" was announced through it and
        // before "late" is announced at 0.8 s.
        std::this_thread::sleep_for(400ms);
        lab_->kill_system_daemon();
    });
    testing::internal::CaptureStdout();
    auto result = Client().scan(4000ms);
    testing::internal::GetCapturedStdout();
    loss.join();
    ASSERT_TRUE(result);
    std::vector<std::uint64_t> eans;
    for (const auto& device : result.value())
        eans.push_back(device.get_ean());
    // EANs 1 then 2, each once: the device seen through the daemon before the loss must not be
    // listed again by the engine that takes over.
    EXPECT_THAT(eans, testing::ElementsAre(0x1u, 0x2u)) << "each device once";
}

}  // namespace
}  // namespace discovery_lab
