/*
 * Turns the library's status codes into Failure exceptions that carry an exit code and a text. It
 * reads texts through a buffer that grows, and copies device and interface handles from the
 * library's iterators into vectors. Each vector is kept next to the list that owns those handles,
 * so the handles stay valid while the wrapper lives.
 */
#include "api.h"

#include "exit_status.h"

namespace qzctl::api {

namespace {

// Device texts are at most 127 bytes; the growth only matters for texts that break that rule.
constexpr uint32_t kInitialTextBuffer = 128;
constexpr uint32_t kLargestTextBuffer = 1u << 16;

// Buffer sizes go 128, 512, 2048, 8192, 32768, 131072. The 131072 call is the last one tried,
// because the size is already at least kLargestTextBuffer when it also answers too small. Any
// other failing status is returned at once. On success the text is cut at the first NUL the getter
// wrote.
template <typename Handle>
Fetched<std::string> read_text_with(TextGetter<Handle> getter, Handle handle) {
    std::string buffer(kInitialTextBuffer, '\0');
    for (;;) {
        const qz_status_t status =
            getter(handle, buffer.data(), static_cast<uint32_t>(buffer.size()));
        if (status == QZ_STATUS_SUCCESS) {
            buffer.resize(buffer.find('\0'));
            return {std::move(buffer), status};
        }
        if (status != QZ_STATUS_BUFFER_TOO_SMALL || buffer.size() >= kLargestTextBuffer)
            return {std::nullopt, status};
        buffer.assign(buffer.size() * 4, '\0');
    }
}

}  // namespace

// The exit status comes from the status itself, so callers of check and of the of() functions exit
// with the same code for the same status.
Failure status_failure(const std::string& context, qz_status_t status) {
    return Failure(exit_status::from_status(status),
                   context + ": " + exit_status::describe(status));
}

void check(qz_status_t status, const std::string& context) {
    if (status != QZ_STATUS_SUCCESS)
        throw status_failure(context, status);
}

Fetched<std::string> read_text(TextGetter<qz_device_t> getter, qz_device_t device) {
    return read_text_with(getter, device);
}

Fetched<std::string> read_text(TextGetter<qz_interface_t> getter, qz_interface_t interface) {
    return read_text_with(getter, interface);
}

// The client is destroyed on return, while the list moves into the result so that the collected
// device handles outlive the scan.
DeviceList DeviceList::scan(uint32_t timeout_ms) {
    std::unique_ptr<qz_client_s, ClientDeleter> client(qz_client_create());
    qz_device_list_t raw = nullptr;
    check(qz_client_scan_for_devices_with_timeout(client.get(), &raw, timeout_ms),
          "scan for devices");

    DeviceList result;
    result.list_.reset(raw);
    qz_device_iterator_t iterator = qz_device_iterator_create(raw);
    while (qz_device_t device = qz_device_iterator_next(iterator))
        result.devices_.push_back(device);
    qz_device_iterator_destroy(iterator);
    return result;
}

// list_ is a shared_ptr, so copies of an InterfaceList share the one library list.
Fetched<InterfaceList> InterfaceList::try_of(qz_device_t device) {
    qz_interface_list_t raw = nullptr;
    const qz_status_t status = qz_device_get_interfaces(device, &raw);
    if (status != QZ_STATUS_SUCCESS)
        return {std::nullopt, status};

    InterfaceList result;
    result.list_.reset(raw, InterfaceListDeleter{});
    qz_interface_iterator_t iterator = qz_interface_iterator_create(raw);
    while (qz_interface_t interface = qz_interface_iterator_next(iterator))
        result.interfaces_.push_back(interface);
    qz_interface_iterator_destroy(iterator);
    return {std::move(result), status};
}

InterfaceList InterfaceList::of(qz_device_t device, const std::string& context) {
    auto fetched = try_of(device);
    if (!fetched.ok())
        throw status_failure(context, fetched.status);
    return std::move(*fetched.value);
}

// With 3 interfaces and index 5 this throws "no interface 5 (valid: 0 to 2)" with kNoSuchDevice.
qz_interface_t InterfaceList::at(uint32_t index) const {
    if (index < interfaces_.size())
        return interfaces_[index];
    const std::string range = interfaces_.empty()
                                  ? "the device has no interfaces"
                                  : "valid: 0 to " + std::to_string(interfaces_.size() - 1);
    throw Failure(exit_status::kNoSuchDevice,
                  "no interface " + std::to_string(index) + " (" + range + ")");
}

}  // namespace qzctl::api
