/*
 * Turns a JSON text into the list of simulated device settings. load_config_file reads the file
 * within a size limit and hands the text to parse_config. parse_config accepts a single device
 * object, an object with a "devices" array, or a bare array, and passes each device object to
 * parse_device. parse_device fills a default DeviceConfig key by key through the read_* helpers,
 * so absent keys keep their defaults, and descends into interfaces and faults. Every error is a
 * std::runtime_error whose message starts with a dotted path such as
 * "devices[1].faults.trickle_ms", built up as the parsers descend.
 */
#include "qz_device_sim/device_config.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <stdexcept>

#include "input_file/input_file.h"

namespace qz_device_sim {

using nlohmann::json;

// Packs each decimal digit into its own 4-bit nibble, most significant first, so "12" becomes 0x12
// and the hex spelling of the result reads as the digits. Dashes are skipped anywhere. Any other
// character gives nullopt, and so does a seventeenth digit, which would no longer fit 64 bits.
std::optional<std::uint64_t> ean_from_digits(const std::string& digits) {
    std::uint64_t value = 0;
    int count = 0;
    for (const char c : digits) {
        if (c == '-')
            continue;
        if (c < '0' || c > '9' || ++count > 16)
            return std::nullopt;
        value = value << 4 | static_cast<std::uint64_t>(c - '0');
    }
    // Covers both the empty text and one made only of dashes, such as "--".
    if (count == 0)
        return std::nullopt;
    return value;
}

namespace {

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw std::runtime_error(where + ": " + what);
}

// An unsigned integer given as a JSON number or as a text ("0x0282", "42").
std::uint64_t unsigned_value(const json& value, const std::string& where, std::uint64_t max) {
    std::uint64_t result = 0;
    if (value.is_number_unsigned()) {
        result = value.get<std::uint64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        result = static_cast<std::uint64_t>(value.get<std::int64_t>());
    } else if (value.is_string()) {
        const auto text = value.get<std::string>();
        std::size_t used = 0;
        try {
            // Base 0 lets std::stoull pick the base from the prefix: "0x0282" gives 642 and "42"
            // gives 42. A leading zero means octal, so "010" gives 8. It throws on a text with no
            // digits or on a value beyond 64 bits.
            result = std::stoull(text, &used, 0);
        } catch (const std::exception&) {
            fail(where, "not a number: " + text);
        }
        // Without this, trailing characters that stoull stopped at, as in "42abc", would be
        // silently dropped.
        if (used != text.size())
            fail(where, "not a number: " + text);
    } else {
        fail(where, "expected an unsigned number");
    }
    // The limit comes from the target type, so 70000 for a 16-bit field is refused here rather
    // than truncated by the later cast.
    if (result > max)
        fail(where, "value too large");
    return result;
}

template <typename T>
void read_unsigned(const json& object, const char* key, T& target, const std::string& where) {
    // A missing key leaves the target at whatever default it already holds.
    if (const auto found = object.find(key); found != object.end()) {
        target = static_cast<T>(
            unsigned_value(*found, where + "." + key, std::numeric_limits<T>::max()));
    }
}

template <typename T>
void read_optional_unsigned(const json& object, const char* key, std::optional<T>& target,
                            const std::string& where) {
    // An explicit null is treated like an absent key, leaving the optional untouched.
    if (const auto found = object.find(key); found != object.end() && !found->is_null()) {
        target = static_cast<T>(
            unsigned_value(*found, where + "." + key, std::numeric_limits<T>::max()));
    }
}

void read_text(const json& object, const char* key, std::string& target, const std::string& where) {
    if (const auto found = object.find(key); found != object.end()) {
        if (!found->is_string())
            fail(where + "." + key, "expected a text");
        target = found->get<std::string>();
    }
}

// An EAN: decimal digits as a text ("7331453000017", dashes allowed) or the raw 64-bit value
// as a number or "0x..." text.
void read_ean(const json& object, const char* key, std::uint64_t& target,
              const std::string& where) {
    const auto found = object.find(key);
    if (found == object.end())
        return;
    // Only a text that begins with "0x" is taken as the raw value. Any other text is read as EAN
    // digits, so "7331453000017" becomes the nibble-packed 0x7331453000017, and "0x7331453000017"
    // gives the same value directly. A JSON number goes through unsigned_value unchanged, so 12 is
    // stored as 12, not 0x12.
    if (found->is_string() && found->get<std::string>().rfind("0x", 0) != 0) {
        const auto ean = ean_from_digits(found->get<std::string>());
        if (!ean)
            fail(where + "." + key, "expected up to 16 decimal digits");
        target = *ean;
        return;
    }
    target = unsigned_value(*found, where + "." + key, std::numeric_limits<std::uint64_t>::max());
}

// Keys absent from the object keep the InterfaceConfig defaults; the JSON key "mode" fills
// mode_word.
InterfaceConfig parse_interface(const json& object, const std::string& where) {
    if (!object.is_object())
        fail(where, "expected an object");
    InterfaceConfig interface;
    read_unsigned(object, "type", interface.type, where);
    read_unsigned(object, "mode", interface.mode_word, where);
    read_unsigned(object, "supported_modes", interface.supported_modes, where);
    read_unsigned(object, "link_state", interface.link_state, where);
    read_text(object, "nickname", interface.nickname, where);
    read_unsigned(object, "tc10_state", interface.tc10_state, where);
    return interface;
}

Faults parse_faults(const json& object, const std::string& where) {
    if (!object.is_object())
        fail(where, "expected an object");
    Faults faults;
    if (const auto found = object.find("never_answer"); found != object.end()) {
        if (!found->is_boolean())
            fail(where + ".never_answer", "expected true or false");
        faults.never_answer = found->get<bool>();
    }
    read_optional_unsigned(object, "close_after_requests", faults.close_after_requests, where);
    // The delays are read as 32-bit millisecond counts and then wrapped in durations; absent keys
    // give zero.
    std::uint32_t delay_ms = 0;
    read_unsigned(object, "answer_delay_ms", delay_ms, where);
    faults.answer_delay = std::chrono::milliseconds(delay_ms);
    read_optional_unsigned(object, "delay_command", faults.delay_command, where);
    std::uint32_t trickle_ms = 0;
    read_unsigned(object, "trickle_ms", trickle_ms, where);
    faults.trickle = std::chrono::milliseconds(trickle_ms);
    read_optional_unsigned(object, "error_response_to", faults.error_response_to, where);
    read_optional_unsigned(object, "wrong_response_to", faults.wrong_response_to, where);
    read_optional_unsigned(object, "oversized_payload_to", faults.oversized_payload_to, where);
    read_optional_unsigned(object, "reject_chunk", faults.reject_chunk, where);
    if (const auto found = object.find("service_status"); found != object.end()) {
        if (!found->is_object())
            fail(where + ".service_status", "expected an object of command: status");
        // Keys are command codes written as text, so they go through the same number rules as
        // values: "0x10" and "16" name the same command. A later key for the same code overwrites
        // the earlier one.
        for (const auto& [command, status] : found->items()) {
            const std::string inner = where + ".service_status." + command;
            const auto code =
                static_cast<std::uint16_t>(unsigned_value(json(command), inner, 0xFFFF));
            faults.service_status[code] =
                static_cast<std::uint16_t>(unsigned_value(status, inner, 0xFFFF));
        }
    }
    return faults;
}

DeviceConfig parse_device(const json& object, const std::string& where) {
    if (!object.is_object())
        fail(where, "expected an object");
    DeviceConfig device;
    read_unsigned(object, "port", device.port, where);
    read_unsigned(object, "protocol_version", device.protocol_version, where);
    read_text(object, "name", device.name, where);
    read_text(object, "nickname", device.nickname, where);
    read_ean(object, "ean", device.ean, where);
    read_unsigned(object, "serial_number", device.serial_number, where);
    read_ean(object, "firmware_ean", device.firmware_ean, where);
    read_ean(object, "feature_ean", device.feature_ean, where);
    read_text(object, "firmware_version", device.firmware_version, where);
    read_text(object, "bootloader_version", device.bootloader_version, where);
    read_text(object, "pcb_revision", device.pcb_revision, where);
    read_unsigned(object, "manufacturing_date", device.manufacturing_date, where);
    read_unsigned(object, "chunk_size", device.chunk_size, where);
    read_optional_unsigned(object, "finalize_status", device.finalize_status, where);
    if (const auto found = object.find("comes_back"); found != object.end()) {
        if (!found->is_boolean())
            fail(where + ".comes_back", "expected true or false");
        device.comes_back = found->get<bool>();
    }
    if (const auto found = object.find("interfaces"); found != object.end()) {
        if (!found->is_array())
            fail(where + ".interfaces", "expected an array");
        // A given interfaces array replaces the defaults entirely; an empty array leaves the
        // device with no interfaces.
        device.interfaces.clear();
        for (std::size_t i = 0; i < found->size(); ++i) {
            device.interfaces.push_back(
                parse_interface((*found)[i], where + ".interfaces[" + std::to_string(i) + "]"));
        }
    }
    if (const auto found = object.find("faults"); found != object.end()) {
        // A faults object replaces the default Faults as a whole, and keys absent from it take
        // their defaults again.
        device.faults = parse_faults(*found, where + ".faults");
    }
    return device;
}

}  // namespace

