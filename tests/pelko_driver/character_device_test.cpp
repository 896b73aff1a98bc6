// The character-device path of the pelko programmer against a driver played under umockdev: the
// real open() and ioctl() calls, with the request code, the buffer size and the bytes of both
// directions checked where they cross into the driver.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "clock/clock.h"
#include "pelko_driver/device.h"
#include "pelko_driver/driver_abi.h"
#include "pelko_flash/family.h"
#include "pelko_flash/programmer.h"
#include "scripted_driver.h"
#include "test_support.h"

namespace pelko_driver_test {
namespace {

using pelko_flash::testing::captured;

// Every byte zero except the little-endian words given as (offset, value).
std::vector<std::uint8_t> block(
    std::size_t size, std::initializer_list<std::pair<std::size_t, std::uint32_t>> words) {
    // size zero bytes, then each value written at its offset in the order the list gives.
    std::vector<std::uint8_t> bytes(size, 0);
    for (auto [offset, value] : words)
        put_u32(bytes, offset, value);
    return bytes;
}

class CharacterDevicePath : public ::testing::Test {
protected:
    // Fails unless the test runs under umockdev. The three nodes are the information and exclusive
    // nodes of card zbusy0 and the information node of the remote zbusyr0; all programmer calls go
    // through them to the scripted driver.
    void SetUp() override {
        ASSERT_TRUE(in_umockdev()) << "umockdev-wrapper could not be started";
        ::unsetenv("PELKO_DEVICE_NAMESPACE");  // the real /dev, as umockdev shows it
        driver = std::make_unique<ScriptedDriver>();
        for (const char* node : {"zbusy0.info", "zbusy0.exclusive", "zbusyr0.info"})
            driver->add_node(node);
        programmer = make_programmer();
    }

    // A programmer on a fake clock with no time-sync service to stop, its sink capturing.
    std::unique_ptr<pelko_flash::Programmer> make_programmer() {
        pelko_flash::Platform platform;
        platform.clock = &clock;
        platform.connect_service_manager = [](std::uint32_t& error) {
            error = 0;
            return std::unique_ptr<platform::service_manager::Manager>{};
        };
        auto made =
            std::make_unique<pelko_flash::Programmer>(pelko_flash::pelko_family(), platform);
        // Tests read the sink through captured() and reset it with captured() = {} before the part
        // they check.
        made->register_sink(&pelko_flash::testing::capture_sink);
        // Each programmer starts with index_mode off.
        made->state().index_mode = false;
        return made;
    }

    // An image of `payload` bytes whose EAN is the card's, named as the file to program.
    std::vector<std::uint8_t> image_file(std::size_t payload) {
        pelko_flash::testing::ImageSpec fields;
        fields.data = pelko_flash::testing::pattern(payload);
        auto image = pelko_flash::testing::make_image(fields);
        pelko_flash::testing::write_file(folder.path() / "fw.img", image);
        programmer->set_filename("fw.img");
        return image;
    }

    pelko_flash::testing::ScratchFolder folder;
    // The programmer's pauses move this clock without sleeping, so the busy test can check the
    // waits exactly, such as 5 × 500 ms.
    platform::clock::FakeClock clock;
    std::unique_ptr<ScriptedDriver> driver;
    std::unique_ptr<pelko_flash::Programmer> programmer;
};

TEST_F(CharacterDevicePath, CardInformationAndEanCrossTheIoctlAsTheInterfaceSays) {
    driver->card().device_ean_lo = 0x22;
    driver->card().device_ean_hi = 0x11;
    std::uint32_t lo = 0, hi = 0;
    captured() = {};
    ASSERT_EQ(programmer->get_ean("zbusy", 0, &lo, &hi), 0) << captured().all;
    // The EAN is printed as 16 hex digits, hi before lo: hi 0x11 and lo 0x22 give
    // 0000001100000022.
    EXPECT_EQ(captured().all,
              "Serial Number:            1234567\nCurrent Firmware Version: 3.05.012\n"
              "EAN 0000001100000022\n");
    EXPECT_EQ(lo, 0x22u);
    EXPECT_EQ(hi, 0x11u);

    const auto calls = driver->calls();
    // Exactly three requests, all on the information node. Each is checked for its code and for
    // every byte of its input, including the length.
    ASSERT_EQ(calls.size(), 3u);
    const std::uint32_t codes[] = {0x8000209c, 0x80002810, 0x800028cc};
    const std::vector<std::uint8_t> inputs[] = {block(376, {}), block(128, {}),
                                                block(144, {{0, 1}, {4, 129}, {12, 8}})};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].node, "/dev/zbusy0.info");
        EXPECT_EQ(calls[i].code, codes[i]);
        EXPECT_EQ(calls[i].in, inputs[i]);  // size and every byte the programmer sent
        EXPECT_EQ(calls[i].error, 0);
    }
}

