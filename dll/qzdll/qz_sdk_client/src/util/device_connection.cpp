#include "util/device_connection.h"

#include <algorithm>

namespace qz_sdk_client::util {

Result<DeviceConnection::Session> DeviceConnection::lock() {
    std::unique_lock lock(mutex_);
    if (poisoned_)
        return error::fail(Error(Error::Kind::FailedToAquireLock));
    return Session(*this, std::move(lock));
}

void DeviceConnection::set_deadline(TcpStream::Deadline deadline) {
    std::lock_guard lock(mutex_);
    deadline_ = deadline;
}

bool DeviceConnection::peer_gone_or_unasked() {
    std::lock_guard lock(mutex_);
    return stream_.peer_gone_or_unasked();
}

TcpStream::Deadline DeviceConnection::Session::exchange_deadline() const {
    TcpStream::Deadline own = connection_->stream_.exchange_deadline();
    const TcpStream::Deadline& cap = connection_->deadline_;
    if (!own || (cap && *cap < *own))
        return cap;
    return own;
}

Result<void> DeviceConnection::Session::send_packet(std::string_view operation, std::size_t size) {
    if (!stream().write_all(buffer().first(size))) {
        std::string text = "Failed to send ";
        text.append(operation).append("::{{closure}} request");
        return error::fail(Error(Error::Kind::TcpStreamWriteError, std::move(text)));
    }
    return {};
}

Result<void> DeviceConnection::Session::receive_packet() {
    const auto whole = buffer();
    // One deadline for the header and the payload: a peer that trickles its answer a byte at a
    // time cannot hold the connection (and its lock) longer than one time-out.
    const TcpStream::Deadline deadline = exchange_deadline();
    if (!stream().read_exact(whole.first(kHeaderSize), deadline)) {
        return error::fail(Error(Error::Kind::TcpStreamReadError, "Failed to read packet header"));
    }
    const std::size_t length = whole[2] | static_cast<std::size_t>(whole[3]) << 8;
    if (length > kMaxPayload) {
        // The answer cannot be held. Consume it in buffer-sized pieces, so that the stream stays
        // at a packet boundary, and report it; the header read above is overwritten.
        for (std::size_t left = length; left > 0;) {
            const std::size_t piece = std::min(left, kBufferSize);
            if (!stream().read_exact(whole.first(piece), deadline))
                break;
            left -= piece;
        }
        return error::fail(
            Error(Error::Kind::TcpStreamReadError, "Response payload of " + std::to_string(length) +
                                                       " bytes does not fit the exchange buffer"));
    }
    if (length > 0 && !stream().read_exact(whole.subspan(kHeaderSize, length), deadline)) {
        return error::fail(
            Error(Error::Kind::TcpStreamReadError, "Failed to read remaining payload"));
    }
    return {};
}

}  // namespace qz_sdk_client::util
