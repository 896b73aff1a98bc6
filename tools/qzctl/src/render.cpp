/*
 * Turns DeviceReport and InterfaceReport values into aligned tables, indented detail lines and
 * pretty-printed JSON. A report field the library may have failed to fetch is a Fetched value.
 * Text output shows such a field as "n/a", optionally followed by the status name. JSON sets it to
 * null and records its status under the object's "errors" key. In text output, device strings have
 * their control characters escaped by terminal_text::printable. In JSON they are left to the
 * serializer's string escaping.
 */
#include "render.h"

#include "eth_modes.h"
#include "exit_status.h"
#include "product_numbers.h"
#include "table.h"
#include "terminal_text.h"

#include <nlohmann/json.hpp>

namespace qzctl::render {

namespace {

using api::Fetched;
using device_report::DeviceReport;
using device_report::InterfaceReport;
using nlohmann::ordered_json;

constexpr const char* kUnavailable = "n/a";

// Falls back to the raw seconds when iso8601_utc yields no date.
std::string date_text(uint64_t seconds) {
    if (auto iso = device_report::iso8601_utc(seconds))
        return *iso;
    return std::to_string(seconds) + " s after 1970";
}

std::string type_name(uint32_t type) {
    switch (type) {
        case QZ_INTERFACE_T1:
            return "T1";
        case QZ_INTERFACE_T:
            return "T";
        default:
            // Type codes other than the two known ones are shown as their number.
            return std::to_string(type);
    }
}

std::string link_name(uint32_t link_state) {
    switch (link_state) {
        case QZ_ETH_LINK_STATE_DOWN:
            return "down";
        case QZ_ETH_LINK_STATE_UP:
            return "up";
        default:
            // Link states other than down and up are shown as their number.
            return std::to_string(link_state);
    }
}

std::string config_text(const qz_eth_config_t& config) {
    // Produces "modes <names>; aux <names>; option on|off", with option on whenever option_flag is
    // non-zero.
    return "modes " + eth_modes::modes_text(config.modes) + "; aux " +
           eth_modes::aux_text(config.aux_modes) + "; option " +
           (config.option_flag != 0 ? "on" : "off");
}

// Text of a fetched value for a table cell or a detail line.
template <typename T, typename Format>
std::string cell(const Fetched<T>& fetched, Format format, bool with_status = false) {
    // with_status is set by the detail views and gives "n/a (STATUS_NAME)". Table cells get the
    // bare "n/a".
    if (fetched.ok())
        return format(*fetched.value);
    if (!with_status)
        return kUnavailable;
    return std::string(kUnavailable) + " (" + exit_status::name(fetched.status) + ")";
}

std::string text_cell(const Fetched<std::string>& fetched, bool with_status = false) {
    return cell(
        fetched,
        [](const std::string& text) {
            // An empty string shows as "-", so it cannot be mistaken for an empty cell.
            return text.empty() ? std::string("-") : terminal_text::printable(text);
        },
        with_status);
}

std::string ean_cell(const Fetched<uint64_t>& fetched, bool with_status = false) {
    return cell(fetched, product_numbers::format_ean, with_status);
}

// Collects fields for JSON; a failed one becomes null and is named under "errors".
class JsonFields {
public:
    template <typename T, typename Convert>
    void add(const char* key, const Fetched<T>& fetched, Convert convert) {
        // ordered_json keeps insertion order, so keys come out in the order of the add and set
        // calls.
        if (fetched.ok()) {
            object_[key] = convert(*fetched.value);
        } else {
            object_[key] = nullptr;
            errors_[key] = ordered_json{{"status", fetched.status},
                                        {"name", exit_status::name(fetched.status)}};
        }
    }
    void add_text(const char* key, const Fetched<std::string>& fetched) {
        add(key, fetched, [](const std::string& text) { return text; });
    }
    void set(const char* key, ordered_json value) { object_[key] = std::move(value); }