// The remote node zbusyr is used with a card that does not answer the EAN request. The programmer
// probes the remote once, on its information node, and still returns the EAN. The second part
// makes the probe fail with EIO: get_ean returns 1 and says it failed to read the EAN.
TEST_F(CharacterDevicePath, RemoteDeviceWithoutEanAnswerIsProbed) {
    driver->card().device_ean_answers = false;
    std::uint32_t lo = 0, hi = 0;
    ASSERT_EQ(programmer->get_ean("zbusyr", 0, &lo, &hi), 0) << captured().all;
    EXPECT_EQ(lo, 2u);  // GET_CARD_INFO2's EAN
    EXPECT_EQ(hi, 1u);
    const auto probes = driver->calls_with(PELKO_IOCTL_PROBE_REMOTE);
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].node, "/dev/zbusyr0.info");
    EXPECT_EQ(probes[0].in, block(128, {{0, 1}, {8, 32}}));

    // A probe the driver fails is a device gone.
    driver->set_answer([this](const std::string& node, std::uint32_t code, auto& buffer) {
        return code == PELKO_IOCTL_PROBE_REMOTE ? EIO : driver->answer_as_card(node, code, buffer);
    });
    captured() = {};
    EXPECT_EQ(programmer->get_ean("zbusyr", 0, &lo, &hi), 1);
    EXPECT_NE(captured().all.find("Failed to read EAN from the device.\n"), std::string::npos)
        << captured().all;
}

// version chooses the card's flash procedure, block_size is the card's block size, and payload is
// the data size of the test image.
struct Procedure {
    std::uint8_t version;
    std::uint16_t block_size;
    std::size_t payload;
};

// Names a parameter by its procedure in gtest output.
void PrintTo(const Procedure& procedure, std::ostream* out) {
    *out << "procedure " << int{procedure.version};
}

class WholeRun : public CharacterDevicePath, public ::testing::WithParamInterface<Procedure> {};

