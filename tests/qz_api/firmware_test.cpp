// Firmware transfer through the exports: chunking, the order of the callbacks, every failure
// row, the transfer time-outs and the update becoming visible on the device.
#include "api_fixture.h"

#include "protocol_base/command.h"

#include <gmock/gmock.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace qz_api_test {
namespace {

using namespace qz_protocol;
using ::testing::ElementsAre;

// Records every callback as a line: "start 10000", "progress 4000", "finalizing", "finished 0".
struct Recorder {
    // The callbacks in the order they arrived, one string per call.
    std::vector<std::string> calls;
    // An optional hook run after each progress entry. The time-out test uses it to sample socket
    // options in the middle of a transfer.
    std::function<void()> on_progress;

    // The context pointer comes first, then four functions. The lambdas capture nothing, so they
    // convert to plain function pointers and reach the Recorder only through the void*. The
    // Recorder must therefore outlive the transfer.
    qz_firmware_update_callbacks_t callbacks() {
        return {this,
                [](void* self, uint32_t total) {
                    static_cast<Recorder*>(self)->add("start " + std::to_string(total));
                },
                [](void* self, uint32_t sent) {
                    auto* recorder = static_cast<Recorder*>(self);
                    recorder->add("progress " + std::to_string(sent));
                    if (recorder->on_progress)
                        recorder->on_progress();
                },
                [](void* self) { static_cast<Recorder*>(self)->add("finalizing"); },
                [](void* self, qz_firmware_update_result_t result) {
                    static_cast<Recorder*>(self)->add("finished " + std::to_string(result));
                }};
    }
    void add(std::string call) { calls.push_back(std::move(call)); }
};

// Byte i is i*7+3 cut to 8 bits: byte 1 is 10, and byte 40 is 283, which becomes 27. With a
// version, the bytes start with "QZFW<version>\n", which the simulator takes as the new firmware
// version. Callers pass sizes larger than that header.
std::vector<std::uint8_t> image(std::size_t size, const std::string& version = "") {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    if (!version.empty()) {
        const std::string header = "QZFW" + version + "\n";
        std::copy(header.begin(), header.end(), bytes.begin());
    }
    return bytes;
}

// The firmware requests a device received: "start <kind> <total>", "chunk <index> <size>",
// "finalize".
std::vector<std::string> transfer_requests(const SimulatedDevice& device) {
    std::vector<std::string> lines;
    for (const auto& request : device.received()) {
        const auto& p = request.payload;
        if (request.command == QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_START_REQUEST) {
            // The START payload has the kind in byte 0 and the total size in bytes 1 to 4, least
            // significant byte first. For 10000 = 0x2710, p[1] is 0x10 and p[2] is 0x27.
            lines.push_back("start " + std::to_string(p[0]) + " " +
                            std::to_string(p[1] | p[2] << 8 | p[3] << 16 | p[4] << 24));
        } else if (request.command == QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_SEND_CHUNK_REQUEST) {
            // The chunk payload has a 16-bit index in bytes 0 and 1 and a 16-bit size in bytes 2
            // and 3, both least significant byte first.
            lines.push_back("chunk " + std::to_string(p[0] | p[1] << 8) + " " +
                            std::to_string(p[2] | p[3] << 8));
        } else if (request.command == QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_FINALIZE_REQUEST) {
            lines.emplace_back("finalize");
        }
    }
    return lines;
}

// 10000 bytes in chunks of 4000 go as 4000, 4000 and 2000. Each progress callback reports the
// bytes sent so far: 4000, 8000 and 10000.
TEST_F(ApiTest, FirmwareIsSentInChunksOfTheDevicesSize) {
    DeviceConfig config;
    config.chunk_size = 4000;
    qz_device_t device = start(config);
    const auto firmware = image(10000, "2.0.0");
    Recorder recorder;
    const auto callbacks = recorder.callbacks();
    ASSERT_EQ(qz_device_update_firmware_from_blob(device, firmware.data(), 10000, &callbacks),
              QZ_STATUS_SUCCESS);

    EXPECT_THAT(recorder.calls, ElementsAre("start 10000", "progress 4000", "progress 8000",
                                            "progress 10000", "finalizing", "finished 0"));
    EXPECT_THAT(transfer_requests(sim()), ElementsAre("start 0 10000", "chunk 0 4000",
                                                      "chunk 1 4000", "chunk 2 2000", "finalize"));
    // The chunks are the image, in order: the device took the version from it.
    char version[128];
    ASSERT_EQ(qz_device_get_firmware_version(device, version, sizeof version), QZ_STATUS_SUCCESS);
    EXPECT_STREQ(version, "2.0.0");
}

// A null image of size 0 is accepted. It sends START and FINALIZE, with no chunk and no progress
// callback.
TEST_F(ApiTest, EmptyFirmwareSendsNoChunk) {
    qz_device_t device = start();
    Recorder recorder;
    const auto callbacks = recorder.callbacks();
    ASSERT_EQ(qz_device_update_firmware_from_blob(device, nullptr, 0, &callbacks),
              QZ_STATUS_SUCCESS);
    EXPECT_THAT(recorder.calls, ElementsAre("start 0", "finalizing", "finished 0"));
    EXPECT_THAT(transfer_requests(sim()), ElementsAre("start 0 0", "finalize"));
}

// A transfer the device did not take whole is never a success, whatever it answers to FINALIZE:
// every chunk must be accepted, in order, and the first that is not ends the transfer there,
// without FINALIZE, naming the chunk on standard error.
TEST_F(ApiTest, ChunkNotAcceptedEndsTheTransferWithoutFinalize) {
    struct Case {
        const char* what;
        Faults faults;
        qz_status_t expected;
        const char* reason;
    };
    Faults refused;
    // Under reject_chunk = 1, chunk 0 is taken and chunk 1 is refused with status 3, which gives
    // OPERATION_FAILED and "1000 of 3000". Under the other two faults chunk 0 already fails, with
    // UNSPECIFIED_ERROR and "0 of 3000".
    refused.reject_chunk = 1;
    Faults wrong;
    wrong.wrong_response_to = QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_SEND_CHUNK_REQUEST;
    Faults error_response;
    error_response.error_response_to = QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_SEND_CHUNK_REQUEST;
    const Case cases[] = {
        {"chunk 1 refused", refused, QZ_STATUS_OPERATION_FAILED,
         "did not accept chunk 1 (1000 of 3000 bytes taken): it answered with status 3"},
        {"chunk 0 answered with another command", wrong, QZ_STATUS_UNSPECIFIED_ERROR,
         "did not accept chunk 0 (0 of 3000 bytes taken): its answer is not a chunk answer"},
        {"chunk 0 answered with an error response", error_response, QZ_STATUS_UNSPECIFIED_ERROR,
         "did not accept chunk 0 (0 of 3000 bytes taken)"},
    };
    for (const Case& c : cases) {
        DeviceConfig config;
        config.chunk_size = 1000;
        config.finalize_status = 0;  // a device that would claim success at the end
        config.faults = c.faults;
        qz_device_t device = start(config);
        const auto firmware = image(3000, "6.6.6");
        Recorder recorder;
        const auto callbacks = recorder.callbacks();
        testing::internal::CaptureStderr();
        EXPECT_EQ(qz_device_update_firmware_from_blob(device, firmware.data(), 3000, &callbacks),
                  c.expected)
            << c.what;
        EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr(c.reason)) << c.what;
        // Progress is reported only for an accepted chunk, and neither finalizing nor finished is
        // called after a refused chunk.
        const bool first_taken = c.faults.reject_chunk.has_value();
        if (first_taken) {
            EXPECT_THAT(recorder.calls, ElementsAre("start 3000", "progress 1000")) << c.what;
        } else {
            EXPECT_THAT(recorder.calls, ElementsAre("start 3000")) << c.what;
        }
        // Each iteration starts a new simulator, so the last one started belongs to this case.
        const auto requests = transfer_requests(sim(devices_.size() - 1));
        EXPECT_THAT(requests, testing::Not(testing::Contains("finalize"))) << c.what;
        EXPECT_THAT(requests, testing::Not(testing::Contains("chunk 2 1000"))) << c.what;
        // The device keeps its default firmware version "1.0.0", so the partial image was not
        // applied.
        EXPECT_EQ(sim(devices_.size() - 1).state().firmware_version, "1.0.0") << c.what;
    }
}

