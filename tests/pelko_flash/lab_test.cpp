// The device lab's side of the contract: the socket wire format, its checks of the programming
// stream and its lab-only requests.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "pelko_driver/device_namespace.h"
#include "pelko_driver/requests.h"
#include "pelko_driver/socket_wire.h"
#include "test_support.h"

namespace pelko_flash {
namespace {

using namespace testing;
namespace rq = platform::pelko_driver::requests;
using platform::pelko_driver::socket_wire::get_u32;
using platform::pelko_driver::socket_wire::put_u32;

// Opens a raw Unix stream connection to a lab device file. It returns -1 when the socket cannot be
// made, the path plus its terminating nul does not fit sun_path, or connect fails. The 10-second
// receive timeout makes a missing reply fail the recv instead of hanging the test.
int connect_raw(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// On connect the lab first sends a 4-byte open status. Each request is a 4-byte code, a 4-byte
// buffer length and the buffer. Each reply is a 12-byte header (success flag, error code, byte
// count) followed by the buffer.
TEST(Lab, WireFormatOfOpenRequestAndReply) {
    ScratchFolder folder;
    auto lab = start_lab(
        folder,
        R"([{"card": 4, "ean": "00000007000000ff", "faults": {"refuse_second_open": true}}])");
    int fd = connect_raw(platform::pelko_driver::device_path("zbusy", 4, "info"));
    ASSERT_GE(fd, 0);
    std::uint8_t status[4];
    // Status 0 means the open was accepted.
    ASSERT_EQ(::recv(fd, status, 4, MSG_WAITALL), 4);
    EXPECT_EQ(get_u32(status), 0u);

    std::uint8_t request[8 + 128] = {};
    put_u32(request, rq::kGetCardInfo2);
    put_u32(request + 4, 128);
    ASSERT_EQ(::send(fd, request, sizeof request, 0), static_cast<ssize_t>(sizeof request));
    std::uint8_t reply[12 + 128];
    ASSERT_EQ(::recv(fd, reply, sizeof reply, MSG_WAITALL), static_cast<ssize_t>(sizeof reply));
    // The EAN "00000007000000ff" comes back as low half 0xFF at offset 12 and high half 7 at
    // offset 16.
    EXPECT_EQ(get_u32(reply), 1u);
    EXPECT_EQ(get_u32(reply + 4), 0u);
    EXPECT_EQ(get_u32(reply + 8), 128u);
    EXPECT_EQ(get_u32(reply + 12), 0xFFu);
    EXPECT_EQ(get_u32(reply + 16), 7u);

    put_u32(request, 0x12345678);  // unknown request: refused with EINVAL, buffer returned
    ASSERT_EQ(::send(fd, request, sizeof request, 0), static_cast<ssize_t>(sizeof request));
    ASSERT_EQ(::recv(fd, reply, sizeof reply, MSG_WAITALL), static_cast<ssize_t>(sizeof reply));
    // An unknown request returns success flag 0 with EINVAL as the error, and still a full reply.
    EXPECT_EQ(get_u32(reply), 0u);
    EXPECT_EQ(get_u32(reply + 4), static_cast<std::uint32_t>(EINVAL));

    // The first connection is still open, so with refuse_second_open the second one gets EBUSY as
    // its open status and then end of stream.
    int second = connect_raw(platform::pelko_driver::device_path("zbusy", 4, "exclusive"));
    ASSERT_GE(second, 0);
    ASSERT_EQ(::recv(second, status, 4, MSG_WAITALL), 4);
    EXPECT_EQ(get_u32(status), static_cast<std::uint32_t>(EBUSY));
    EXPECT_EQ(::recv(second, status, 4, 0), 0) << "a refused open is closed";
    ::close(second);
    ::close(fd);
}

// A device on driver zbusl describes itself through the lab-only request, with fields at the
// offsets rq names.
TEST(Lab, DescribesItselfAndCountsBlinks) {
    ScratchFolder folder;
    auto lab = start_lab(folder, R"([{"card": 1, "driver": "zbusl", "card_type": 48, "channels": 2,
                                    "description": "Dual channel test card"}])");
    int error = 0;
    auto device = platform::pelko_driver::open_device(
        platform::pelko_driver::device_path("zbusl", 1, "info"), error);
    ASSERT_NE(device, nullptr);
    std::array<std::uint8_t, rq::kLabDescribeSize> info{};
    std::uint32_t bytes = 0;
    ASSERT_TRUE(device->control(rq::kLabDescribe, info, bytes, error));
    EXPECT_EQ(get_u32(&info[rq::kLabDescribeCardType]), 48u);
    EXPECT_EQ(get_u32(&info[rq::kLabDescribeChannelCount]), 2u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&info[rq::kLabDescribeDescription]),
                 "Dual channel test card");
    // Five LED requests, three of them with action 1, are counted by the lab as two blinks.
    for (std::uint32_t action : {0u, 1u, 1u, 0u, 1u}) {
        std::array<std::uint8_t, rq::kLabFlashLedsSize> leds{};
        put_u32(&leds[0], action);
        put_u32(&leds[4], 300);
        ASSERT_TRUE(device->control(rq::kLabFlashLeds, leds, bytes, error));
    }
    EXPECT_EQ(lab->report("zbusl", 1).blinks, 2u);
}