// The whole image must end up in the card's flash with one commit. Every TRPDATA request goes to
// the exclusive node as 40 bytes with its first word 0. The run leaves the channel open: finishes
// stays 0 until cleanup.
TEST_P(WholeRun, ProgramsTheImageThroughTheExclusiveNode) {
    const Procedure procedure = GetParam();
    driver->card().flash_procedure = procedure.version;
    driver->card().block_size = procedure.block_size;
    const auto image = image_file(procedure.payload);
    programmer->state().check_major = 0xf3;  // 8 bits travel
    programmer->state().check_minor = 7;
    programmer->state().check_build = 0xb345;  // 16 bits, low byte first

    ASSERT_EQ(programmer->do_program("zbusy", 0), 0) << captured().all;
    EXPECT_NE(captured().all.find("The firmware was updated successfully."), std::string::npos);
    EXPECT_EQ(driver->card().flash, image);
    EXPECT_EQ(driver->card().commits, 1);
    EXPECT_EQ(driver->card().finishes, 0);  // the channel stays open until cleanup

    const auto trp = driver->calls_with(PELKO_IOCTL_TRPDATA);
    ASSERT_FALSE(trp.empty());
    for (const Call& call : trp) {
        EXPECT_EQ(call.node, "/dev/zbusy0.exclusive");
        ASSERT_EQ(call.in.size(), 40u);
        EXPECT_EQ(get_u32(call.in, 0), 0u);  // status goes in as 0
    }
    // Words 4, 2 and 1 at offsets 4, 12 and 16, then the check fields in bytes 8 to 11: major
    // 0xf3, minor 7, and build 0xb345 as 0x45 then 0xb3.
    std::vector<std::uint8_t> start = block(40, {{4, 4}, {12, 2}, {16, 1}});
    start[8] = 0xf3;
    start[9] = 7;
    start[10] = 0x45;
    start[11] = 0xb3;
    EXPECT_EQ(trp.front().in, start);

    // Each download request: its length, its bytes of the image, zero padding behind them.
    const int command =
        procedure.version == 0 ? PELKO_TRP_DOWNLOAD_ADDRESSED : PELKO_TRP_DOWNLOAD_CHUNK;
    const std::size_t data_at = procedure.version == 0 ? 16 : 12;
    std::size_t offset = 0, in_block = 0;
    for (const Call& chunk : driver->calls_with(PELKO_IOCTL_TRPDATA, command)) {
        const std::size_t length = procedure.version == 0 ? get_u32(chunk.in, 12) : chunk.in[8];
        ASSERT_GE(length, 1u);
        ASSERT_LE(length, 24u);
        if (procedure.version == 0) {
            EXPECT_EQ(get_u32(chunk.in, 8), offset);
        } else {
            // The flag byte is 8 on the chunk that fills a block or ends the image, and 0
            // otherwise; with 100-byte blocks it is set where in_block reaches 100.
            in_block += length;
            const bool last = in_block == procedure.block_size || offset + length == image.size();
            EXPECT_EQ(chunk.in[9], last ? 8 : 0) << "at " << offset;
            if (last)
                in_block = 0;
        }
        // Every chunk carries 1 to 24 bytes of the image, at the running offset, followed by zeros
        // up to 24 bytes.
        std::vector<std::uint8_t> expected(24, 0);
        std::copy_n(image.begin() + static_cast<long>(offset), length, expected.begin());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                               chunk.in.begin() + static_cast<long>(data_at)))
            << "at " << offset;
        offset += length;
    }
    // The chunks cover the image exactly, with no gap and no overlap.
    EXPECT_EQ(offset, image.size());
    EXPECT_EQ(driver->calls_with(PELKO_IOCTL_TRPDATA, PELKO_TRP_COMMIT).size(), 1u);

    // Cleanup sends the finish, and it is the last request of all: 40 bytes with only the word at
    // offset 4 set, to 3.
    EXPECT_NE(programmer->cleanup_and_reset("zbusy", 0), 0);
    EXPECT_EQ(driver->card().finishes, 1);
    EXPECT_EQ(driver->calls().back().in, block(40, {{4, 3}}));
}

// Procedure 0 with block size 0 and a 1000-byte payload, and procedure 1 with 100-byte blocks and
// 250 bytes; they are named Procedure0 and Procedure1.
INSTANTIATE_TEST_SUITE_P(FlashProcedures, WholeRun,
                         ::testing::Values(Procedure{0, 0, 1000}, Procedure{1, 100, 250}),
                         [](const auto& info) {
                             return "Procedure" + std::to_string(info.param.version);
                         });

// A request the driver fails, and what the programmer makes of it.
struct Failure {
    const char* name;
    std::uint32_t code;
    // Compared with the word at offset 4 of the request, where the TRP command travels.
    int trp_command;  // -1: any
    int error;
    // Only a substring of the captured output is checked.
    const char* expected;  // in the sink's output
};

void PrintTo(const Failure& failure, std::ostream* out) {
    *out << failure.name;
}

class FailingRequest : public CharacterDevicePath, public ::testing::WithParamInterface<Failure> {};

// The driver fails one request of a procedure-1 run, and the test finds the first call with an
// error. That call must carry the chosen error and return its input unchanged. Apart from the
// finish case, the run ends there: the only request after it is the finish sent by cleanup. The
// finish is sent only by cleanup, so in that case do_program still returns 0.
TEST_P(FailingRequest, IsReportedWithItsSystemCodeAndEndsTheRun) {
    const Failure failure = GetParam();
    driver->card().flash_procedure = 1;
    driver->card().block_size = 48;
    image_file(100);
    driver->set_answer([&](const std::string& node, std::uint32_t code, auto& buffer) {
        const bool fails = code == failure.code &&
                           (failure.trp_command < 0 ||
                            get_u32(buffer, 4) == static_cast<std::uint32_t>(failure.trp_command));
        return fails ? failure.error : driver->answer_as_card(node, code, buffer);
    });
    captured() = {};
    const int result = programmer->do_program("zbusy", 0);
    programmer->cleanup_and_reset("zbusy", 0);
    EXPECT_NE(captured().all.find(failure.expected), std::string::npos) << captured().all;

    const auto calls = driver->calls();
    std::size_t failed = 0;
    // failed is the index of the first call the driver failed.
    while (failed < calls.size() && calls[failed].error == 0)
        ++failed;
    ASSERT_LT(failed, calls.size());
    EXPECT_EQ(calls[failed].error, failure.error);
    EXPECT_EQ(calls[failed].out, calls[failed].in);  // nothing written back on failure
    if (failure.trp_command != PELKO_TRP_FINISH) {
        EXPECT_EQ(result, 1);
        // No request of the run follows the failed one; only the finish of the cleanup.
        ASSERT_EQ(calls.size(), failed + 2) << "requests after the failure";
        EXPECT_EQ(get_u32(calls.back().in, 4), static_cast<std::uint32_t>(PELKO_TRP_FINISH));
    } else {
        EXPECT_EQ(result, 0);
    }
}

