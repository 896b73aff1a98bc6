/*
 * Turns the JSON lab description into a LabConfig and refuses malformed values with
 * std::runtime_error. load_config reads a size-bounded regular file and passes its text to
 * parse_config. parse_config walks the optional "devices" array through parse_device and reads the
 * optional "service" object. parse_device fills each field through number, flag, parse_firmware,
 * parse_ean and parse_faults, and any absent key keeps the field's default. Errors raised by the
 * JSON library or by std::stoull are rethrown from parse_config as std::runtime_error, with "lab
 * description" at the front of the message.
 */
#include "pelko_lab/config.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "input_file/input_file.h"

namespace pelko_lab {
namespace {

using nlohmann::json;

// A whole number from 0 to `max`, written as a JSON number or as a text in decimal or with "0x";
// anything else, or a value beyond `max`, is refused rather than cut to what fits.
std::uint32_t number(const json& object, const char* key, std::uint32_t fallback,
                     std::uint32_t max = UINT32_MAX) {
    // An absent key gives the caller's fallback. A key that is present but null is not a string or
    // integer, so it is refused below.
    if (!object.contains(key))
        return fallback;
    const json& value = object.at(key);
    const auto out_of_range = [&] {
        return std::runtime_error(std::string("\"") + key + "\" must be 0 to " +
                                  std::to_string(max));
    };
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        // Requiring a leading digit refuses signs and leading spaces that std::stoull would
        // otherwise accept, so "-1" cannot wrap around to a huge value.
        if (text.empty() || text.front() < '0' || text.front() > '9')
            throw std::runtime_error(std::string("\"") + key + "\" is not a number: " + text);
        std::size_t used = 0;
        // Base 0 lets std::stoull take the "0x" prefix, so "0x1F" gives 31. A value beyond
        // unsigned long long throws std::out_of_range, which parse_config reports.
        const unsigned long long parsed = std::stoull(text, &used, 0);
        // Trailing characters, as in "12kb", leave used short of the text's length and are refused
        // instead of being read as 12.
        if (used != text.size())
            throw std::runtime_error(std::string("\"") + key + "\" is not a number: " + text);
        if (parsed > max)
            throw out_of_range();
        return static_cast<std::uint32_t>(parsed);
    }
    // Non-negative JSON integers are parsed as unsigned and land here, so 4294967295 passes when
    // max allows it.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > max)
            throw out_of_range();
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    }
    // Floats such as 1.5, booleans and null end here.
    if (!value.is_number_integer())
        throw std::runtime_error(std::string("\"") + key + "\" must be a number");
    // Negative JSON integers arrive here, and they are refused along with any value above max.
    const std::int64_t signed_value = value.get<std::int64_t>();
    if (signed_value < 0 || static_cast<std::uint64_t>(signed_value) > max)
        throw out_of_range();
    return static_cast<std::uint32_t>(signed_value);
}

// An absent key means false. A present value that is not a boolean makes get<bool> throw a JSON
// type error, which parse_config rewrites.
bool flag(const json& object, const char* key) {
    return object.contains(key) && object.at(key).get<bool>();
}

FirmwareVersion parse_firmware(const json& value) {
    FirmwareVersion version;
    // In object form each part is read separately and a missing part is 0, so {"major": 2} gives
    // 2.0.0.
    if (value.is_object()) {
        version.major = number(value, "major", 0);
        version.minor = number(value, "minor", 0);
        version.build = number(value, "build", 0);
        return version;
    }
    std::string text = value.get<std::string>();
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
    char tail = 0;
    // The trailing %c converts only if something follows the build number. So "1.2.3" yields 3 and
    // passes, while "1.2.3b" yields 4 and "1.2" yields 2, and both are refused.
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &build, &tail) != 3) {
        throw std::runtime_error(R"("firmware" must read "major.minor.build": )" + text);
    }
    return {major, minor, build};
}

void parse_ean(const json& device, DeviceConfig& config) {
    if (device.contains("ean")) {
        std::string text = device.at("ean").get<std::string>();
        // Checking length and digits first keeps std::stoull from stopping early or overflowing.
        // For example, "0123456789abcdef" splits into ean_hi 0x01234567 and ean_lo 0x89abcdef.
        if (text.empty() || text.size() > 16 ||
            text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            throw std::runtime_error("\"ean\" must be up to 16 hexadecimal digits: " + text);
        }
        std::uint64_t ean = std::stoull(text, nullptr, 16);
        config.ean_hi = static_cast<std::uint32_t>(ean >> 32);
        config.ean_lo = static_cast<std::uint32_t>(ean);
    }
    // Explicit "ean_hi" and "ean_lo" keys are applied after "ean", so they override its halves.
    config.ean_hi = number(device, "ean_hi", config.ean_hi);
    config.ean_lo = number(device, "ean_lo", config.ean_lo);
}

