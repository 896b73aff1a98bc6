// Error: the kinds in which every failed client operation ends, and the conversions into them
// from the protocol layer's failures and from device service statuses.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <utility>

#include "typed/protocol_error.h"
#include "typed/result.h"
#include "typed/service_status.h"

namespace qz_sdk_client::error {

using qz_protocol::typed::fail;
using qz_protocol::typed::ProtocolError;
using qz_protocol::typed::ServiceStatus;

class Error {
public:
    // The order is the kinds' identity (the export layer maps each kind to a status code).
    enum class Kind : std::uint8_t {
        ApiError = 0,  // text
        ApiNotAvailableInProtocolVersion = 1,
        ClientSoftwareTooOldForDevice = 2,
        ConnectionError = 3,
        DeviceDiscoveryError = 4,  // text
        FailedToAquireLock = 5,
        FileOpenError = 6,  // text
        FileReadError = 7,  // text
        NetworkError = 8,
        NotImplemented = 9,
        RemoteOperationFailed = 10,
        RemoteOperationNotPermitted = 11,
        RemoteOperationNotSupportedByDevice = 12,
        RemoteOperationNotSupportedByInterface = 13,
        TcpStreamWriteError = 14,  // text
        TcpStreamReadError = 15,   // text
        Utf8Error = 16,            // text
    };
    static constexpr int kKindCount = 17;

    // A kind without text ignores `text`.
    explicit Error(Kind kind, std::string text = {});

    Kind kind() const noexcept { return kind_; }
    // The message of a kind that carries one; empty otherwise.
    const std::string& text() const noexcept { return text_; }

    // The diagnostic form: the kind's name alone ("NetworkError"), or for kinds with text the name
    // followed by the text as an escaped, double-quoted literal in parentheses
    // ("TcpStreamReadError(\"Failed to read packet header\")").
    std::string diagnostic() const;

    bool operator==(const Error&) const = default;

private:
    Kind kind_;
    std::string text_;
};

// "ApiError", "FailedToAquireLock", ...
const char* kind_name(Error::Kind kind) noexcept;
// Whether errors of this kind carry a message.
bool carries_text(Error::Kind kind) noexcept;

// A service status other than Success: Unmapped and OperationNotSupportedByDevice give
// RemoteOperationNotSupportedByDevice, OperationNotSupportedByInterface gives
// RemoteOperationNotSupportedByInterface, UnspecifiedError gives ApiError "Encountered an
// unspecified error". (Success is no failure; it gives ApiError naming it.)
Error from_service_status(const ServiceStatus& status);

// A protocol failure: NotAvailableInProtocolVersion gives ApiNotAvailableInProtocolVersion,
// UnfamiliarProtocolVersion ClientSoftwareTooOldForDevice, ChunkRejected NotImplemented,
// LibraryStatus ApiError "An error ocurred in the protocol \"<status name>\"", Service the
// service status conversion, and ConversionFailed NotImplemented after writing the line
// "Conversion error not implemented, <text>" to standard output.
Error from_protocol_error(const ProtocolError& error);

std::ostream& operator<<(std::ostream& out, const Error& error);

// What every client operation returns: a value of T (nothing for void) or an Error.
template <typename T>
using Result = qz_protocol::typed::Result<T, Error>;

// Passes a protocol layer result on as a client result, converting its failure.
template <typename T>
Result<T> from_protocol_result(qz_protocol::typed::ProtocolResult<T>&& result) {
    if (!result) {
        return fail(from_protocol_error(result.error()));
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(result).value();
    }
}

}  // namespace qz_sdk_client::error
