// ServiceStatus: the client's reading of the 16-bit service status that a device sends.
#pragma once

#include <cstdint>
#include <string>

namespace qz_protocol::typed {

class ServiceStatus {
public:
    enum class Kind : std::uint8_t {
        Success,
        Unmapped,  // carries a text naming the status
        OperationNotSupportedByInterface,
        OperationNotSupportedByDevice,
        UnspecifiedError,
    };

    // Reads a service status code: 0 Success, 2 UnspecifiedError, 5 OperationNotSupportedByDevice,
    // 6 OperationNotSupportedByInterface, anything else Unmapped with the text
    // "ServiceStatus mapping for <name> not yet implemented".
    static ServiceStatus from_code(std::uint16_t code);

    static ServiceStatus success() { return ServiceStatus(Kind::Success); }
    static ServiceStatus unmapped(std::string text) {
        return ServiceStatus(Kind::Unmapped, std::move(text));
    }
    static ServiceStatus operation_not_supported_by_interface() {
        return ServiceStatus(Kind::OperationNotSupportedByInterface);
    }
    static ServiceStatus operation_not_supported_by_device() {
        return ServiceStatus(Kind::OperationNotSupportedByDevice);
    }
    static ServiceStatus unspecified_error() { return ServiceStatus(Kind::UnspecifiedError); }

    Kind kind() const noexcept { return kind_; }
    bool is_success() const noexcept { return kind_ == Kind::Success; }
    // The text of Unmapped; empty for the other kinds.
    const std::string& text() const noexcept { return text_; }

    bool operator==(const ServiceStatus&) const = default;

private:
    explicit ServiceStatus(Kind kind, std::string text = {})
        : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

// "Success", "Unmapped(\"...\")", ... for test output and diagnostics.
std::string to_string(const ServiceStatus& status);

}  // namespace qz_protocol::typed
