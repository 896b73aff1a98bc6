// The interface exports: each runs one operation of the interface record behind the handle.
#include "eth_config.h"
#include "handles.h"
#include "status.h"
#include "text.h"

#include <iostream>

using namespace qz_sdk_client_cffi;

extern "C" {

qz_status_t qz_interface_get_nickname(qz_interface_t interface, char* buffer,
                                      uint32_t buffer_size) {
    // Only the handle is checked up front; the buffer rule is applied by copy_text after the
    // device answers.
    if (interface == nullptr)
        return QZ_STATUS_INVALID_USAGE;
    return guarded([&]() -> qz_status_t {
        auto text = interface->interface.get_nickname();
        if (!text)
            return to_status(text.error());
        return copy_text(*text, buffer, buffer_size);
    });
}

qz_status_t qz_interface_set_nickname(qz_interface_t interface, const char* nickname) {
    if (interface == nullptr || nickname == nullptr)
        return QZ_STATUS_INVALID_USAGE;
    return guarded(
        [&]() -> qz_status_t { return status_of(interface->interface.set_nickname(nickname)); });
}

qz_status_t qz_interface_get_status(qz_interface_t interface, qz_interface_status_t* status) {
    if (interface == nullptr || status == nullptr)
        return QZ_STATUS_INVALID_USAGE;
    return guarded([&]() -> qz_status_t {
        auto answer = interface->interface.get_status();
        if (!answer)
            return to_status(answer.error());
        // The caller's record header is checked only once the device has answered.
        if (status->struct_size == 0)
            return QZ_STATUS_INVALID_USAGE;
        // A wrong size or version gives QZ_STATUS_NOT_IMPLEMENTED rather than INVALID_USAGE and
        // leaves every field as the caller set it; fields are written only once both checks pass.
        if (status->struct_size != sizeof(qz_interface_status_t)) {
            std::cout << "Error" << std::endl;
            return QZ_STATUS_NOT_IMPLEMENTED;
        }
        if (status->struct_version != QZ_INTERFACE_STATUS_VERSION)
            return QZ_STATUS_NOT_IMPLEMENTED;
        status->struct_size = sizeof(qz_interface_status_t);
        // Any answer that is not type T is reported as QZ_INTERFACE_T1.
        status->interface_type = answer->is_type_t ? QZ_INTERFACE_T : QZ_INTERFACE_T1;
        // c_mode_bit gives 0 for a link mode with no C bit, so eth_mode is then empty.
        status->eth_mode = c_mode_bit(answer->link_mode);
        // Only Primary gives QZ_ETH_AUX_MODE_0; PrimaryAlt and both secondary modes give
        // QZ_ETH_AUX_MODE_2, a narrower rule than c_aux_bit in eth_config.cpp.
        status->aux_mode = answer->aux_mode == qz_protocol::typed::EthAuxMode::Primary
                               ? QZ_ETH_AUX_MODE_0
                               : QZ_ETH_AUX_MODE_2;
        // The link state goes out as its numeric enum value.
        status->link_state = static_cast<uint32_t>(answer->link_state);
        return QZ_STATUS_SUCCESS;
    });
}

qz_status_t qz_interface_eth_get_config(qz_interface_t interface, qz_eth_config_t* config) {
    if (interface == nullptr || config == nullptr)
        return QZ_STATUS_INVALID_USAGE;
    return guarded([&]() -> qz_status_t {
        // Both config reads go through to_c_config, so aux modes come back only as
        // QZ_ETH_AUX_MODE_0 or QZ_ETH_AUX_MODE_2.
        auto answer = interface->interface.get_eth_config();
        if (!answer)
            return to_status(answer.error());
        *config = to_c_config(*answer);
        return QZ_STATUS_SUCCESS;
    });
}

qz_status_t qz_interface_eth_get_supported_configs(qz_interface_t interface,
                                                   qz_eth_config_t* config) {
    if (interface == nullptr || config == nullptr)
        return QZ_STATUS_INVALID_USAGE;
    return guarded([&]() -> qz_status_t {
        auto answer = interface->interface.get_supported_eth_configs();
        if (!answer)
            return to_status(answer.error());
        *config = to_c_config(*answer);
        return QZ_STATUS_SUCCESS;
    });
}

qz_status_t qz_interface_eth_set_config(qz_interface_t interface, qz_eth_config_t config) {
    if (interface == nullptr)
        return QZ_STATUS_INVALID_USAGE;
    return guarded([&]() -> qz_status_t {
        // Bits with no table entry are dropped by from_c_config before the request is sent.
        return status_of(interface->interface.set_eth_config(from_c_config(config)));
    });
}

qz_status_t qz_interface_get_tc10_state(qz_interface_t interface, uint32_t* state) {
    if (interface == nullptr || state == nullptr)
        return QZ_STATUS_INVALID_USAGE;
    return guarded([&]() -> qz_status_t {
        // The TC10 state is copied to the caller as received, with no range check.
        auto answer = interface->interface.get_tc10_state();
        if (!answer)
            return to_status(answer.error());
        *state = *answer;
        return QZ_STATUS_SUCCESS;
    });
}

qz_status_t qz_interface_send_tc10_command(qz_interface_t interface, qz_tc10_command_t command) {
    if (interface == nullptr)
        return QZ_STATUS_INVALID_USAGE;
    // Only bit 0 is a command; the higher bits are dropped.
    return guarded([&]() -> qz_status_t {
        // For example a command of 2 sends 0 and a command of 3 sends 1.
        return status_of(
            interface->interface.send_tc10_command(static_cast<uint8_t>(command & 1u)));
    });
}

qz_status_t qz_interface_identify(qz_interface_t interface) {
    if (interface == nullptr)
        return QZ_STATUS_INVALID_USAGE;
    return guarded([&]() -> qz_status_t { return status_of(interface->interface.identify()); });
}

}  // extern "C"
