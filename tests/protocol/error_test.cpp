/*
 * Checks the client error type: each kind's fixed position, name and whether it keeps a message,
 * how diagnostic() renders a kind with its escaped text, and how service statuses, protocol errors
 * and protocol results turn into errors. Conversions are compared against whole Error values, so
 * both the kind and any text must match.
 */
#include "error.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qz_sdk_client::error {

// Printing through diagnostic() makes failed comparisons show the readable form of both errors.
void PrintTo(const Error& error, std::ostream* out) {
    *out << error.diagnostic();
}

namespace {

using qz_protocol::typed::ProtocolResult;
using Kind = Error::Kind;

TEST(ErrorKinds, KeepTheirOrderNamesAndTextFlags) {
    const struct {
        int index;
        const char* name;
        bool text;
    } kinds[] = {
        {0, "ApiError", true},
        {1, "ApiNotAvailableInProtocolVersion", false},
        {2, "ClientSoftwareTooOldForDevice", false},
        {3, "ConnectionError", false},
        {4, "DeviceDiscoveryError", true},
        {5, "FailedToAquireLock", false},
        {6, "FileOpenError", true},
        {7, "FileReadError", true},
        {8, "NetworkError", false},
        {9, "NotImplemented", false},
        {10, "RemoteOperationFailed", false},
        {11, "RemoteOperationNotPermitted", false},
        {12, "RemoteOperationNotSupportedByDevice", false},
        {13, "RemoteOperationNotSupportedByInterface", false},
        {14, "TcpStreamWriteError", true},
        {15, "TcpStreamReadError", true},
        {16, "Utf8Error", true},
    };
    // The table must list each kind once, and this assertion fails the build if the kind count
    // changes without a matching row.
    static_assert(std::size(kinds) == Error::kKindCount);
    for (const auto& k : kinds) {
        // Kinds are built from their index, so the enumeration order is part of what is tested.
        const auto kind = static_cast<Kind>(k.index);
        EXPECT_STREQ(kind_name(kind), k.name);
        EXPECT_EQ(carries_text(kind), k.text) << k.name;
    }
}

TEST(ErrorDiagnostic, NameAloneOrNameWithQuotedEscapedText) {
    EXPECT_EQ(Error(Kind::NetworkError).diagnostic(), "NetworkError");
    // Kinds that carry no text drop a message passed to them, so the diagnostic shows the name
    // alone.
    EXPECT_EQ(Error(Kind::NotImplemented, "dropped").diagnostic(), "NotImplemented");
    EXPECT_EQ(Error(Kind::TcpStreamReadError, "Failed to read packet header").diagnostic(),
              "TcpStreamReadError(\"Failed to read packet header\")");
    // Quotes inside the text are backslash-escaped so the quoted form stays unambiguous.
    EXPECT_EQ(Error(Kind::ApiError,
                    "An error ocurred in the protocol \"QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL\"")
                  .diagnostic(),
              "ApiError(\"An error ocurred in the protocol "
              "\\\"QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL\\\"\")");
    EXPECT_EQ(Error(Kind::FileOpenError, "C:\\fw\tx\n\r\x01\x7f \xE2\x82\xAC'").diagnostic(),
              "FileOpenError(\"C:\\\\fw\\tx\\n\\r\\u{1}\\u{7f} \xE2\x82\xAC'\")");
    // Empty text still gets the parentheses and quotes.
    EXPECT_EQ(Error(Kind::Utf8Error, "").diagnostic(), "Utf8Error(\"\")");
    std::ostringstream out;
    // Streaming an error gives the same rendering as diagnostic().
    out << Error(Kind::FailedToAquireLock);
    EXPECT_EQ(out.str(), "FailedToAquireLock");
}

// Service codes 3, 4, 5 and 500 all map to the device kind, 6 to the interface kind, and 2 to an
// API error with fixed text.
TEST(ErrorFromServiceStatus, FollowsTheMappingTable) {
    EXPECT_EQ(from_service_status(ServiceStatus::from_code(3)),
              Error(Kind::RemoteOperationNotSupportedByDevice));
    EXPECT_EQ(from_service_status(ServiceStatus::from_code(4)),
              Error(Kind::RemoteOperationNotSupportedByDevice));
    EXPECT_EQ(from_service_status(ServiceStatus::from_code(500)),
              Error(Kind::RemoteOperationNotSupportedByDevice));
    EXPECT_EQ(from_service_status(ServiceStatus::from_code(5)),
              Error(Kind::RemoteOperationNotSupportedByDevice));
    EXPECT_EQ(from_service_status(ServiceStatus::from_code(6)),
              Error(Kind::RemoteOperationNotSupportedByInterface));
    EXPECT_EQ(from_service_status(ServiceStatus::from_code(2)),
              Error(Kind::ApiError, "Encountered an unspecified error"));
}

TEST(ErrorFromProtocolError, FollowsTheMappingTable) {
    using qz_protocol::QZ_PROTOCOL_STATUS_SERVICE_API_ERROR;
    EXPECT_EQ(from_protocol_error(ProtocolError::not_available_in_protocol_version()),
              Error(Kind::ApiNotAvailableInProtocolVersion));
    EXPECT_EQ(from_protocol_error(ProtocolError::unfamiliar_protocol_version()),
              Error(Kind::ClientSoftwareTooOldForDevice));
    // A rejected firmware chunk is reported as NotImplemented.
    EXPECT_EQ(from_protocol_error(ProtocolError::chunk_rejected()), Error(Kind::NotImplemented));
    // A library status becomes an API error whose text names the status in quotes.
    EXPECT_EQ(
        from_protocol_error(ProtocolError::library_status(QZ_PROTOCOL_STATUS_SERVICE_API_ERROR)),
        Error(Kind::ApiError,
              "An error ocurred in the protocol \"QZ_PROTOCOL_STATUS_SERVICE_API_ERROR\""));
    EXPECT_EQ(from_protocol_error(
                  ProtocolError::service(ServiceStatus::operation_not_supported_by_interface())),
              Error(Kind::RemoteOperationNotSupportedByInterface));
    EXPECT_EQ(from_protocol_error(ProtocolError::service(ServiceStatus::unspecified_error())),
              Error(Kind::ApiError, "Encountered an unspecified error"));
}

TEST(ErrorFromProtocolError, ConversionFailuresAreReportedOnStandardOutput) {
    ::testing::internal::CaptureStdout();
    // conversion_failed has no kind of its own: it prints a line with its reason to standard
    // output and becomes NotImplemented, so the reason does not travel with the error.
    const Error error =
        from_protocol_error(ProtocolError::conversion_failed("Missing valid speed"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Conversion error not implemented, Missing valid speed\n");
    EXPECT_EQ(error, Error(Kind::NotImplemented));
}

TEST(ErrorFromProtocolResult, PassesValuesAndConvertsFailures) {
    ProtocolResult<int> ok = 7;
    EXPECT_EQ(from_protocol_result(std::move(ok)).value(), 7);
    ProtocolResult<std::string> failed = fail(ProtocolError::unfamiliar_protocol_version());
    EXPECT_EQ(from_protocol_result(std::move(failed)).error(),
              Error(Kind::ClientSoftwareTooOldForDevice));
    // A successful void result converts to a result that tests true.
    EXPECT_TRUE(from_protocol_result(ProtocolResult<void>{}));
    EXPECT_EQ(from_protocol_result(
                  ProtocolResult<void>(fail(ProtocolError::not_available_in_protocol_version())))
                  .error(),
              Error(Kind::ApiNotAvailableInProtocolVersion));
}

}  // namespace
}  // namespace qz_sdk_client::error
