// Library-wide exports: version, formatting, status mapping, lists, iterators, finding, and
// the scan's static-device seam.
#include "api_fixture.h"

#include "status.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace qz_api_test {
namespace {

using qz_sdk_client::error::Error;

TEST(Library, ApiVersionIs031) {
    // Starting at 9 makes an output the function never writes show up as a failure.
    uint32_t major = 9, minor = 9, patch = 9;
    qz_get_api_version(&major, &minor, &patch);
    EXPECT_EQ(major, 0u);
    EXPECT_EQ(minor, 3u);
    EXPECT_EQ(patch, 1u);
}

TEST(Library, FormatsEansAndSerialNumbers) {
    struct Case {
        bool ean;
        uint64_t value;
        const char* text;
    };
    // The EAN value is read as hex nibbles: bits 4-55 fill groups of 3, 5 and 5 digits, and the
    // low nibble is printed in decimal; for example 0x123456789ABCDE gives 123, 45678, 9abcd and
    // 14. Serial numbers are decimal, padded to at least seven digits.
    const Case cases[] = {
        {true, 0, "00-00000-00000-0"},
        {true, 0x7331453000017, "73-31453-00001-7"},
        {true, 0x4006381333931, "40-06381-33393-1"},
        {true, 0xFFFFFFFFFFFFFFFF, "fff-fffff-fffff-15"},  // bits 56-63 ignored, nibbles above 9
        {true, 0x123456789ABCDE, "123-45678-9abcd-14"},
        {false, 0, "0000000"},
        {false, 1234, "0001234"},
        {false, 12345678, "12345678"},
        {false, UINT64_MAX, "18446744073709551615"},
    };
    for (const Case& c : cases) {
        const auto format = c.ean ? qz_format_ean : qz_format_serial_number;
        const auto length = static_cast<uint32_t>(std::strlen(c.text));
        char buffer[32];
        std::memset(buffer, 'X', sizeof buffer);
        // A length equal to the text length leaves no room for the NUL, so the call must fail and
        // leave even the first byte unwritten.
        EXPECT_EQ(format(c.value, buffer, length), QZ_STATUS_BUFFER_TOO_SMALL) << c.text;
        EXPECT_EQ(buffer[0], 'X');
        ASSERT_EQ(format(c.value, buffer, length + 1), QZ_STATUS_SUCCESS) << c.text;
        EXPECT_STREQ(buffer, c.text);
        // At exactly text length plus one the call must succeed and write the text and its NUL and
        // nothing after them.
        EXPECT_EQ(buffer[length + 1], 'X') << "wrote beyond the text and its NUL";
    }
}

TEST(Library, EveryErrorKindHasItsStatusCode) {
    using Kind = Error::Kind;
    const std::pair<Kind, qz_status_t> table[] = {
        {Kind::ApiError, 1000},
        {Kind::ApiNotAvailableInProtocolVersion, 14},
        {Kind::ClientSoftwareTooOldForDevice, 205},
        {Kind::ConnectionError, 103},
        {Kind::DeviceDiscoveryError, 103},
        {Kind::FailedToAquireLock, 160},
        {Kind::FileOpenError, 150},
        {Kind::FileReadError, 151},
        {Kind::NetworkError, 102},
        {Kind::NotImplemented, 200},
        {Kind::RemoteOperationFailed, 11},
        {Kind::RemoteOperationNotPermitted, 10},
        {Kind::RemoteOperationNotSupportedByDevice, 12},
        {Kind::RemoteOperationNotSupportedByInterface, 13},
        {Kind::TcpStreamWriteError, 105},
        {Kind::TcpStreamReadError, 106},
        {Kind::Utf8Error, 208},
    };
    // Adding an error kind without a row here breaks the build, so every kind's mapping stays
    // tested; ConnectionError and DeviceDiscoveryError both map to 103.
    static_assert(std::size(table) == Error::kKindCount);
    for (const auto& [kind, code] : table) {
        EXPECT_EQ(qz_sdk_client_cffi::to_status(Error(kind, "text")), code)
            << qz_sdk_client::error::kind_name(kind);
    }
}

TEST(Library, ExceptionsDoNotCrossTheBoundary) {
    // A standard exception and a thrown int both come back as UNSPECIFIED_ERROR instead of
    // propagating to the C caller.
    EXPECT_EQ(qz_sdk_client_cffi::guarded([]() -> qz_status_t { throw std::logic_error("x"); }),
              QZ_STATUS_UNSPECIFIED_ERROR);
    EXPECT_EQ(qz_sdk_client_cffi::guarded([]() -> qz_status_t { throw 42; }),
              QZ_STATUS_UNSPECIFIED_ERROR);
}

TEST(Library, IteratorsOverEmptyAndNullListsYieldNothing) {
    qz_device_list_t empty = qz_sdk_client_cffi::make_device_list({});
    // An empty list and a null list must behave alike: a usable iterator that keeps returning
    // null, and searches that find nothing.
    for (qz_device_list_t list : {empty, static_cast<qz_device_list_t>(nullptr)}) {
        qz_device_iterator_t iterator = qz_device_iterator_create(list);
        ASSERT_NE(iterator, nullptr);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(qz_device_iterator_next(iterator), nullptr);
        qz_device_iterator_destroy(iterator);
        EXPECT_EQ(qz_device_list_find_by_index(0, list), nullptr);
        EXPECT_EQ(qz_device_list_find_by_info(nullptr, 0, list), nullptr);
    }
    qz_interface_iterator_t interfaces = qz_interface_iterator_create(nullptr);
    EXPECT_EQ(qz_interface_iterator_next(interfaces), nullptr);
    EXPECT_EQ(qz_interface_iterator_next(interfaces), nullptr);
    qz_interface_iterator_destroy(interfaces);
    // Only the empty list was created here, so only it is destroyed; the null list needs nothing.
    qz_device_list_destroy(empty);
}

class ListTest : public ApiTest {
protected:
    // Connects to every simulated device into one list, in the order given.
    qz_device_list_t connect_all() {
        std::vector<qz_sdk_client::device::Device> records;
        for (auto& device : devices_) {
            // Each simulator is reached directly through a loopback handshake, so the list keeps
            // the order of devices_ and no scan sorts it.
            auto record = qz_sdk_client::handshake::connect_device(
                loopback(device->port()), qz_sdk_client::client::Client::kDefaultTimeout);
            EXPECT_TRUE(record);
            // A failed handshake is reported through EXPECT_TRUE and then skipped, so the list can
            // be shorter than devices_.
            if (record)
                records.push_back(std::move(record).value());
        }
        qz_device_list_t list = qz_sdk_client_cffi::make_device_list(std::move(records));
        adopt_list(list);
        return list;
    }
};

TEST_F(ListTest, IteratorAndIndexWalkTheListInOrder) {
    for (uint64_t serial : {10, 20, 30}) {
        DeviceConfig config;
        config.serial_number = serial;
        start_simulator(config);
    }
    qz_device_list_t list = connect_all();
    qz_device_iterator_t iterator = qz_device_iterator_create(list);
    for (uint32_t i = 0; i < 3; ++i) {
        qz_device_t device = qz_device_iterator_next(iterator);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device, qz_device_list_find_by_index(i, list));
        uint64_t serial = 0;
        ASSERT_EQ(qz_device_get_serial_number(device, &serial), QZ_STATUS_SUCCESS);
        // Devices were started with serials 10, 20 and 30, so index i must hold serial 10 * (i +
        // 1).
        EXPECT_EQ(serial, 10u * (i + 1));
    }
    EXPECT_EQ(qz_device_iterator_next(iterator), nullptr);
    EXPECT_EQ(qz_device_iterator_next(iterator), nullptr);
    qz_device_iterator_destroy(iterator);
    EXPECT_EQ(qz_device_list_find_by_index(3, list), nullptr);
}