// A FINALIZE answer of 0 gives SUCCESS and finished 0. Status 2 or 3 gives OPERATION_FAILED and
// finished 5. An error response gives UNSPECIFIED_ERROR and finished 1. In every case finished
// follows finalizing.
TEST_F(ApiTest, FinalisationVerdictSelectsTheResult) {
    struct Case {
        const char* what;
        std::optional<std::uint16_t> finalize_status;
        bool error_response;
        qz_status_t expected;
        const char* finished;
    };
    const Case cases[] = {
        {"device accepts", 0, false, QZ_STATUS_SUCCESS, "finished 0"},
        {"device reports status 3", 3, false, QZ_STATUS_OPERATION_FAILED, "finished 5"},
        {"device reports status 2", 2, false, QZ_STATUS_OPERATION_FAILED, "finished 5"},
        {"answer cannot be decoded", std::nullopt, true, QZ_STATUS_UNSPECIFIED_ERROR, "finished 1"},
    };
    for (const Case& c : cases) {
        DeviceConfig config;
        config.finalize_status = c.finalize_status;
        if (c.error_response)
            config.faults.error_response_to = QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_FINALIZE_REQUEST;
        qz_device_t device = start(config);
        const auto firmware = image(100);
        Recorder recorder;
        const auto callbacks = recorder.callbacks();
        EXPECT_EQ(qz_device_update_firmware_from_blob(device, firmware.data(), 100, &callbacks),
                  c.expected)
            << c.what;
        EXPECT_THAT(recorder.calls,
                    ElementsAre("start 100", "progress 100", "finalizing", c.finished))
            << c.what;
    }
}