std::vector<DeviceConfig> parse_config(const std::string& json_text) {
    json document;
    try {
        // Parse errors are rethrown as std::runtime_error, so callers need to catch only one type.
        document = json::parse(json_text);
    } catch (const json::parse_error& error) {
        throw std::runtime_error(std::string("invalid JSON: ") + error.what());
    }
    const json* devices = &document;
    if (document.is_object()) {
        const auto found = document.find("devices");
        // A top-level object without "devices" is one device, reported under the path "device".
        if (found == document.end())
            return {parse_device(document, "device")};
        devices = &*found;
    }
    // Anything else at the top level, or a "devices" value that is not an array, is refused. An
    // empty array gives an empty list.
    if (!devices->is_array())
        fail("devices", "expected an array");
    std::vector<DeviceConfig> result;
    for (std::size_t i = 0; i < devices->size(); ++i) {
        result.push_back(parse_device((*devices)[i], "devices[" + std::to_string(i) + "]"));
    }
    return result;
}

std::vector<DeviceConfig> load_config_file(const std::string& path) {
    // A FIFO, a device or a huge file is refused rather than waited for or read without end.
    constexpr std::uint64_t kMaxConfigBytes = 1ull << 20;
    platform::input_file::Contents text = platform::input_file::read_regular(path, kMaxConfigBytes);
    // The message names the file and the reason read_regular gave.
    if (!text.ok())
        throw std::runtime_error(path + " " + text.reason);
    return parse_config(text.bytes);
}

}  // namespace qz_device_sim