TEST_F(ListTest, FindByInfoRefusesAmbiguousRequests) {
    DeviceConfig first;
    first.ean = 0x111;
    first.serial_number = 7;
    DeviceConfig second = first;
    second.ean = 0x222;
    DeviceConfig other = first;
    other.serial_number = 8;
    for (const auto& config : {first, second, other})
        start_simulator(config);
    qz_device_list_t list = connect_all();

    // Serial 7 alone matches two devices, so the search refuses to choose; with EAN 0x222 it
    // matches only index 1.
    EXPECT_EQ(qz_device_list_find_by_info(nullptr, 7, list), nullptr);
    const uint64_t ean = 0x222;
    EXPECT_EQ(qz_device_list_find_by_info(&ean, 7, list), qz_device_list_find_by_index(1, list));
    // Serial 8 is unique, so it matches index 2 without an EAN; EAN 0x222 with serial 8 matches
    // nothing.
    EXPECT_EQ(qz_device_list_find_by_info(nullptr, 8, list), qz_device_list_find_by_index(2, list));
    EXPECT_EQ(qz_device_list_find_by_info(&ean, 8, list), nullptr);
    EXPECT_EQ(qz_device_list_find_by_info(nullptr, 9, list), nullptr);
}

// Sets an environment variable for one test.
class ScopedEnvironment {
public:
    // The third argument 1 overwrites any value already set.
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        setenv(name, value.c_str(), 1);
    }
    // The destructor unsets the variable rather than restoring an earlier value.
    ~ScopedEnvironment() { unsetenv(name_); }