// A chunk size the transfer cannot use ends it before any chunk, with the reason on standard
// error. Only a chunk actually longer than the 4088 bytes a packet carries fails: a device may
// ask for more than a small image's whole size.
TEST_F(ApiTest, UnusableChunkSizesEndTheTransferWithTheirReason) {
    struct Case {
        std::uint16_t chunk_size;
        std::uint32_t image_size;
        qz_status_t expected;
        std::vector<std::string> calls;
        const char* reason;
    };
    // Chunk size 0 fails before any callback. Size 4089 fails once a chunk would really be that
    // long: after the start callback, with a 5000-byte image. A 4088-byte image, or a 100-byte
    // image at size 65535, each go as one chunk and succeed.
    const Case cases[] = {
        {0, 100, QZ_STATUS_UNSPECIFIED_ERROR, {}, "requesting a chunk size of 0"},
        {4089,
         5000,
         QZ_STATUS_UNSPECIFIED_ERROR,
         {"start 5000"},
         "requesting a chunk size of 4089 bytes; a chunk carries at most 4088"},
        {65535,
         10000,
         QZ_STATUS_UNSPECIFIED_ERROR,
         {"start 10000"},
         "requesting a chunk size of 65535 bytes; a chunk carries at most 4088"},
        {4089,
         4088,
         QZ_STATUS_SUCCESS,
         {"start 4088", "progress 4088", "finalizing", "finished 0"},
         ""},
        {65535,
         100,
         QZ_STATUS_SUCCESS,
         {"start 100", "progress 100", "finalizing", "finished 0"},
         ""},
    };
    for (const Case& c : cases) {
        DeviceConfig config;
        config.chunk_size = c.chunk_size;
        qz_device_t device = start(config);
        const auto firmware = image(c.image_size);
        Recorder recorder;
        const auto callbacks = recorder.callbacks();
        testing::internal::CaptureStderr();
        EXPECT_EQ(
            qz_device_update_firmware_from_blob(device, firmware.data(), c.image_size, &callbacks),
            c.expected)
            << c.chunk_size;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(recorder.calls, c.calls) << c.chunk_size;
        // Only failures are checked: START was sent and nothing followed it, not even FINALIZE.
        if (c.expected != QZ_STATUS_SUCCESS) {
            EXPECT_THAT(said, testing::HasSubstr(c.reason)) << c.chunk_size;
            EXPECT_THAT(transfer_requests(sim(devices_.size() - 1)),
                        ElementsAre("start 0 " + std::to_string(c.image_size)))
                << c.chunk_size;
        }
    }
}

