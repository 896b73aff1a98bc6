// Simulated devices reached by direct connection, packed into device lists as a scan would.
#pragma once

#include "client/client.h"
#include "handles.h"
#include "handshake/handshake.h"
#include "qz_api.h"
#include "qz_device_sim/simulated_device.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace qz_api_test {

using qz_device_sim::DeviceConfig;
using qz_device_sim::Faults;
using qz_device_sim::InterfaceConfig;
using qz_device_sim::ReceivedRequest;
using qz_device_sim::SimulatedDevice;

inline qz_sdk_client::util::SocketAddress loopback(std::uint16_t port) {
    in_addr address{};
    address.s_addr = htonl(INADDR_LOOPBACK);
    return qz_sdk_client::util::SocketAddress::ipv4(address, port);
}

// Waits (at most `limit`) until `condition` holds; returns whether it did.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class ApiTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (qz_device_list_t list : lists_)
            qz_device_list_destroy(list);
        lists_.clear();
        for (auto& device : devices_)
            device->stop();
    }

    // Starts a simulated device and returns its handle in a one-device list. The requests of the
    // handshake are forgotten, so received() shows only the test's own.
    qz_device_t start(DeviceConfig config = {}) {
        SimulatedDevice& device = start_simulator(std::move(config));
        auto record = qz_sdk_client::handshake::connect_device(
            loopback(device.port()), qz_sdk_client::client::Client::kDefaultTimeout);
        if (!record) {
            ADD_FAILURE() << "handshake failed: " << record.error().diagnostic();
            return nullptr;
        }
        device.clear_received();
        std::vector<qz_sdk_client::device::Device> records;
        records.push_back(std::move(record).value());
        qz_device_list_t list = qz_sdk_client_cffi::make_device_list(std::move(records));
        lists_.push_back(list);
        return qz_device_list_find_by_index(0, list);
    }

    SimulatedDevice& start_simulator(DeviceConfig config) {
        devices_.push_back(std::make_unique<SimulatedDevice>(std::move(config)));
        devices_.back()->start();
        return *devices_.back();
    }

    // Takes a list out of the fixture's care (the test destroys it).
    void release_list(qz_device_list_t list) { std::erase(lists_, list); }
    void adopt_list(qz_device_list_t list) { lists_.push_back(list); }

    SimulatedDevice& sim(std::size_t index = 0) { return *devices_.at(index); }

    std::vector<std::unique_ptr<SimulatedDevice>> devices_;
    std::vector<qz_device_list_t> lists_;
};

// Owns an interface list for the length of a test.
struct InterfaceList {
    qz_interface_list_t list = nullptr;
    ~InterfaceList() {
        if (list != nullptr)
            qz_interface_list_destroy(list);
    }
    qz_interface_t at(std::size_t index) const {
        return index < list->elements.size() ? list->elements[index].get() : nullptr;
    }
};

}  // namespace qz_api_test