    ordered_json finish() {
        // errors_ stays null until the first failed field. Here it becomes an empty object, so
        // "errors" is present on every object. finish moves object_ out, so it is called once per
        // JsonFields.
        object_["errors"] = errors_.is_null() ? ordered_json::object() : errors_;
        return std::move(object_);
    }

private:
    ordered_json object_ = ordered_json::object();
    ordered_json errors_;
};

ordered_json device_object(const DeviceReport& report) {
    JsonFields fields;
    fields.set("index", report.index);
    fields.add_text("name", report.name);
    fields.add_text("nickname", report.nickname);
    // The EAN and serial number are plain values, not Fetched ones, so they are always set and
    // never listed under errors.
    fields.set("ean", product_numbers::format_ean(report.ean));
    fields.set("serial_number", product_numbers::format_serial(report.serial_number));
    fields.add("firmware_ean", report.firmware_ean, product_numbers::format_ean);
    fields.add("feature_ean", report.feature_ean, product_numbers::format_ean);
    fields.add_text("firmware_version", report.firmware_version);
    fields.add_text("bootloader_version", report.bootloader_version);
    fields.add_text("pcb_revision", report.pcb_revision);
    // Gives null when the seconds cannot be turned into an ISO date; the raw seconds remain under
    // manufacturing_date_seconds. A failed fetch makes both keys null and lists both in errors.
    fields.add("manufacturing_date", report.manufacturing_date,
               [](uint64_t seconds) -> ordered_json {
                   if (auto iso = device_report::iso8601_utc(seconds))
                       return *iso;
                   return nullptr;
               });
    fields.add("manufacturing_date_seconds", report.manufacturing_date,
               [](uint64_t seconds) { return seconds; });
    fields.add("interfaces", report.interface_count, [](std::size_t count) { return count; });
    return fields.finish();
}

ordered_json bits_array(uint32_t bits, std::string (*names)(uint32_t)) {
    ordered_json array = ordered_json::array();
    // Zero gives an empty array without calling names. Otherwise the comma-separated names become
    // elements exactly as they stand between commas, with no trimming.
    if (bits == 0)
        return array;
    const std::string text = names(bits);
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        array.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            return array;
        start = comma + 1;
    }
}

ordered_json config_object(const qz_eth_config_t& config) {
    // Each bit set appears twice: as name arrays and as the raw numbers.
    return ordered_json{{"modes", bits_array(config.modes, eth_modes::modes_text)},
                        {"modes_bits", config.modes},
                        {"aux_modes", bits_array(config.aux_modes, eth_modes::aux_text)},
                        {"aux_modes_bits", config.aux_modes},
                        {"option", config.option_flag != 0}};
}

ordered_json interface_object(const InterfaceReport& report) {
    JsonFields fields;
    fields.set("index", report.index);
    fields.add_text("nickname", report.nickname);
    // One failed status fetch nulls the whole status object rather than its individual fields.
    fields.add("status", report.status, [](const qz_interface_status_t& status) {
        return ordered_json{{"type", type_name(status.interface_type)},
                            {"eth_mode", eth_modes::mode_name(status.eth_mode)},
                            {"eth_mode_bits", status.eth_mode},
                            {"aux_mode", eth_modes::aux_text(status.aux_mode)},
                            {"aux_mode_bits", status.aux_mode},
                            {"link", link_name(status.link_state)}};
    });
    fields.add("config", report.config, config_object);
    fields.add("supported", report.supported, config_object);
    fields.add("tc10_state", report.tc10_state, [](uint32_t state) { return state; });
    return fields.finish();
}

std::string dump(const ordered_json& value) {
    // Indents by 2 and keeps non-ASCII as UTF-8. The replace handler substitutes invalid UTF-8 in
    // device texts instead of letting dump throw.
    return value.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

void detail_line(std::ostream& out, const std::string& key, const std::string& value) {
    std::string padded = "  " + key;
    // resize pads the indented key to 22 columns. It would also cut any key of 21 or more
    // characters.
    padded.resize(22, ' ');
    out << padded << value << '\n';
}

}  // namespace

void device_table(std::ostream& out, const std::vector<DeviceReport>& reports) {
    // The header order must match the order of cells in each add_row. The feature EAN appears only
    // in the details and in JSON.
    table::Table rows({"INDEX", "NAME", "NICKNAME", "EAN", "SERIAL", "FIRMWARE EAN", "FIRMWARE",
                       "BOOTLOADER", "PCB", "MANUFACTURED", "INTERFACES"});
    for (const auto& report : reports) {
        rows.add_row({std::to_string(report.index), text_cell(report.name),
                      text_cell(report.nickname), product_numbers::format_ean(report.ean),
                      product_numbers::format_serial(report.serial_number),
                      ean_cell(report.firmware_ean), text_cell(report.firmware_version),
                      text_cell(report.bootloader_version), text_cell(report.pcb_revision),
                      cell(report.manufacturing_date, date_text),
                      cell(report.interface_count,
                           [](std::size_t count) { return std::to_string(count); })});
    }
    rows.print(out);
}

void device_details(std::ostream& out, const DeviceReport& report) {
    out << "Device " << report.index << '\n';
    detail_line(out, "name", text_cell(report.name, true));
    detail_line(out, "nickname", text_cell(report.nickname, true));
    detail_line(out, "EAN", product_numbers::format_ean(report.ean));
    detail_line(out, "serial number", product_numbers::format_serial(report.serial_number));
    detail_line(out, "firmware EAN", ean_cell(report.firmware_ean, true));
    detail_line(out, "feature EAN", ean_cell(report.feature_ean, true));
    detail_line(out, "firmware version", text_cell(report.firmware_version, true));
    detail_line(out, "bootloader version", text_cell(report.bootloader_version, true));
    detail_line(out, "PCB revision", text_cell(report.pcb_revision, true));
    detail_line(out, "manufactured", cell(report.manufacturing_date, date_text, true));
    detail_line(
        out, "interfaces",
        cell(
            report.interface_count, [](std::size_t count) { return std::to_string(count); }, true));
}

void interface_details(std::ostream& out, const std::vector<InterfaceReport>& reports) {
    // An empty list prints a sentence rather than nothing.
    if (reports.empty()) {
        out << "The device has no interfaces.\n";
        return;
    }
    bool first = true;
    for (const auto& report : reports) {
        // A blank line goes between interfaces, not after the last one.
        if (!first)
            out << '\n';
        first = false;
        out << "Interface " << report.index << '\n';
        detail_line(out, "nickname", text_cell(report.nickname, true));
        // Type, link and mode all read the same Fetched status. If that fetch failed, all three
        // lines show n/a with its status.
        detail_line(
            out, "type",
            cell(
                report.status, [](const auto& s) { return type_name(s.interface_type); }, true));
        detail_line(
            out, "link",
            cell(
                report.status, [](const auto& s) { return link_name(s.link_state); }, true));
        detail_line(out, "mode",
                    cell(
                        report.status,
                        [](const auto& s) {
                            return eth_modes::mode_name(s.eth_mode) + ", " +
                                   eth_modes::aux_text(s.aux_mode);
                        },
                        true));
        detail_line(out, "configuration", cell(report.config, config_text, true));
        detail_line(out, "supported", cell(report.supported, config_text, true));
        detail_line(
            out, "TC10 state",
            cell(
                report.tc10_state, [](uint32_t state) { return std::to_string(state); }, true));
    }
}

std::string devices_json(const std::vector<DeviceReport>& reports) {
    // Empty input still gives a JSON array, "[]".
    ordered_json array = ordered_json::array();
    for (const auto& report : reports)
        array.push_back(device_object(report));
    return dump(array);
}

std::string device_json(const DeviceReport& report) {
    return dump(device_object(report));
}

std::string interfaces_json(const std::vector<InterfaceReport>& reports) {
    ordered_json array = ordered_json::array();
    // Each element is a full interface object with its own "errors" key.
    for (const auto& report : reports)
        array.push_back(interface_object(report));
    return dump(array);
}

}  // namespace qzctl::render
