/*
 * Tests a DeviceWatch on a fresh temporary folder. Each test builds a watch with a settle time and
 * changes entries in the folder. It then polls the watch's descriptor and dispatches until the
 * wanted number of notifications has arrived or a deadline passes. The callback only increments
 * notifications_, so every expectation is a count of calls. TearDown deletes the folder after each
 * test.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/device_watch/device_watch.hpp"

namespace platform::device_watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DeviceWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern string itself becomes the
        // created folder's path; a null return fails the test before any watch exists.
        std::string pattern = (fs::temp_directory_path() / "device_watch_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    DeviceWatch make_watch(std::chrono::milliseconds settle) {
        // The callback captures this, so the watch must not outlive the fixture; the second
        // Options field is false here, while DeviceEventsAreOptional passes true.
        return DeviceWatch(Options{dir_, false, settle}, [this] { ++notifications_; });
    }

    // Serves the watch until `wanted` notifications arrived or the time is up.
    void serve(DeviceWatch& watch, int wanted, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (notifications_ < wanted && std::chrono::steady_clock::now() < end) {
            pollfd p{watch.fd(), POLLIN, 0};
            // The 20 ms poll timeout makes the loop wake regularly to re-check the count and the
            // deadline; dispatch runs only when the descriptor is readable.
            if (::poll(&p, 1, 20) > 0)
                watch.dispatch();
        }
    }

    void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }

    fs::path dir_;
    int notifications_ = 0;
};

// Two creations, a removal and a rename all happen within the 100 ms settle time and must collapse
// into one notification; the second serve waits another 400 ms to show no late notification
// follows.
TEST_F(DeviceWatchTest, BurstOfAddedAndRemovedDevicesGivesOneNotification) {
    auto watch = make_watch(100ms);
    touch("pelko0");
    touch("pelko1");
    fs::remove(dir_ / "pelko0");
    fs::rename(dir_ / "pelko1", dir_ / "pelko2");
    serve(watch, 1, 3s);
    EXPECT_EQ(notifications_, 1);
    serve(watch, 2, 400ms);  // nothing more comes
    EXPECT_EQ(notifications_, 1);
}

TEST_F(DeviceWatchTest, DeviceSocketAppearingIsAChange) {
    auto watch = make_watch(10ms);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir_ / "pelko3").string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    // Binding a Unix socket creates a socket file named pelko3 in the folder; its appearance must
    // give one notification, and its removal at the end a second one.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    serve(watch, 1, 3s);
    ::close(fd);
    EXPECT_EQ(notifications_, 1);
    fs::remove(path);
    serve(watch, 2, 3s);
    EXPECT_EQ(notifications_, 2);
}

TEST_F(DeviceWatchTest, ChangesInsideExistingFilesAreNotDeviceChanges) {
    touch("pelko0");
    auto watch = make_watch(10ms);
    // Appending to a file that already existed when the watch was made must give no notification
    // within 300 ms.
    std::ofstream(dir_ / "pelko0", std::ios::app) << "more";
    serve(watch, 1, 300ms);
    EXPECT_EQ(notifications_, 0);
}

TEST_F(DeviceWatchTest, MissingFolderIsReported) {
    EXPECT_THROW(DeviceWatch(Options{dir_ / "absent", false, 10ms}, [] {}), std::system_error);
}

TEST_F(DeviceWatchTest, DeviceEventsAreOptional) {
    // Whether the kernel's events can be heard depends on the machine; the watch works either way.
    DeviceWatch watch(Options{dir_, true, 10ms}, [this] { ++notifications_; });
    touch("pelko0");
    serve(watch, 1, 3s);
    EXPECT_EQ(notifications_, 1);
}

}  // namespace
}  // namespace platform::device_watch