// With an error response to START, no callback runs at all, not even the start callback, and START
// is the only request.
TEST_F(ApiTest, StartAnsweredWithAnErrorResponseMakesNoCallback) {
    DeviceConfig config;
    config.faults.error_response_to = QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_START_REQUEST;
    qz_device_t device = start(config);
    const auto firmware = image(100);
    Recorder recorder;
    const auto callbacks = recorder.callbacks();
    EXPECT_EQ(qz_device_update_firmware_from_blob(device, firmware.data(), 100, &callbacks),
              QZ_STATUS_UNSPECIFIED_ERROR);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_THAT(transfer_requests(sim()), ElementsAre("start 0 100"));
}

// A null callbacks pointer and a struct whose function pointers are all null must both let the
// 9000-byte transfer run to the end.
TEST_F(ApiTest, TransferRunsWithoutCallbacks) {
    qz_device_t device = start();
    const auto firmware = image(9000, "9.9");
    ASSERT_EQ(qz_device_update_firmware_from_blob(device, firmware.data(), 9000, nullptr),
              QZ_STATUS_SUCCESS);
    qz_firmware_update_callbacks_t empty{};
    ASSERT_EQ(qz_device_update_firmware_from_blob(device, firmware.data(), 9000, &empty),
              QZ_STATUS_SUCCESS);
    EXPECT_EQ(sim().state().firmware_version, "9.9");
}

// Reads a socket time-out as a timeval and converts it to milliseconds. The result of getsockopt
// is not checked, so a failed read gives 0.
std::chrono::milliseconds socket_timeout(int fd, int option) {
    timeval value{};
    socklen_t length = sizeof value;
    getsockopt(fd, SOL_SOCKET, option, &value, &length);
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::seconds(value.tv_sec) + std::chrono::microseconds(value.tv_usec));
}

TEST_F(ApiTest, TransferUsesFiveSecondTimeoutsAndRestoresThem) {
    DeviceConfig config;
    config.chunk_size = 100;
    qz_device_t device = start(config);
    // The native socket handle of this device's connection, used below to read its time-outs
    // directly.
    const int fd = device->device.connection()->native_handle();
    // 1.337 s, as the kernel keeps it (rounded up to its clock tick).
    const auto client_timeout = socket_timeout(fd, SO_RCVTIMEO);
    // The client time-out is read before any transfer, to serve as the value the transfer must
    // restore.
    ASSERT_GE(client_timeout, std::chrono::milliseconds(1337));
    ASSERT_LE(client_timeout, std::chrono::milliseconds(1350));

    const auto firmware = image(300);
    // Runs one successful transfer and then one whose FINALIZE gets an error response. Both must
    // restore the time-outs.
    for (const bool fail : {false, true}) {
        if (fail) {
            Faults faults;
            faults.error_response_to = QZ_PROTOCOL_COMMAND_UPDATE_FIRMWARE_FINALIZE_REQUEST;
            sim().set_faults(faults);
        }
        Recorder recorder;
        std::vector<std::chrono::milliseconds> during;
        // Samples the receive and send time-outs at each progress callback, that is, while chunks
        // are being sent.
        recorder.on_progress = [&] {
            during.push_back(socket_timeout(fd, SO_RCVTIMEO));
            during.push_back(socket_timeout(fd, SO_SNDTIMEO));
        };
        const auto callbacks = recorder.callbacks();
        qz_device_update_firmware_from_blob(device, firmware.data(), 300, &callbacks);
        // 300 bytes at 100 per chunk give three progress callbacks, so there are samples to check.
        ASSERT_FALSE(during.empty());
        for (const auto timeout : during)
            EXPECT_EQ(timeout, std::chrono::seconds(5));
        // After either outcome, both time-outs are back to the value they had before the transfer.
        EXPECT_EQ(socket_timeout(fd, SO_RCVTIMEO), client_timeout);
        EXPECT_EQ(socket_timeout(fd, SO_SNDTIMEO), client_timeout);
    }
}

