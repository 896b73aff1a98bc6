#pragma once
// What the discovery lab suites share: a scan that keeps what it found, what it printed and how
// long it took, and the mDNS backend a parameterised suite runs with.
#include "client/client.h"
#include "lab_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace discovery_lab {

enum class Backend { EmbeddedEngine, SystemDaemon };

inline std::string backend_label(const testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::SystemDaemon ? "WithSystemDaemon" : "WithoutSystemDaemon";
}

struct Found {
    std::vector<qz_sdk_client::device::Device> devices;
    std::string output;
    std::chrono::steady_clock::duration took;
};

// A scan of `duration` through the client, with its standard output captured.
inline Found scan(std::chrono::milliseconds duration) {
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    auto result = qz_sdk_client::client::Client().scan(duration);
    const auto took = std::chrono::steady_clock::now() - start;
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result) << (result ? "" : result.error().diagnostic());
    return {result ? std::move(result).value() : std::vector<qz_sdk_client::device::Device>{},
            std::move(output), took};
}

// A lab fixture run once per backend.
template <typename Lab>
class WithBackend : public Lab, public testing::WithParamInterface<Backend> {
protected:
    // The daemon only serves the interfaces that exist when it starts: add devices first.
    void start_backend() {
        if (this->GetParam() != Backend::SystemDaemon)
            return;
        std::string error;
        ASSERT_TRUE(this->lab_->start_system_daemon(error)) << error;
    }
};

}  // namespace discovery_lab
