// The objects behind the C handles.
#pragma once

#include "client/client.h"
#include "device/device.h"
#include "interface/interface.h"
#include "qz_api.h"

#include <cstddef>
#include <memory>
#include <vector>

struct qz_client_s {
    qz_sdk_client::client::Client client;
};

struct qz_device_s {
    qz_sdk_client::device::Device device;
};

struct qz_interface_s {
    qz_sdk_client::interface::Interface interface;
};

// A list owns its records; it is never changed after it is made.
struct qz_device_list_s {
    std::vector<std::unique_ptr<qz_device_s>> elements;
};

struct qz_interface_list_s {
    std::vector<std::unique_ptr<qz_interface_s>> elements;
};

// An iterator refers to its list (which may be null) and does not own it.
struct qz_device_iterator_s {
    const qz_device_list_s* list = nullptr;
    std::size_t position = 0;
};

struct qz_interface_iterator_s {
    const qz_interface_list_s* list = nullptr;
    std::size_t position = 0;
};

namespace qz_sdk_client_cffi {

// Builds a device list from connected device records, in the given order. Not exported: the
// scan uses it, and tests use it to reach devices by direct connection.
qz_device_list_t make_device_list(std::vector<qz_sdk_client::device::Device> devices);

// The element at `position` of a list, or null when the list is null or too short; advances
// the iterator when it yields an element.
template <typename Iterator>
auto iterator_next(Iterator* iterator) -> decltype(iterator->list->elements.front().get()) {
    if (iterator == nullptr || iterator->list == nullptr ||
        iterator->position >= iterator->list->elements.size()) {
        return nullptr;
    }
    return iterator->list->elements[iterator->position++].get();
}

}  // namespace qz_sdk_client_cffi
