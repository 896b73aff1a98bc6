// ProtocolError: why an encoder, decoder or value conversion of the command catalogue failed.
#pragma once

#include <cstdint>
#include <string>

#include "protocol_base/status.h"
#include "typed/result.h"
#include "typed/service_status.h"

namespace qz_protocol::typed {

class ProtocolError {
public:
    enum class Kind : std::uint8_t {
        NotAvailableInProtocolVersion,  // the command is newer than the device's protocol version
        ConversionFailed,               // a device value has no meaning here; carries a text
        ChunkRejected,                  // a firmware chunk answered with a non-zero status
        LibraryStatus,              // any other failure of the protocol library; carries the code
        Service,                    // a status-first response with a non-success status
        UnfamiliarProtocolVersion,  // the device speaks a newer protocol than this library
    };

    // A non-zero library status: QZ_PROTOCOL_STATUS_UNFAMILIAR_PROTOCOL_VERSION gives
    // UnfamiliarProtocolVersion, QZ_PROTOCOL_STATUS_NOT_IMPLEMENTED NotAvailableInProtocolVersion,
    // every other code LibraryStatus.
    static ProtocolError from_library_status(qz_protocol_status_t status);

    static ProtocolError not_available_in_protocol_version() {
        return ProtocolError(Kind::NotAvailableInProtocolVersion);
    }
    static ProtocolError conversion_failed(std::string text);
    static ProtocolError chunk_rejected() { return ProtocolError(Kind::ChunkRejected); }
    static ProtocolError library_status(qz_protocol_status_t status);
    static ProtocolError service(ServiceStatus status);
    static ProtocolError unfamiliar_protocol_version() {
        return ProtocolError(Kind::UnfamiliarProtocolVersion);
    }

    Kind kind() const noexcept { return kind_; }
    // The text of ConversionFailed; empty otherwise.
    const std::string& text() const noexcept { return text_; }
    // The code of LibraryStatus; QZ_PROTOCOL_STATUS_SUCCESS otherwise.
    qz_protocol_status_t status() const noexcept { return status_; }
    // The status of Service; Success otherwise.
    const ServiceStatus& service_status() const noexcept { return service_status_; }

    bool operator==(const ProtocolError&) const = default;

private:
    explicit ProtocolError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::string text_;
    qz_protocol_status_t status_ = QZ_PROTOCOL_STATUS_SUCCESS;
    ServiceStatus service_status_ = ServiceStatus::success();
};

// "LibraryStatus(QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL)", "ConversionFailed(\"...\")", ... for
// test output and diagnostics.
std::string to_string(const ProtocolError& error);

template <typename T>
using ProtocolResult = Result<T, ProtocolError>;

}  // namespace qz_protocol::typed