private:
    // Only the pointer is kept, so the name must stay valid until destruction.
    const char* name_;
};

TEST_F(ListTest, ScanConnectsTheStaticDevicesSortedAndReportsTheOnesLeftOut) {
    struct Device {
        uint64_t ean, serial;
        std::uint16_t version;
    };
    // The version 3 device is expected to be left out as newer firmware; the version 1 device
    // stays in the list.
    for (const Device& d : {Device{5, 1, 2}, Device{3, 2, 2}, Device{3, 1, 1}, Device{1, 1, 3}}) {
        DeviceConfig config;
        config.ean = d.ean;
        config.serial_number = d.serial;
        config.protocol_version = d.version;
        start_simulator(config);
    }
    std::string addresses;
    for (auto& device : devices_)
        addresses += "127.0.0.1:" + std::to_string(device->port()) + ",";
    // The first device is added a second time through ::1, and port 1 on the loopback address has
    // no simulator, so it gives the NetworkError line.
    addresses += "[::1]:" + std::to_string(devices_[0]->port()) + ",127.0.0.1:1";
    ScopedEnvironment environment(qz_sdk_client::client::static_devices_environment_variable,
                                  addresses);

    qz_client_t client = qz_client_create();
    qz_device_list_t list = nullptr;
    ::testing::internal::CaptureStdout();
    // Timeout 0 is used because this path connects to the addresses in the variable rather than
    // waiting for devices to answer.
    ASSERT_EQ(qz_client_scan_for_devices_with_timeout(client, &list, 0), QZ_STATUS_SUCCESS);
    const std::string output = ::testing::internal::GetCapturedStdout();
    qz_client_destroy(client);  // the list does not need the client
    adopt_list(list);

    EXPECT_NE(output.find("Encountered a device with newer (incompatible) firmware\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Failed to connect to device NetworkError\n"), std::string::npos)
        << output;
    std::vector<std::pair<uint64_t, uint64_t>> order;
    qz_device_iterator_t iterator = qz_device_iterator_create(list);
    while (qz_device_t device = qz_device_iterator_next(iterator)) {
        uint64_t ean = 0, serial = 0;
        qz_device_get_ean(device, &ean);
        qz_device_get_serial_number(device, &serial);
        order.emplace_back(ean, serial);
    }
    qz_device_iterator_destroy(iterator);
    const bool ipv6 = devices_[0]->has_ipv6();
    // The list is sorted by EAN, then serial: (3,1), (3,2), (5,1); the (1,1) device is absent
    // because it was refused.
    std::vector<std::pair<uint64_t, uint64_t>> expected{{3, 1}, {3, 2}, {5, 1}};
    // The ::1 entry shows up only if the simulator also listens on IPv6.
    if (ipv6)
        expected.emplace_back(5, 1);  // the same device again, through ::1
    EXPECT_EQ(order, expected);
    if (ipv6) {
        const uint64_t ean = 5;
        // The same device reached twice is two list entries, so a search for EAN 5 and serial 1
        // matches two devices and returns null.
        EXPECT_EQ(qz_device_list_find_by_info(&ean, 1, list), nullptr)
            << "listed twice, so ambiguous";
    }
}

}  // namespace
}  // namespace qz_api_test
