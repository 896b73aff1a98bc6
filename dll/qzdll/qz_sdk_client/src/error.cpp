/*
 * Gives every client error kind a name and a flag saying whether it carries text, and turns
 * protocol-layer failures into client errors. A table indexed by the kind's numeric value holds
 * the name and flag for each kind. The constructor, diagnostic() and the free lookups all read
 * that table. diagnostic() writes the name and, for kinds with text, the text as an escaped quoted
 * literal. from_protocol_error hands service failures to from_service_status.
 */
#include "error.h"

#include <array>
#include <cstdio>
#include <ostream>

#include "protocol_base/status.h"

namespace qz_sdk_client::error {
namespace {

struct KindInfo {
    const char* name;
    bool carries_text;
};

// Indexed by the kind's numeric value, so the entries must follow the enum's order: kind 6 reads
// {"FileOpenError", true}.
constexpr std::array<KindInfo, Error::kKindCount> kKinds = {{
    {"ApiError", true},
    {"ApiNotAvailableInProtocolVersion", false},
    {"ClientSoftwareTooOldForDevice", false},
    {"ConnectionError", false},
    {"DeviceDiscoveryError", true},
    {"FailedToAquireLock", false},
    {"FileOpenError", true},
    {"FileReadError", true},
    {"NetworkError", false},
    {"NotImplemented", false},
    {"RemoteOperationFailed", false},
    {"RemoteOperationNotPermitted", false},
    {"RemoteOperationNotSupportedByDevice", false},
    {"RemoteOperationNotSupportedByInterface", false},
    {"TcpStreamWriteError", true},
    {"TcpStreamReadError", true},
    {"Utf8Error", true},
}};

const KindInfo& info(Error::Kind kind) noexcept {
    const auto index = static_cast<std::size_t>(kind);
    // A value past the table falls back to entry 0, so a stray kind is named "ApiError" and
    // carries text.
    return kKinds[index < kKinds.size() ? index : 0];
}

// Appends `text` as a double-quoted literal: quote, backslash and control characters escaped,
// everything else (UTF-8 included) as it stands.
void append_quoted(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default: {
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20 || byte == 0x7F) {
                    char escaped[12];
                    (void)std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
                    out += escaped;
                } else {
                    out += c;
                }
            }
        }
    }
    out += '"';
}

}  // namespace

// For kinds without text, text_ stays empty, so two such errors compare equal under the defaulted
// == whatever text was passed.
Error::Error(Kind kind, std::string text) : kind_(kind) {
    if (carries_text(kind)) {
        text_ = std::move(text);
    }
}

std::string Error::diagnostic() const {
    std::string out = kind_name(kind_);
    // For example, FileReadError with text a"b gives FileReadError("a\"b").
    if (carries_text(kind_)) {
        out += '(';
        append_quoted(out, text_);
        out += ')';
    }
    return out;
}

const char* kind_name(Error::Kind kind) noexcept {
    return info(kind).name;
}

bool carries_text(Error::Kind kind) noexcept {
    return info(kind).carries_text;
}

Error from_service_status(const ServiceStatus& status) {
    switch (status.kind()) {
        case ServiceStatus::Kind::Unmapped:
        case ServiceStatus::Kind::OperationNotSupportedByDevice:
            return Error(Error::Kind::RemoteOperationNotSupportedByDevice);
        case ServiceStatus::Kind::OperationNotSupportedByInterface:
            return Error(Error::Kind::RemoteOperationNotSupportedByInterface);
        case ServiceStatus::Kind::UnspecifiedError:
            return Error(Error::Kind::ApiError, "Encountered an unspecified error");
        // Success leaves the switch and takes the ApiError below, as does any kind value not
        // listed here.
        case ServiceStatus::Kind::Success:
            break;
    }
    return Error(Error::Kind::ApiError, "ServiceStatus Success reported as a failure");
}

Error from_protocol_error(const ProtocolError& error) {
    switch (error.kind()) {
        case ProtocolError::Kind::NotAvailableInProtocolVersion:
            return Error(Error::Kind::ApiNotAvailableInProtocolVersion);
        case ProtocolError::Kind::ConversionFailed:
            // The flush makes the line appear on standard output before the error is returned.
            std::printf("Conversion error not implemented, %s\n", error.text().c_str());
            std::fflush(stdout);
            return Error(Error::Kind::NotImplemented);
        case ProtocolError::Kind::ChunkRejected:
            return Error(Error::Kind::NotImplemented);
        case ProtocolError::Kind::LibraryStatus:
            return Error(Error::Kind::ApiError, std::string("An error ocurred in the protocol \"") +
                                                    qz_protocol::status_name(error.status()) +
                                                    "\"");
        case ProtocolError::Kind::Service:
            return from_service_status(error.service_status());
        case ProtocolError::Kind::UnfamiliarProtocolVersion:
            return Error(Error::Kind::ClientSoftwareTooOldForDevice);
    }
    // Reached only for a kind value that none of the cases above names.
    return Error(Error::Kind::ApiError, "Unknown protocol error");
}

std::ostream& operator<<(std::ostream& out, const Error& error) {
    return out << error.diagnostic();
}

}  // namespace qz_sdk_client::error
