/*
 * Turns the device-selection options into checks and lookups. Selector::add_options binds the
 * options to its fields; validate runs once they are parsed and before any scan, and turns the
 * serial and EAN texts into numbers; select or select_one then resolves them against a scanned
 * DeviceList. Every failure is thrown as an api::Failure carrying either the usage or the
 * no-such-device exit status. select_one dereferences serial_ whenever no index was given, so
 * validate must have run first.
 */
#include "selection.h"

#include "exit_status.h"
#include "product_numbers.h"
#include "terminal_text.h"

#include <CLI/CLI.hpp>

#include <map>

namespace qzctl::selection {

namespace {

api::Failure usage(const std::string& message) {
    return api::Failure(exit_status::kUsage, message);
}
api::Failure no_match(const std::string& message) {
    return api::Failure(exit_status::kNoSuchDevice, message);
}

}  // namespace

// Stored so that validate's "choose" message mentions --all only where the flag exists.
void Selector::add_options(CLI::App& command, bool allow_all) {
    allow_all_ = allow_all;
    command
        .add_option("-i,--index", index_, "Device at this position of the list (see 'qzctl list')")
        ->group("Device selection");
    command
        .add_option("-s,--serial", serial_text_,
                    "Device with this serial number (decimal, as listed)")
        ->group("Device selection");
    command
        .add_option("-e,--ean", ean_text_,
                    "With --serial: only a device with this EAN (\"73-31453-00001-7\" or "
                    "\"7331453000017\")")
        ->group("Device selection");
    if (allow_all)
        command.add_flag("-a,--all", all_, "Every device the scan finds")
            ->group("Device selection");
}

void Selector::validate() {
    if (ean_text_ && !serial_text_)
        throw usage("--ean only narrows --serial; give --serial too");
    // --ean is not counted because it only narrows --serial, which the check above has already
    // required.
    const int ways = (index_ ? 1 : 0) + (serial_text_ ? 1 : 0) + (all_ ? 1 : 0);
    if (ways == 0) {
        throw usage(allow_all_ ? "choose devices with --index N, --serial S or --all"
                               : "choose a device with --index N or --serial S");
    }
    if (ways > 1)
        throw usage("--index, --serial and --all exclude each other");
    // Parsed here so that select_one can dereference serial_ without checking it again.
    if (serial_text_) {
        serial_ = product_numbers::parse_serial(*serial_text_);
        if (!serial_) {
            throw usage("--serial: \"" + terminal_text::printable(*serial_text_) +
                        "\" is not a decimal serial number");
        }
    }
    if (ean_text_) {
        ean_ = product_numbers::parse_ean(*ean_text_);
        if (!ean_) {
            throw usage("--ean: \"" + terminal_text::printable(*ean_text_) +
                        "\" is not an EAN (e.g. 73-31453-00001-7 or 7331453000017)");
        }
    }
}

SelectedDevice Selector::select_one(const api::DeviceList& list) const {
    const auto& devices = list.devices();
    if (index_) {
        if (qz_device_t device = qz_device_list_find_by_index(*index_, list.handle()))
            return {*index_, device};
        // Lists the valid range in the message; for example, 3 devices give "indexes 0 to 2".
        std::string found = "no devices were found";
        if (devices.size() == 1)
            found = "1 device was found (index 0)";
        if (devices.size() > 1) {
            found = std::to_string(devices.size()) + " devices were found (indexes 0 to " +
                    std::to_string(devices.size() - 1) + ")";
        }
        throw no_match("no device with index " + std::to_string(*index_) + ": " + found);
    }

    // A null pointer lets the library match on the serial number alone.
    const uint64_t* ean = ean_ ? &*ean_ : nullptr;
    if (qz_device_t device = qz_device_list_find_by_info(ean, *serial_, list.handle())) {
        // The library returns a handle, not a position, so the position is found by comparing
        // handles. A handle that is not in the list falls through to the counting pass below.
        for (uint32_t i = 0; i < devices.size(); ++i) {
            if (devices[i] == device)
                return {i, device};
        }
    }

    // The library answers "none" both for no match and for several; tell them apart.
    std::vector<uint32_t> matches;
    for (uint32_t i = 0; i < devices.size(); ++i) {
        uint64_t serial = 0;
        uint64_t device_ean = 0;
        qz_device_get_serial_number(devices[i], &serial);
        qz_device_get_ean(devices[i], &device_ean);
        if (serial == *serial_ && (ean == nullptr || device_ean == *ean))
            matches.push_back(i);
    }
    // The manual pass separates no match from several. For example, matches at 1 and 4 without
    // --ean give "2 devices have serial number … (indexes 1, 4); add --ean or use --index".
    std::string wanted = "serial number " + product_numbers::format_serial(*serial_);
    if (ean != nullptr)
        wanted += " and EAN " + product_numbers::format_ean(*ean);
    if (matches.empty())
        throw no_match("no device with " + wanted + " was found");
    std::string indexes;
    for (uint32_t i : matches)
        indexes += (indexes.empty() ? "" : ", ") + std::to_string(i);
    throw no_match(std::to_string(matches.size()) + " devices have " + wanted + " (indexes " +
                   indexes + "); " + (ean == nullptr ? "add --ean or use --index" : "use --index"));
}

Selector::Selection Selector::select(const api::DeviceList& list) const {
    // Without --all, the single device is wrapped and there are no duplicates.
    if (!all_)
        return {{select_one(list)}, {}};
    if (list.devices().empty())
        throw no_match("no devices were found");
    Selection selection;
    std::map<std::pair<uint64_t, uint64_t>, uint32_t> first_index;  // (EAN, serial) -> index
    for (uint32_t i = 0; i < list.devices().size(); ++i) {
        qz_device_t device = list.devices()[i];
        uint64_t ean = 0;
        uint64_t serial = 0;
        qz_device_get_ean(device, &ean);
        qz_device_get_serial_number(device, &serial);
        // try_emplace keeps the first index for each (EAN, serial) pair. For example, if devices 0
        // and 2 share both, device 0 is taken and duplicates receives (2, 0).
        const auto [known, fresh] = first_index.try_emplace({ean, serial}, i);
        if (fresh) {
            selection.devices.push_back({i, device});
        } else {
            selection.duplicates.emplace_back(i, known->second);
        }
    }
    return selection;
}

}  // namespace qzctl::selection
