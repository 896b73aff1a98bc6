/*
 * Maps library status codes to a name, a one-line meaning and a process exit code through the
 * constant table kRows. find searches the table linearly, and each public lookup has a fixed
 * answer for a status the table lacks: a numeric name, a generic meaning, or exit code 100.
 * table_text lists the same rows for the help after qzctl's own codes 0 to 5, so a row added to
 * kRows appears in the help without further change.
 */
#include "exit_status.h"

#include <array>

namespace qzctl::exit_status {

namespace {

// exit_code is what the process returns for this status; no two rows share one, and only success
// uses 0.
struct StatusRow {
    qz_status_t status;
    std::string_view name;
    std::string_view meaning;
    int exit_code;
};

// The row order here is also the order of the lines in the help table.
constexpr std::array kRows{
    StatusRow{QZ_STATUS_SUCCESS, "QZ_STATUS_SUCCESS", "success", 0},
    StatusRow{QZ_STATUS_OPERATION_NOT_PERMITTED, "QZ_STATUS_OPERATION_NOT_PERMITTED",
              "the device refused the operation", 10},
    StatusRow{QZ_STATUS_OPERATION_FAILED, "QZ_STATUS_OPERATION_FAILED",
              "the device tried the operation and failed", 11},
    StatusRow{QZ_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE,
              "QZ_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE",
              "the device does not support the operation", 12},
    StatusRow{QZ_STATUS_OPERATION_NOT_SUPPORTED_BY_INTERFACE,
              "QZ_STATUS_OPERATION_NOT_SUPPORTED_BY_INTERFACE",
              "the interface does not support the operation", 13},
    StatusRow{QZ_STATUS_NOT_AVAILABLE_IN_PROTOCOL_VERSION,
              "QZ_STATUS_NOT_AVAILABLE_IN_PROTOCOL_VERSION",
              "the command does not exist in the protocol version of this device", 14},
    StatusRow{QZ_STATUS_UNKNOWN_NETWORK_ERROR, "QZ_STATUS_UNKNOWN_NETWORK_ERROR",
              "unknown network error", 102},
    StatusRow{QZ_STATUS_UNABLE_TO_CONNECT, "QZ_STATUS_UNABLE_TO_CONNECT",
              "unable to connect, or device discovery cannot start", 103},
    StatusRow{QZ_STATUS_SOCKET_WRITE_ERROR, "QZ_STATUS_SOCKET_WRITE_ERROR",
              "writing to the device's TCP stream failed", 105},
    StatusRow{QZ_STATUS_SOCKET_READ_ERROR, "QZ_STATUS_SOCKET_READ_ERROR",
              "reading from the device's TCP stream failed", 106},
    StatusRow{QZ_STATUS_FILE_OPEN_ERROR, "QZ_STATUS_FILE_OPEN_ERROR",
              "a firmware file cannot be opened", 50},
    StatusRow{QZ_STATUS_FILE_READ_ERROR, "QZ_STATUS_FILE_READ_ERROR",
              "a firmware file cannot be read", 51},
    StatusRow{QZ_STATUS_THREADING_ERROR, "QZ_STATUS_THREADING_ERROR",
              "the device's connection lock is poisoned", 60},
    StatusRow{QZ_STATUS_NOT_IMPLEMENTED, "QZ_STATUS_NOT_IMPLEMENTED",
              "not implemented, or a value the library cannot convert", 70},
    StatusRow{QZ_STATUS_BUFFER_TOO_SMALL, "QZ_STATUS_BUFFER_TOO_SMALL",
              "the text buffer is too small", 71},
    StatusRow{QZ_STATUS_CLIENT_TOO_OLD, "QZ_STATUS_CLIENT_TOO_OLD",
              "the device speaks a newer protocol than this library", 75},
    StatusRow{QZ_STATUS_INVALID_USAGE, "QZ_STATUS_INVALID_USAGE",
              "a record header was not filled in", 77},
    StatusRow{QZ_STATUS_INVALID_UTF8, "QZ_STATUS_INVALID_UTF8",
              "text that is not valid UTF-8 or contains a NUL byte", 78},
    StatusRow{QZ_STATUS_UNSPECIFIED_ERROR, "QZ_STATUS_UNSPECIFIED_ERROR", "unspecified error", 99},
};

// No row uses 100, so an unknown status stays distinguishable from every known one.
constexpr int kUnknownStatusExit = 100;

const StatusRow* find(qz_status_t status) {
    for (const auto& row : kRows) {
        if (row.status == status)
            return &row;
    }
    return nullptr;
}

}  // namespace

std::string name(qz_status_t status) {
    if (const auto* row = find(status))
        return std::string(row->name);
    // A status missing from kRows, say 42, gets the name "QZ_STATUS_42".
    return "QZ_STATUS_" + std::to_string(status);
}

std::string_view meaning(qz_status_t status) {
    if (const auto* row = find(status))
        return row->meaning;
    return "a status this program does not know";
}

std::string describe(qz_status_t status) {
    return name(status) + " (" + std::to_string(status) + "): " + std::string(meaning(status));
}

int from_status(qz_status_t status) {
    if (const auto* row = find(status))
        return row->exit_code;
    return kUnknownStatusExit;
}

std::string table_text() {
    std::string text;
    // Codes 0 to 5 are written out by hand to match qzctl's own constants; they have no rows in
    // kRows.
    text += "  0    success\n";
    text +=
        "  1    other failure (output cannot be written, standard input cannot be read, an "
        "empty image)\n";
    text += "  2    the command line cannot be understood\n";
    text += "  3    no device or interface, or more than one device, matches the selection\n";
    text += "  4    update: a device did not come back after its update within --restart-timeout\n";
    text += "  5    update: a device came back with another firmware version than expected\n";
    for (const auto& row : kRows) {
        // Success is skipped because the hand-written "0 success" line already covers it.
        if (row.status == QZ_STATUS_SUCCESS)
            continue;
        std::string code = std::to_string(row.exit_code);
        // Pads the code to five characters so the names line up: "12" becomes "12   ", and after
        // the two leading blanks each name starts in column 8, like "success" on the line for 0.
        code.resize(5, ' ');
        text += "  " + code + std::string(row.name) + " (" + std::to_string(row.status) + ")\n";
    }
    // This closing line gives the value of kUnknownStatusExit as a literal, so the two must be
    // changed together.
    text += "  100  a status this program does not know\n";
    return text;
}

}  // namespace qzctl::exit_status
