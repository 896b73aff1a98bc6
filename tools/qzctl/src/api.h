// Owning wrappers around the library's handles, text getters with buffer growth, and the
// exception that carries a failed status up to the command line.
#pragma once

#include "qz_api.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qzctl::api {

// A failure that ends the command: `exit_code` is the process exit status, `what()` the text
// printed after "qzctl: ".
class Failure : public std::runtime_error {
public:
    Failure(int exit_code, const std::string& message)
        : std::runtime_error(message), exit_code_(exit_code) {}
    int exit_code() const { return exit_code_; }

private:
    int exit_code_;
};

// "<context>: QZ_STATUS_... (n): meaning", with the status's exit code.
Failure status_failure(const std::string& context, qz_status_t status);
// Throws status_failure(context, status) unless status is success.
void check(qz_status_t status, const std::string& context);

// A value read from a device, or the status that kept it from being read.
template <typename T>
struct Fetched {
    std::optional<T> value;
    qz_status_t status = QZ_STATUS_SUCCESS;

    bool ok() const { return value.has_value(); }
};

template <typename Handle>
using TextGetter = qz_status_t (*)(Handle, char*, uint32_t);

// Reads a text through one of the string-result functions. Starts with a buffer that holds any
// device text and grows it while the library answers QZ_STATUS_BUFFER_TOO_SMALL.
Fetched<std::string> read_text(TextGetter<qz_device_t> getter, qz_device_t device);
Fetched<std::string> read_text(TextGetter<qz_interface_t> getter, qz_interface_t interface);

template <typename Handle, typename T>
Fetched<T> read_value(qz_status_t (*getter)(Handle, T*), Handle handle) {
    T value{};
    const qz_status_t status = getter(handle, &value);
    if (status != QZ_STATUS_SUCCESS)
        return {std::nullopt, status};
    return {value, status};
}

struct ClientDeleter {
    void operator()(qz_client_s* client) const { qz_client_destroy(client); }
};
struct DeviceListDeleter {
    void operator()(qz_device_list_s* list) const { qz_device_list_destroy(list); }
};
struct InterfaceListDeleter {
    void operator()(qz_interface_list_s* list) const { qz_interface_list_destroy(list); }
};

// The devices of one scan, in the library's order, with the list that owns them.
class DeviceList {
public:
    // Scans for `timeout_ms` milliseconds; throws a Failure when the scan fails.
    static DeviceList scan(uint32_t timeout_ms);

    qz_device_list_t handle() const { return list_.get(); }
    const std::vector<qz_device_t>& devices() const { return devices_; }

private:
    std::unique_ptr<qz_device_list_s, DeviceListDeleter> list_;
    std::vector<qz_device_t> devices_;
};

// The interfaces of one device, in index order, with the list that owns them.
class InterfaceList {
public:
    // Throws a Failure (with `context`) when the list cannot be read.
    static InterfaceList of(qz_device_t device, const std::string& context);
    static Fetched<InterfaceList> try_of(qz_device_t device);

    const std::vector<qz_interface_t>& interfaces() const { return interfaces_; }
    // The interface with this index; throws a usage Failure naming the valid range otherwise.
    qz_interface_t at(uint32_t index) const;

private:
    std::shared_ptr<qz_interface_list_s> list_;
    std::vector<qz_interface_t> interfaces_;
};

}  // namespace qzctl::api
