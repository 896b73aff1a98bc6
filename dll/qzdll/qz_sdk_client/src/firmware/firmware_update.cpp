// The firmware transfer of a device: START, the chunks of the size the device asks for, FINALIZE.
#include "device/device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <limits>

namespace qz_sdk_client::device {

namespace typed = qz_protocol::typed;
using error::Error;
using typed::Destination;
using typed::Source;

namespace {

constexpr const char* kOperation = "qz_sdk_client::device::Device::update_firmware_from_blob";
constexpr std::chrono::seconds kTransferTimeout{5};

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
        return error::fail(Error(Error::Kind::ApiError,
                                 "Device is requesting a chunk size of 0, which doesn't work"));
    }
    callbacks.update_starting(total);

    std::uint32_t offset = 0;
    for (std::uint32_t index = 0; offset < total; ++index) {
        const std::uint32_t length = std::min<std::uint32_t>(*chunk_size, total - offset);
        const auto chunk = firmware.subspan(offset, length);
        auto sent = session.transmit(kOperation, [index, chunk](std::uint16_t v, Destination d) {
            return typed::encode_update_firmware_send_chunk_request(v, d, index, chunk);
        });
        if (!sent)
            return sent;
        // A refused chunk ends the sending; the device's verdict comes with the finalisation.
        if (!typed::decode_update_firmware_send_chunk_response(session.protocol_version(),
                                                               session.buffer()))
            break;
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

// Reads from `fd` until the end of the file; false on a read error. `size_hint` (the file's
// size when it was opened) sizes the buffer once, so the image is held exactly once.
bool read_whole_file(int fd, std::size_t size_hint, std::vector<std::uint8_t>& bytes) {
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
        bytes.insert(bytes.end(), more.begin(), more.begin() + count);
    }
}

}  // namespace

Result<void> Device::update_firmware_from_path(const std::string& path,
                                               const qz_firmware_update_callbacks_t* callbacks) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return error::fail(Error(Error::Kind::FileOpenError, "Failed to open file " + path));
    struct stat info {};
    const std::size_t size_hint =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0
            ? static_cast<std::size_t>(info.st_size)
            : 0;
    std::vector<std::uint8_t> firmware;
    const bool read_ok = read_whole_file(fd, size_hint, firmware);
    ::close(fd);
    if (!read_ok)
        return error::fail(Error(Error::Kind::FileReadError, "Failed to read file " + path));
    return update_firmware_from_blob(firmware, callbacks);
}

}  // namespace qz_sdk_client::device