TEST_F(ApiTest, CallbackThatThrowsPoisonsTheDevice) {
    qz_device_t device = start();
    qz_firmware_update_callbacks_t callbacks{};
    // The exception thrown from update_starting must not cross the C boundary: the export returns
    // UNSPECIFIED_ERROR, and the device then refuses every operation that needs its lock.
    callbacks.update_starting = [](void*, uint32_t) { throw std::runtime_error("handler failed"); };
    const auto firmware = image(10);
    EXPECT_EQ(qz_device_update_firmware_from_blob(device, firmware.data(), 10, &callbacks),
              QZ_STATUS_UNSPECIFIED_ERROR);
    // The received requests are cleared, so the request count of 0 covers only the refused calls
    // after the failure.
    sim().clear_received();
    char text[128];
    // Both the name read and a new transfer return THREADING_ERROR without sending anything.
    EXPECT_EQ(qz_device_get_name(device, text, sizeof text), QZ_STATUS_THREADING_ERROR);
    EXPECT_EQ(qz_device_update_firmware_from_blob(device, firmware.data(), 10, nullptr),
              QZ_STATUS_THREADING_ERROR);
    EXPECT_EQ(sim().request_count(), 0u);
    uint64_t ean = 0;
    EXPECT_EQ(qz_device_get_ean(device, &ean), QZ_STATUS_SUCCESS);  // takes no lock
}

TEST_F(ApiTest, FirmwareFromPath) {
    qz_device_t device = start();
    char path[] = "/tmp/qz_firmware_XXXXXX";
    // mkstemp replaces the Xs with a unique name and opens the new file.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const auto firmware = image(12345, "7.1.0");
    ASSERT_EQ(write(fd, firmware.data(), firmware.size()), static_cast<ssize_t>(firmware.size()));
    close(fd);

    Recorder recorder;
    const auto callbacks = recorder.callbacks();
    EXPECT_EQ(qz_device_update_firmware_from_path(device, path, &callbacks), QZ_STATUS_SUCCESS);
    // The start callback reports the file's size.
    EXPECT_EQ(recorder.calls.front(), "start 12345");
    EXPECT_EQ(sim().state().firmware_version, "7.1.0");
    // The error_code overload makes a failed remove report an error instead of throwing.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);

    // Nothing to open, or a folder that cannot be read: no callback and nothing sent.
    sim().clear_received();
    // The removed file gives FILE_OPEN_ERROR. /tmp can be opened but not read as an image, so it
    // gives FILE_READ_ERROR.
    for (const auto& [missing, expected] :
         {std::pair<const char*, qz_status_t>{path, QZ_STATUS_FILE_OPEN_ERROR},
          {"/tmp", QZ_STATUS_FILE_READ_ERROR}}) {
        Recorder none;
        const auto none_callbacks = none.callbacks();
        EXPECT_EQ(qz_device_update_firmware_from_path(device, missing, &none_callbacks), expected)
            << missing;
        EXPECT_TRUE(none.calls.empty());
    }
    // Neither failed path sent a request.
    EXPECT_EQ(sim().request_count(), 0u);
}

