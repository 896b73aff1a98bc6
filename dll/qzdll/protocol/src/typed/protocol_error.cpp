/*
 * Builds ProtocolError values through named factories and renders them as diagnostic text.
 * from_library_status sorts a library code into one of the two version kinds or a generic
 * LibraryStatus. The other factories start from the private Kind constructor and set only the
 * field their kind carries, leaving the rest at their defaults. to_string nests the ServiceStatus
 * text inside the Service form.
 */
#include "typed/protocol_error.h"

namespace qz_protocol::typed {

ProtocolError ProtocolError::from_library_status(qz_protocol_status_t status) {
    switch (status) {
        case QZ_PROTOCOL_STATUS_UNFAMILIAR_PROTOCOL_VERSION:
            return unfamiliar_protocol_version();
        case QZ_PROTOCOL_STATUS_NOT_IMPLEMENTED:
            return not_available_in_protocol_version();
        default:
            return library_status(status);
    }
}

// Only the text is set; status_ and service_status_ keep their defaults, so the defaulted
// operator== makes two ConversionFailed errors equal exactly when their texts are equal.
ProtocolError ProtocolError::conversion_failed(std::string text) {
    ProtocolError error(Kind::ConversionFailed);
    error.text_ = std::move(text);
    return error;
}

ProtocolError ProtocolError::library_status(qz_protocol_status_t status) {
    ProtocolError error(Kind::LibraryStatus);
    error.status_ = status;
    return error;
}

ProtocolError ProtocolError::service(ServiceStatus status) {
    ProtocolError error(Kind::Service);
    error.service_status_ = std::move(status);
    return error;
}

std::string to_string(const ProtocolError& error) {
    switch (error.kind()) {
        case ProtocolError::Kind::NotAvailableInProtocolVersion:
            return "NotAvailableInProtocolVersion";
        case ProtocolError::Kind::ConversionFailed:
            return "ConversionFailed(\"" + error.text() + "\")";
        case ProtocolError::Kind::ChunkRejected:
            return "ChunkRejected";
        case ProtocolError::Kind::LibraryStatus:
            return std::string("LibraryStatus(") + status_name(error.status()) + ")";
        case ProtocolError::Kind::Service:
            return "Service(" + to_string(error.service_status()) + ")";
        case ProtocolError::Kind::UnfamiliarProtocolVersion:
            return "UnfamiliarProtocolVersion";
    }
    // Reached only for a Kind value outside the enumerators, such as one made by a cast; each of
    // the six named kinds returns inside the switch.
    return "ProtocolError(?)";
}

}  // namespace qz_protocol::typed