Faults parse_faults(const json& faults) {
    Faults result;
    if (faults.contains("chunk_status")) {
        const json& fault = faults.at("chunk_status");
        // The error byte is limited to 0xff because it is stored in one byte. A chunk_status
        // object with no keys faults chunk 0 with status 1.
        result.chunk_status =
            ChunkFault{number(fault, "chunk", 0), number(fault, "status", 1),
                       static_cast<std::uint8_t>(number(fault, "error", 0, 0xff))};
    }
    if (faults.contains("vanish_at_chunk"))
        result.vanish_at_chunk = number(faults, "vanish_at_chunk", 0);
    // The value is capped at INT32_MAX so that the cast to int keeps it unchanged.
    result.open_error = static_cast<int>(number(faults, "open_error", 0, INT32_MAX));
    result.refuse_second_open = flag(faults, "refuse_second_open");
    result.card_info_fails = flag(faults, "card_info_fails");
    result.card_info2_fails = flag(faults, "card_info2_fails");
    result.device_ean_fails = flag(faults, "device_ean_fails");
    result.device_ean_status = number(faults, "device_ean_status", 0);
    result.probe_fails = flag(faults, "probe_fails");
    result.start_call_fails = flag(faults, "start_call_fails");
    result.commit_call_fails = flag(faults, "commit_call_fails");
    return result;
}

DeviceConfig parse_device(const json& device) {
    DeviceConfig config;
    config.card = static_cast<int>(number(device, "card", 0, 127));
    config.driver = device.value("driver", config.driver);
    // Only the letters a to z pass, and the empty check refuses an empty "driver".
    if (config.driver.empty() ||
        config.driver.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) {
        throw std::runtime_error("\"driver\" must be lower-case letters: " + config.driver);
    }
    config.serial = number(device, "serial", 0);
    if (device.contains("firmware"))
        config.firmware = parse_firmware(device.at("firmware"));
    parse_ean(device, config);
    config.card_type = number(device, "card_type", 0);
    config.channels = number(device, "channels", 1);
    config.description = device.value("description", std::string{});
    // A description longer than 64 bytes is cut to 64 rather than refused.
    if (config.description.size() > 64)
        config.description.resize(64);
    // flash_procedure must fit in one byte and block_size in two, because DeviceModel::start
    // writes them into byte 21 and bytes 22 to 23 of the start reply.
    config.flash_procedure = number(device, "flash_procedure", 1, 0xff);
    config.block_size = number(device, "block_size", 1024, 0xffff);
    config.start_status = number(device, "start_status", 0);
    config.commit_status = number(device, "commit_status", 0);
    if (device.contains("faults"))
        config.faults = parse_faults(device.at("faults"));
    return config;
}

}  // namespace

std::string_view programming_suffix(std::string_view driver) {
    return driver == "zbusyr" ? "prog" : "exclusive";
}

LabConfig parse_config(std::string_view text) {
    try {
        json root = json::parse(text);
        LabConfig config;
        if (root.contains("devices")) {
            for (const json& device : root.at("devices")) {
                config.devices.push_back(parse_device(device));
                // Each new device is compared with every earlier one, so a repeated pair of driver
                // and card fails at its second occurrence.
                for (std::size_t i = 0; i + 1 < config.devices.size(); ++i) {
                    if (config.devices[i].driver == config.devices.back().driver &&
                        config.devices[i].card == config.devices.back().card) {
                        throw std::runtime_error("two devices are card " +
                                                 std::to_string(config.devices[i].card) +
                                                 " of driver " + config.devices[i].driver);
                    }
                }
            }
        }
        if (root.contains("service")) {
            const json& service = root.at("service");
            ServiceConfig& s = config.service;
            s.name = service.value("name", s.name);
            // The state default depends on the input. With no "service" object the state stays
            // "absent", but an object without "state" means "running".
            s.state = service.value("state", std::string("running"));
            s.access = service.value("access", s.access);
            s.on_stop = service.value("on_stop", s.on_stop);
            s.stop_error = number(service, "stop_error", s.stop_error);
            s.pending_queries = number(service, "pending_queries", s.pending_queries);
            s.wait_hint = number(service, "wait_hint", s.wait_hint);
        }
        return config;
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error(std::string("lab description: ") + error.what());
    } catch (const std::invalid_argument& error) {
        throw std::runtime_error(std::string("lab description: bad number: ") + error.what());
    } catch (const std::out_of_range& error) {
        throw std::runtime_error(std::string("lab description: number out of range: ") +
                                 error.what());
    }
}

LabConfig load_config(const std::string& path) {
    // A FIFO, a device or a huge file is refused rather than waited for or read without end.
    constexpr std::uint64_t kMaxDescriptionBytes = 1ull << 20;
    platform::input_file::Contents text =
        platform::input_file::read_regular(path, kMaxDescriptionBytes);
    // The message joins the path with the reason read_regular gave.
    if (!text.ok())
        throw std::runtime_error("lab description " + path + " " + text.reason);
    return parse_config(text.bytes);
}

}  // namespace pelko_lab