// A block size of 48 makes exactly two 24-byte chunks per block, so the second chunk must carry
// the last-chunk flag.
TEST(Lab, RejectsAStreamThatARealDeviceWouldReject) {
    ScratchFolder folder;
    auto lab = start_lab(
        folder,
        R"([{"card": 0, "ean": "0000000100000002", "flash_procedure": 1, "block_size": 48}])");
    int error = 0;
    auto device = platform::pelko_driver::open_device(
        platform::pelko_driver::device_path("zbusy", 0, "exclusive"), error);
    ASSERT_NE(device, nullptr);
    // Sends one 40-byte TRPDATA block with the command at offset 4 and single bytes set at given
    // offsets. It returns the status word from offset 0 and the detail byte from offset 12.
    auto send = [&](std::uint32_t command,
                    std::initializer_list<std::pair<std::size_t, std::uint32_t>> bytes) {
        std::array<std::uint8_t, 40> block{};
        put_u32(&block[4], command);
        for (auto [offset, value] : bytes)
            block[offset] = static_cast<std::uint8_t>(value);
        std::uint32_t returned = 0;
        EXPECT_TRUE(device->control(rq::kTrpData, block, returned, error));
        return std::make_pair(get_u32(&block[0]), block[12]);
    };
    EXPECT_EQ(send(rq::kDownloadBlockChunk, {{8, 24}}).first, 8u) << "no download before a start";
    EXPECT_EQ(send(rq::kStartFlashProgramming, {{12, 2}, {16, 1}}).first, 0u);
    // Byte 8 is the chunk length, at most 24. Here 25 gives status 3 with detail 1.
    EXPECT_EQ(send(rq::kDownloadBlockChunk, {{8, 25}}), std::make_pair(3u, std::uint8_t{1}))
        << "chunk too long";
    // Byte 9 value 8 is the last-chunk flag. On the first 24 of 48 bytes it is misplaced, which
    // gives detail 2.
    EXPECT_EQ(send(rq::kDownloadBlockChunk, {{8, 24}, {9, 8}}), std::make_pair(3u, std::uint8_t{2}))
        << "last-chunk flag inside a block";
    EXPECT_EQ(send(rq::kDownloadBlockChunk, {{8, 24}}).first, 0u);
    // This second chunk completes the 48-byte block without the flag, so it is refused with the
    // same detail 2.
    EXPECT_EQ(send(rq::kDownloadBlockChunk, {{8, 24}}), std::make_pair(3u, std::uint8_t{2}))
        << "flag missing";
    // Commit answers 9 because what was downloaded does not form a valid image.
    EXPECT_EQ(send(rq::kCommitProgramming, {}).first, 9u) << "the image does not check out";
    EXPECT_EQ(send(rq::kStartFlashProgramming, {{12, 3}, {16, 1}}).first, 6u)
        << "image for another device";
}

// Every bad description must throw instead of yielding a device. Card above 127, an uppercase
// driver name, a malformed EAN or firmware, a duplicate card, and any number that fits only once
// cut to its field width are all refused.
TEST(Lab, DescriptionErrorsNameTheirCause) {
    for (const char* bad :
         {R"({"devices": [{"card": 128}]})", R"({"devices": [{"driver": "Z1"}]})",
          R"({"devices": [{"ean": "xyz"}]})", R"({"devices": [{"firmware": "1.2"}]})",
          R"({"devices": [{"card": 1}, {"card": 1}]})", "{",
          // Values that fit only once cut: refused, never served as another device.
          R"({"devices": [{"card": 4294967296}]})", R"({"devices": [{"card": "0x100000000"}]})",
          R"({"devices": [{"serial": -5}]})", R"({"devices": [{"serial": "-5"}]})",
          R"({"devices": [{"serial": "12abc"}]})", R"({"devices": [{"serial": 4294967296}]})",
          R"({"devices": [{"flash_procedure": 256}]})", R"({"devices": [{"block_size": 65536}]})",
          R"({"devices": [{"faults": {"chunk_status": {"chunk": 1, "error": 256}}}]})"}) {
        EXPECT_THROW(pelko_lab::parse_config(bad), std::runtime_error) << bad;
    }
    // The largest accepted values: card 127, serial 0xffffffff as a hex string, procedure 255 and
    // block size 65535.
    const pelko_lab::LabConfig edges = pelko_lab::parse_config(
        R"({"devices": [{"card": 127, "serial": "0xffffffff", "flash_procedure": 255,
                         "block_size": 65535}]})");
    EXPECT_EQ(edges.devices.at(0).card, 127);
    EXPECT_EQ(edges.devices.at(0).serial, 0xffffffffu);
    EXPECT_EQ(edges.devices.at(0).block_size, 65535u);
}

// The lab program refuses a description that is not a regular file at once; it is never left
// waiting on a FIFO where SIGTERM cannot end it.
TEST(LabProgram, RefusesADescriptionThatIsNotARegularFile) {
    ScratchFolder folder;
    // The relative names are used both here and in the popen command, whose shell inherits this
    // process's working directory.
    ASSERT_EQ(::mkfifo("fifo.json", 0600), 0);
    std::filesystem::create_symlink("/dev/zero", "zero.json");
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    std::string bin(self, static_cast<std::size_t>(length));
    // Keeps the trailing '/', so pelko_lab is looked for beside the test binary.
    bin.resize(bin.find_last_of('/') + 1);
    for (const char* config : {"fifo.json", "zero.json"}) {
        // timeout sends SIGKILL after 30 seconds if the lab blocks, so the test cannot hang. 2>&1
        // folds stderr into the captured output.
        const std::string command = "timeout -s KILL 30 " + bin + "pelko_lab --namespace " +
                                    (folder.path() / "dev").string() + " --config " + config +
                                    " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        std::array<char, 512> buffer;
        std::size_t got;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            output.append(buffer.data(), got);
        const int status = ::pclose(pipe);
        // pclose returns a wait status, so the exit code is read through WIFEXITED and
        // WEXITSTATUS.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << config << ": " << output;
        EXPECT_EQ(output,
                  std::string("pelko_lab: lab description ") + config + " is not a regular file\n");
    }
}

}  // namespace
}  // namespace pelko_flash
