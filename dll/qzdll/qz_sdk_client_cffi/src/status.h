// How failures leave the C API: one status code per Error kind, and no exception ever crosses
// the boundary.
#pragma once

#include "error.h"
#include "qz_api.h"

#include <cstdlib>
#include <exception>
#include <new>

namespace qz_sdk_client_cffi {

qz_status_t to_status(const qz_sdk_client::error::Error& error) noexcept;

// Runs the body of an export. An exception that escapes it becomes QZ_STATUS_UNSPECIFIED_ERROR;
// running out of memory ends the process.
template <typename Body>
qz_status_t guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        std::abort();
    } catch (...) {
        return QZ_STATUS_UNSPECIFIED_ERROR;
    }
}

// The status of a client result: 0 on success, the kind's code otherwise.
template <typename T>
qz_status_t status_of(const qz_sdk_client::error::Result<T>& result) noexcept {
    return result ? QZ_STATUS_SUCCESS : to_status(result.error());
}

}  // namespace qz_sdk_client_cffi