// The messages print the error number as the system reports it: EIO is 5 and ENODEV is 19.
INSTANTIATE_TEST_SUITE_P(
    Requests, FailingRequest,
    ::testing::Values(
        Failure{"StartIo", PELKO_IOCTL_TRPDATA, PELKO_TRP_START, EIO,
                "ERROR: driver_start_flash_programming(): LastError: 5\n"},
        Failure{"ChunkGone", PELKO_IOCTL_TRPDATA, PELKO_TRP_DOWNLOAD_CHUNK, ENODEV,
                "Error: DeviceIoControl failed with code: 19\n"},
        Failure{"CommitIo", PELKO_IOCTL_TRPDATA, PELKO_TRP_COMMIT, EIO,
                "ERROR: driver_commit_programming(): LastError: 5\nUnable to commit (r=-1, "
                "status=0)\n"},
        Failure{"FinishGone", PELKO_IOCTL_TRPDATA, PELKO_TRP_FINISH, ENODEV,
                "ERROR: driver_finish_programming(): LastError: 19\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CharacterDevicePath, InterruptedRequestIsSentAgainUnchangedAndBounded) {
    int interruptions = 2;
    driver->set_answer([&](const std::string& node, std::uint32_t code, auto& buffer) {
        // Two interruptions are counted down. Set to -1, the count never reaches 0, so every such
        // request is interrupted.
        if (code == PELKO_IOCTL_GET_CARD_INFO2 && interruptions != 0) {
            if (interruptions > 0)
                --interruptions;
            return EINTR;
        }
        return driver->answer_as_card(node, code, buffer);
    });
    std::uint32_t lo = 0, hi = 0;
    ASSERT_EQ(programmer->get_ean("zbusy", 0, &lo, &hi), 0);
    EXPECT_EQ(lo, 2u);
    auto sent = driver->calls_with(PELKO_IOCTL_GET_CARD_INFO2);
    // Two interrupted tries and one that succeeds, and the resent request has the same bytes as
    // the first.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].in, sent[2].in);
    EXPECT_EQ(sent[2].error, 0);

    // A driver that is interrupted every time: the request fails with EINTR after a bounded
    // number of tries, and the card information counts as unread (a failure, outputs cleared).
    interruptions = -1;
    lo = hi = 77;
    const std::size_t before = driver->calls().size();
    // Fails and sets the outputs to 0, here from 77. This get_ean adds one other request and
    // PELKO_ABI_MAX_INTERRUPTED_TRIES tries of the interrupted request, and nothing after them.
    ASSERT_EQ(programmer->get_ean("zbusy", 0, &lo, &hi), 1);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(driver->calls_with(PELKO_IOCTL_GET_CARD_INFO2).size(),
              3u + PELKO_ABI_MAX_INTERRUPTED_TRIES);
    EXPECT_EQ(driver->calls().size(), before + 1 + PELKO_ABI_MAX_INTERRUPTED_TRIES);
}

TEST_F(CharacterDevicePath, SecondProgrammingOpenIsRefusedBusyWhileTheFirstHoldsTheChannel) {
    image_file(100);
    // The first programmer keeps the exclusive node open after do_program.
    ASSERT_EQ(programmer->do_program("zbusy", 0), 0) << captured().all;  // channel left open

    auto other = make_programmer();  // another application
    other->set_filename("fw.img");
    captured() = {};
    const std::uint32_t before = clock.milliseconds();
    // A second programmer, the other application, is refused busy on the exclusive node. Its fake
    // clock moves by five 500 ms pauses, while it can still read the EAN through the shared
    // information node.
    EXPECT_EQ(other->do_program("zbusy", 0), 1);
    EXPECT_NE(captured().all.find("Failed to open the device driver (third attempt).\n"
                                  "Error code 0x00000010: Device or resource busy\n"),
              std::string::npos)
        << captured().all;
    EXPECT_EQ(clock.milliseconds() - before, 5u * 500u);  // five tries, a pause after each
    // The information node was shared all along, and the first channel is untouched.
    EXPECT_NE(captured().all.find("EAN 0000000100000002\n"), std::string::npos);
    EXPECT_NE(programmer->cleanup_and_reset("zbusy", 0), 0);
    // The first programmer's finish still succeeds, so the refused open did not touch its channel,
    // and afterwards the second programmer can program.
    EXPECT_EQ(driver->calls().back().error, 0);

    EXPECT_EQ(other->do_program("zbusy", 0), 0) << captured().all;
    other->cleanup_and_reset("zbusy", 0);
}

// On the fourth chunk both nodes are removed and every request after that fails with ENODEV (19).
// The run stops there with no commit, cleanup's finish reports 19, and a later get_ean cannot open
// the missing node (error 2).
TEST_F(CharacterDevicePath, NodeVanishingMidRunEndsTheRunAndLaterOpens) {
    driver->card().flash_procedure = 1;
    driver->card().block_size = 48;
    image_file(200);
    int chunks = 0;
    bool gone = false;
    driver->set_answer([&](const std::string& node, std::uint32_t code, auto& buffer) {
        if (!gone && code == PELKO_IOCTL_TRPDATA &&
            get_u32(buffer, 4) == PELKO_TRP_DOWNLOAD_CHUNK && ++chunks == 4) {
            driver->remove_node("zbusy0.exclusive");  // unplugged
            driver->remove_node("zbusy0.info");
            gone = true;
        }
        return gone ? ENODEV : driver->answer_as_card(node, code, buffer);
    });
    captured() = {};
    EXPECT_EQ(programmer->do_program("zbusy", 0), 1);
    EXPECT_NE(captured().all.find("Error: DeviceIoControl failed with code: 19\n"),
              std::string::npos)
        << captured().all;
    EXPECT_EQ(driver->calls_with(PELKO_IOCTL_TRPDATA, PELKO_TRP_DOWNLOAD_CHUNK).size(), 4u);
    EXPECT_EQ(driver->card().commits, 0);

    captured() = {};
    EXPECT_NE(programmer->cleanup_and_reset("zbusy", 0), 0);
    EXPECT_EQ(captured().all, "ERROR: driver_finish_programming(): LastError: 19\n");
    captured() = {};
    EXPECT_EQ(programmer->get_ean("zbusy", 0, nullptr, nullptr), 1);
    EXPECT_NE(captured().all.find("Error code 0x00000002: No such file or directory\n"),
              std::string::npos)
        << captured().all;
}

TEST_F(CharacterDevicePath, DeviceLayerPassesTheWholeBufferAndGuardsItsSize) {
    int error = 0;
    // Opened directly, without the programmer, to test the device layer alone.
    auto device = platform::pelko_driver::open_device("/dev/zbusy0.info", error);
    ASSERT_NE(device, nullptr) << error;

    std::vector<std::uint8_t> buffer(400, 0xAB);
    std::uint32_t returned = 0;
    // The span is 128 bytes of a 400-byte buffer. Exactly those 128 bytes reach the driver, the
    // answer is written into them, and byte 128 keeps its 0xAB.
    ASSERT_TRUE(device->control(PELKO_IOCTL_GET_CARD_INFO2, {buffer.data(), 128}, returned, error));
    EXPECT_EQ(returned, 128u);
    EXPECT_EQ(driver->calls().back().in, std::vector<std::uint8_t>(128, 0xAB));
    EXPECT_EQ(get_u32(buffer, 0), 2u);
    EXPECT_EQ(buffer[128], 0xAB);  // nothing beyond the request's size

    // A buffer shorter than the request's size never reaches the driver.
    const std::size_t before = driver->calls().size();
    // A 100-byte span is too short for this request: it fails with EINVAL and returns 0 bytes, and
    // the driver sees no call.
    EXPECT_FALSE(device->control(PELKO_IOCTL_GET_CARD_INFO, {buffer.data(), 100}, returned, error));
    EXPECT_EQ(error, EINVAL);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(driver->calls().size(), before);

    // A code the driver does not know.
    EXPECT_FALSE(device->control(0x8000ff04, {buffer.data(), 80}, returned, error));
    EXPECT_EQ(error, ENOTTY);
}

}  // namespace
}  // namespace pelko_driver_test
