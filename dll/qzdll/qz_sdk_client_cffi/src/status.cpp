/*
 * Maps each client Error kind to the status code the C exports return; status_of and the exports'
 * failure paths call to_status with the failed Result's error. Several kinds share one code, so a
 * C caller cannot tell them apart.
 */
#include "status.h"

namespace qz_sdk_client_cffi {

qz_status_t to_status(const qz_sdk_client::error::Error& error) noexcept {
    using Kind = qz_sdk_client::error::Error::Kind;
    switch (error.kind()) {
        case Kind::ApiError:
            return QZ_STATUS_UNSPECIFIED_ERROR;
        case Kind::ApiNotAvailableInProtocolVersion:
            return QZ_STATUS_NOT_AVAILABLE_IN_PROTOCOL_VERSION;
        case Kind::ClientSoftwareTooOldForDevice:
            return QZ_STATUS_CLIENT_TOO_OLD;
        // Connection and discovery failures both report QZ_STATUS_UNABLE_TO_CONNECT.
        case Kind::ConnectionError:
        case Kind::DeviceDiscoveryError:
            return QZ_STATUS_UNABLE_TO_CONNECT;
        case Kind::FailedToAquireLock:
            return QZ_STATUS_THREADING_ERROR;
        case Kind::FileOpenError:
            return QZ_STATUS_FILE_OPEN_ERROR;
        case Kind::FileReadError:
            return QZ_STATUS_FILE_READ_ERROR;
        case Kind::NetworkError:
            return QZ_STATUS_UNKNOWN_NETWORK_ERROR;
        case Kind::NotImplemented:
            return QZ_STATUS_NOT_IMPLEMENTED;
        case Kind::RemoteOperationFailed:
            return QZ_STATUS_OPERATION_FAILED;
        case Kind::RemoteOperationNotPermitted:
            return QZ_STATUS_OPERATION_NOT_PERMITTED;
        case Kind::RemoteOperationNotSupportedByDevice:
            return QZ_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE;
        case Kind::RemoteOperationNotSupportedByInterface:
            return QZ_STATUS_OPERATION_NOT_SUPPORTED_BY_INTERFACE;
        case Kind::TcpStreamWriteError:
            return QZ_STATUS_SOCKET_WRITE_ERROR;
        case Kind::TcpStreamReadError:
            return QZ_STATUS_SOCKET_READ_ERROR;
        case Kind::Utf8Error:
            return QZ_STATUS_INVALID_UTF8;
    }
    // Reached only for a kind value that no case names; it gives the same code as ApiError.
    return QZ_STATUS_UNSPECIFIED_ERROR;
}

}  // namespace qz_sdk_client_cffi
