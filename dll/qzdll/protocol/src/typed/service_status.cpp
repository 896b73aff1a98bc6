/*
 * Turns the 16-bit service status codes a device sends into ServiceStatus kinds, and renders those
 * kinds as text. from_code maps four known codes to their factories and sends every other code to
 * Unmapped. The Unmapped text names the code through service_status_name when it has a name, and
 * by its decimal number otherwise.
 */
#include "typed/service_status.h"

#include "protocol_base/service_status_code.h"

namespace qz_protocol::typed {

ServiceStatus ServiceStatus::from_code(std::uint16_t code) {
    switch (code) {
        case QZ_SERVICE_STATUS_SUCCESS:
            return success();
        case QZ_SERVICE_STATUS_UNSPECIFIED_ERROR:
            return unspecified_error();
        case QZ_SERVICE_STATUS_OPERATION_NOT_SUPPORTED_BY_DEVICE:
            return operation_not_supported_by_device();
        case QZ_SERVICE_STATUS_OPERATION_NOT_SUPPORTED_BY_INTERFACE:
            return operation_not_supported_by_interface();
        default:
            break;
    }
    // Codes above the table have no name; the text then names the number.
    const auto name = service_status_name(code);
    std::string text = "ServiceStatus mapping for ";
    // Example: if code 4321 has no name, the text becomes "ServiceStatus mapping for unknown
    // qz_service_status_t 4321 not yet implemented".
    text += name ? std::string(*name) : "unknown qz_service_status_t " + std::to_string(code);
    text += " not yet implemented";
    return unmapped(std::move(text));
}

std::string to_string(const ServiceStatus& status) {
    switch (status.kind()) {
        case ServiceStatus::Kind::Success:
            return "Success";
        case ServiceStatus::Kind::Unmapped:
            return "Unmapped(\"" + status.text() + "\")";
        case ServiceStatus::Kind::OperationNotSupportedByInterface:
            return "OperationNotSupportedByInterface";
        case ServiceStatus::Kind::OperationNotSupportedByDevice:
            return "OperationNotSupportedByDevice";
        case ServiceStatus::Kind::UnspecifiedError:
            return "UnspecifiedError";
    }
    // Reached only for a Kind outside the enumerators; all five named kinds return above.
    return "ServiceStatus(?)";
}

}  // namespace qz_protocol::typed
