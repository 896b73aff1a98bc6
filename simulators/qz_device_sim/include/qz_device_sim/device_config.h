#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qz_device_sim {

// One interface of a simulated device.
struct InterfaceConfig {
    std::uint8_t type = 2;                   // 0 = T1, 2 = T (1 is reserved; sent as is)
    std::uint16_t mode_word = 0x0282;        // current Ethernet mode word
    std::uint16_t supported_modes = 0x0687;  // mode word of the supported configurations
    std::uint8_t link_state = 1;
    std::string nickname;
    std::uint8_t tc10_state = 0;
};

// Misbehaviour, each selectable on its own. Command numbers are request codes.
struct Faults {
    bool never_answer = false;                          // read requests, answer none
    std::optional<std::uint32_t> close_after_requests;  // answer this many requests, then close
    std::chrono::milliseconds answer_delay{0};          // wait before answering...
    std::optional<std::uint16_t> delay_command;         // ...only this request (else every one)
    std::chrono::milliseconds trickle{0};  // send answers one byte at a time, this far apart
    std::optional<std::uint16_t> error_response_to;     // answer 0xBAAD to this request
    std::optional<std::uint16_t> wrong_response_to;     // answer this request with another command
    std::optional<std::uint16_t> oversized_payload_to;  // header announcing 65535 payload bytes
    std::optional<std::uint16_t> reject_chunk;  // firmware chunk index answered with status 3
    std::map<std::uint16_t, std::uint16_t> service_status;  // request -> service status answered
};

struct DeviceConfig {
    std::uint16_t port = 0;  // 0: an ephemeral port
    // Where to listen: "" loopback (127.0.0.1 and ::1), "any" every local address of both
    // families, or one IPv4 or IPv6 address.
    std::string listen_address;
    std::uint16_t protocol_version = 2;
    std::string name = "Simulated QZ Device";
    std::string nickname;
    std::uint64_t ean = 0x7331453000017;  // one decimal digit per nibble
    std::uint64_t serial_number = 1;
    std::uint64_t firmware_ean = 0x7331453000024;
    std::uint64_t feature_ean = 0;
    std::uint64_t brand_ean = 0;
    std::string firmware_version = "1.0.0";
    std::string bootloader_version = "1.0.0";
    std::string pcb_revision = "A";
    std::uint64_t manufacturing_date = 1'700'000'000;  // seconds since 1970-01-01 UTC
    std::vector<InterfaceConfig> interfaces = {InterfaceConfig{}};
    std::uint16_t chunk_size = 4088;
    std::optional<std::uint16_t> finalize_status;  // unset: 0 when the image arrived whole, else 3
    // False: a device that reboots after an update never comes back (a bricked one).
    bool comes_back = true;
    Faults faults;
    bool record_payloads = true;  // keep every request's payload for inspection
};

// The EAN of a product number given as decimal digits ("7331453000017" or "73-31453-00001-7"):
// one digit per nibble. Nullopt for any other character or more than 16 digits.
std::optional<std::uint64_t> ean_from_digits(const std::string& digits);

// Reads a configuration file (format in the project README). Throws std::runtime_error with a
// message naming the problem.
std::vector<DeviceConfig> load_config_file(const std::string& path);
std::vector<DeviceConfig> parse_config(const std::string& json_text);

}  // namespace qz_device_sim
