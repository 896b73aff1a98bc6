// The firmware transfer of a device: START, the chunks of the size the device asks for, FINALIZE.
#include "device/device.h"

#include "protocol_base/status.h"
#include "v1/client_protocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace qz_sdk_client::device {

namespace typed = qz_protocol::typed;
using error::Error;
using typed::Destination;
using typed::Source;

namespace {

constexpr const char* kOperation = "qz_sdk_client::device::Device::update_firmware_from_blob";
constexpr std::chrono::seconds kTransferTimeout{5};
// Chunks are numbered by a 16-bit index.
constexpr std::uint64_t kMaxChunks = 65536;
// The most a chunk can carry: the 4096-byte exchange buffer less its header, index and count.
constexpr std::uint64_t kMaxChunkBytes = 4088;
// No device can take more than this: every chunk numbered, each as large as it can be.
constexpr std::uint64_t kMaxFirmwareBytes = kMaxChunks * kMaxChunkBytes;

// Calls the caller's handlers when the record and the handler are there.
class Callbacks {
public:
    explicit Callbacks(const qz_firmware_update_callbacks_t* record) : record_(record) {}

    void update_starting(std::uint32_t total) const {
        if (record_ != nullptr && record_->update_starting != nullptr)
            record_->update_starting(record_->user_data, total);
    }
    void report_progress(std::uint32_t transferred) const {
        if (record_ != nullptr && record_->report_progress != nullptr)
            record_->report_progress(record_->user_data, transferred);
    }
    void start_finalizing() const {
        if (record_ != nullptr && record_->start_finalizing != nullptr)
            record_->start_finalizing(record_->user_data);
    }
    void update_finished(qz_firmware_update_result_t result) const {
        if (record_ != nullptr && record_->update_finished != nullptr)
            record_->update_finished(record_->user_data, result);
    }

private:
    const qz_firmware_update_callbacks_t* record_;
};

// Puts the stream's time-outs back when the transfer ends, however it ends.
class TimeoutRestorer {
public:
    explicit TimeoutRestorer(util::TcpStream& stream)
        : stream_(stream), read_(stream.read_timeout()), write_(stream.write_timeout()) {}
    ~TimeoutRestorer() {
        // Failures are ignored: nothing better can be done with the stream at this point.
        (void)stream_.set_read_timeout(read_);
        (void)stream_.set_write_timeout(write_);
    }
    TimeoutRestorer(const TimeoutRestorer&) = delete;
    TimeoutRestorer& operator=(const TimeoutRestorer&) = delete;

private:
    util::TcpStream& stream_;
    util::TcpStream::Timeout read_;
    util::TcpStream::Timeout write_;
};

// One line on standard error saying why a transfer failed: the caller's status code alone
// cannot tell which step failed or why.
void report_failure(const std::string& text) {
    const std::string line = "qz_api: " + text + "\n";
    // NOLINTNEXTLINE(cert-err33-c): a diagnostic line that cannot be written has nowhere to go
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Why the answer in `buffer` does not accept a chunk, with the error it ends the transfer with;
// nullopt when it does. A non-zero status is the device's refusal; anything that is not a chunk
// answer at all is the protocol's failure.
std::optional<std::pair<Error, std::string>> chunk_refusal(std::uint16_t version,
                                                           std::span<std::uint8_t> buffer) {
    std::uint16_t status = 0;
    const qz_protocol::qz_protocol_status_t decoded =
        qz_protocol::v1::client_protocol::decode_update_firmware_send_chunk_response(
            version, Source(buffer), status);
    if (decoded != qz_protocol::QZ_PROTOCOL_STATUS_SUCCESS) {
        return std::pair{
            error::from_protocol_error(typed::ProtocolError::from_library_status(decoded)),
            std::string("its answer is not a chunk answer (") + qz_protocol::status_name(decoded) +
                ")"};
    }
    if (status != 0) {
        return std::pair{Error(Error::Kind::RemoteOperationFailed),
                         "it answered with status " + std::to_string(status)};
    }
    return std::nullopt;
}

}  // namespace

Result<void> Device::update_firmware_from_blob(
    std::span<const std::uint8_t> firmware, const qz_firmware_update_callbacks_t* callback_record) {
    const Callbacks callbacks(callback_record);
    auto locked = connection_->lock();
    if (!locked)
        return error::fail(std::move(locked).error());
    auto& session = *locked;

    // The total size travels as 32 bits; a larger image cannot be announced truthfully.
    if (firmware.size() > std::numeric_limits<std::uint32_t>::max()) {
        return error::fail(
            Error(Error::Kind::ApiError, "Firmware larger than 4 GiB cannot be transferred"));
    }
    const auto total = static_cast<std::uint32_t>(firmware.size());

    const TimeoutRestorer restorer(session.stream());
    if (session.stream().set_read_timeout(kTransferTimeout)) {
        return error::fail(
            Error(Error::Kind::TcpStreamReadError, "Failed to set tcp stream timeout"));
    }
    if (session.stream().set_write_timeout(kTransferTimeout)) {
        return error::fail(
            Error(Error::Kind::TcpStreamWriteError, "Failed to set tcp stream timeout"));
    }

    auto chunk_size = session.exchange(
        kOperation,
        [total](std::uint16_t v, Destination d) {
            return typed::encode_update_firmware_start_request(v, d, 0, total);
        },
        [](std::uint16_t v, Source s) {
            return typed::decode_update_firmware_start_response(v, s);
        });
    if (!chunk_size)
        return error::fail(std::move(chunk_size).error());
    if (*chunk_size == 0) {
        const std::string text = "Device is requesting a chunk size of 0, which doesn't work";
        report_failure(text + "; nothing was sent");
        return error::fail(Error(Error::Kind::ApiError, text));
    }
    // A transfer that would run out of chunk numbers half-way is refused before its first chunk.
    // The device has started, so it is told that nothing more comes.
    const std::uint64_t chunks = (std::uint64_t{total} + *chunk_size - 1) / *chunk_size;
    if (chunks > kMaxChunks) {
        (void)session.transmit(kOperation, [](std::uint16_t v, Destination d) {
            return typed::encode_update_firmware_finalize_request(v, d);
        });
        const std::string text = "Firmware of " + std::to_string(total) + " bytes needs " +
                                 std::to_string(chunks) + " chunks of " +
                                 std::to_string(*chunk_size) + " bytes; the 16-bit chunk index " +
                                 "allows at most " + std::to_string(kMaxChunks);
        report_failure(text + "; nothing was sent");
        return error::fail(Error(Error::Kind::ApiError, text));
    }
    callbacks.update_starting(total);
    // Only a chunk that is actually longer than the exchange buffer can carry fails: a device
    // may ask for more than an image's whole size.
    if (std::min<std::uint64_t>(*chunk_size, total) > kMaxChunkBytes) {
        const std::string text = "Device is requesting a chunk size of " +
                                 std::to_string(*chunk_size) + " bytes; a chunk carries at most " +
                                 std::to_string(kMaxChunkBytes);
        report_failure(text + "; nothing was sent");
        return error::fail(Error(Error::Kind::ApiError, text));
    }

    // Every chunk must be accepted, in order: a device that refuses one, or answers with anything
    // but the chunk's own answer, has not taken the image whole, whatever it says at finalisation.
    // The transfer ends there without FINALIZE, so that no device is asked to install a part.
    std::uint32_t offset = 0;
    for (std::uint32_t index = 0; offset < total; ++index) {
        const std::uint32_t length = std::min<std::uint32_t>(*chunk_size, total - offset);
        const auto chunk = firmware.subspan(offset, length);
        auto sent = session.transmit(kOperation, [index, chunk](std::uint16_t v, Destination d) {
            return typed::encode_update_firmware_send_chunk_request(v, d, index, chunk);
        });
        if (!sent) {
            report_failure("Chunk " + std::to_string(index) +
                           " was not answered: " + sent.error().diagnostic());
            return sent;
        }
        if (auto refused = chunk_refusal(session.protocol_version(), session.buffer())) {
            report_failure("The device did not accept chunk " + std::to_string(index) + " (" +
                           std::to_string(offset) + " of " + std::to_string(total) +
                           " bytes taken): " + refused->second);
            return error::fail(std::move(refused->first));
        }
        offset += length;
        callbacks.report_progress(offset);
    }

    callbacks.start_finalizing();
    if (auto sent = session.transmit(kOperation,
                                     [](std::uint16_t v, Destination d) {
                                         return typed::encode_update_firmware_finalize_request(v,
                                                                                               d);
                                     });
        !sent) {
        return sent;
    }
    auto verdict = typed::decode_update_firmware_finalize_response(session.protocol_version(),
                                                                   session.buffer());
    if (!verdict) {
        callbacks.update_finished(QZ_FIRMWARE_UPDATE_RESULT_TRANSFER_ERROR);
        return error::fail(error::from_protocol_error(verdict.error()));
    }
    if (verdict->is_success()) {
        callbacks.update_finished(QZ_FIRMWARE_UPDATE_RESULT_SUCCESS);
        return {};
    }
    callbacks.update_finished(QZ_FIRMWARE_UPDATE_RESULT_UNKNOWN_ERROR);
    return error::fail(Error(Error::Kind::RemoteOperationFailed));
}

namespace {

// Reads from `fd` until the end of the file; false on a read error or when the file grows beyond
// `limit`. `size_hint` (the file's size when it was opened) sizes the buffer once, so the image is
// held exactly once.
bool read_whole_file(int fd, std::size_t size_hint, std::uint64_t limit,
                     std::vector<std::uint8_t>& bytes) {
    bytes.resize(size_hint);
    std::size_t used = 0;
    while (used < bytes.size()) {
        const ssize_t count = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0) {
            bytes.resize(used);  // the file shrank meanwhile
            return true;
        }
        used += static_cast<std::size_t>(count);
    }
    // Whatever was appended since the size was taken.
    std::array<std::uint8_t, std::size_t{16} * 1024> more;
    for (;;) {
        const ssize_t count = ::read(fd, more.data(), more.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            return true;
        if (bytes.size() + static_cast<std::size_t>(count) > limit)
            return false;
        bytes.insert(bytes.end(), more.begin(), more.begin() + count);
    }
}

}  // namespace

Result<void> Device::update_firmware_from_path(const std::string& path,
                                               const qz_firmware_update_callbacks_t* callbacks) {
    // Without O_NONBLOCK the open of a FIFO would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return error::fail(Error(Error::Kind::FileOpenError, "Failed to open file " + path));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // A folder opens but cannot be read, as callers have always been told; a FIFO or a
        // device would block or never end, and is not opened for reading at all.
        const bool folder = S_ISDIR(info.st_mode);
        ::close(fd);
        if (folder)
            return error::fail(Error(Error::Kind::FileReadError, "Failed to read file " + path));
        return error::fail(Error(Error::Kind::FileOpenError,
                                 "Failed to open file " + path + ": not a regular file"));
    }
    // The size is checked before anything is read: a larger file could never be sent.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxFirmwareBytes) {
        ::close(fd);
        return error::fail(
            Error(Error::Kind::FileReadError, "Failed to read file " + path + ": larger than the " +
                                                  std::to_string(kMaxFirmwareBytes) +
                                                  " bytes a firmware transfer can carry"));
    }
    std::vector<std::uint8_t> firmware;
    const bool read_ok =
        read_whole_file(fd, static_cast<std::size_t>(info.st_size), kMaxFirmwareBytes, firmware);
    ::close(fd);
    if (!read_ok)
        return error::fail(Error(Error::Kind::FileReadError, "Failed to read file " + path));
    return update_firmware_from_blob(firmware, callbacks);
}

}  // namespace qz_sdk_client::device