// A file name is bytes: a name that is not UTF-8 opens exactly that file, never the one whose
// name has U+FFFD in its place.
TEST_F(ApiTest, FirmwarePathIsOpenedByItsExactBytes) {
    qz_device_t device = start();
    // The process id in the folder name keeps concurrent runs from sharing files.
    const std::string folder = "/tmp/qz_firmware_bytes_" + std::to_string(::getpid());
    std::filesystem::create_directory(folder);
    const std::string named = folder + "/fw-\xFF.bin";
    const std::string decoy = folder + "/fw-\xEF\xBF\xBD.bin";
    // The two files hold images with different versions, so the version the device ends with shows
    // which file was opened.
    for (const auto& [path, version] : {std::pair{named, "1.1.1"}, std::pair{decoy, "6.6.6"}}) {
        const auto bytes = image(3000, version);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(qz_device_update_firmware_from_path(device, named.c_str(), nullptr),
              QZ_STATUS_SUCCESS);
    EXPECT_EQ(sim().state().firmware_version, "1.1.1");
    std::filesystem::remove_all(folder);
}

// Only regular files of a size a transfer can carry are read, and their size is checked first:
// a FIFO would block, a device would never end, a huge file would exhaust memory.
TEST_F(ApiTest, FirmwareFromPathRefusesWhatIsNotAnImageFile) {
    qz_device_t device = start();
    const std::string folder = "/tmp/qz_firmware_guard_" + std::to_string(::getpid());
    std::filesystem::create_directory(folder);
    const std::string fifo = folder + "/fifo.bin";
    // Creates a FIFO that nothing writes to.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string sparse = folder + "/sparse.bin";  // 4 GiB + 1, no blocks written
    {
        std::ofstream file(sparse, std::ios::binary);
        // Seeking to 2^32 and writing one byte gives a size of 4 GiB + 1, which is too large for
        // the 32-bit size a transfer carries.
        file.seekp(std::streamoff{1} << 32);
        file.put('\0');
    }
    // The FIFO and /dev/zero are not regular files and give FILE_OPEN_ERROR. The folder and the
    // oversized file give FILE_READ_ERROR.
    const std::pair<std::string, qz_status_t> cases[] = {
        {fifo, QZ_STATUS_FILE_OPEN_ERROR},
        {"/dev/zero", QZ_STATUS_FILE_OPEN_ERROR},
        {folder, QZ_STATUS_FILE_READ_ERROR},
        {sparse, QZ_STATUS_FILE_READ_ERROR},
    };
    for (const auto& [path, expected] : cases) {
        Recorder none;
        const auto callbacks = none.callbacks();
        EXPECT_EQ(qz_device_update_firmware_from_path(device, path.c_str(), &callbacks), expected)
            << path;
        EXPECT_TRUE(none.calls.empty()) << path;
    }
    EXPECT_EQ(sim().request_count(), 0u);
    std::filesystem::remove_all(folder);
}

// The 16-bit chunk index numbers 65536 chunks; an image needing more is refused after START and
// before its first chunk, and FINALIZE tells the device that nothing comes.
TEST_F(ApiTest, ImageNeedingMoreChunksThanTheIndexCountsIsRefusedBeforeSending) {
    DeviceConfig config;
    config.chunk_size = 512;
    qz_device_t device = start(config);
    // 65536 × 512 + 1 = 33554433 bytes need 65537 chunks of 512, one more than the 16-bit index
    // can number.
    const std::vector<std::uint8_t> firmware(65536u * 512u + 1u);
    Recorder recorder;
    const auto callbacks = recorder.callbacks();
    EXPECT_EQ(qz_device_update_firmware_from_blob(
                  device, firmware.data(), static_cast<uint32_t>(firmware.size()), &callbacks),
              QZ_STATUS_UNSPECIFIED_ERROR);
    EXPECT_TRUE(recorder.calls.empty());
    // START goes out with the full size and is followed straight by FINALIZE, with no chunk and no
    // callback.
    EXPECT_THAT(transfer_requests(sim()), ElementsAre("start 0 33554433", "finalize"));
    // The connection stays usable.
    char name[64];
    EXPECT_EQ(qz_device_get_name(device, name, sizeof name), QZ_STATUS_SUCCESS);
}

}  // namespace
}  // namespace qz_api_test
