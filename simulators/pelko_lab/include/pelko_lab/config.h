#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko_lab {

struct FirmwareVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
    bool operator==(const FirmwareVersion&) const = default;
};

// A download request (either procedure) answered with `status` (and, for procedure 1, the error
// byte `error`) instead of being taken. `chunk` counts the download requests since the start, from
// 0.
struct ChunkFault {
    std::uint32_t chunk = 0;
    std::uint32_t status = 1;
    std::uint8_t error = 0;
};

struct Faults {
    std::optional<ChunkFault> chunk_status;
    std::optional<std::uint32_t> vanish_at_chunk;  // the device disappears on this download request
    int open_error = 0;                            // every open fails with this errno value
    bool refuse_second_open = false;               // an open while another is open fails with EBUSY
    bool card_info_fails = false;
    bool card_info2_fails = false;
    bool device_ean_fails = false;        // the get_device_ean call fails
    std::uint32_t device_ean_status = 0;  // or succeeds with this status
    bool probe_fails = false;
    bool start_call_fails = false;
    bool commit_call_fails = false;
};

struct DeviceConfig {
    int card = 0;
    std::string driver = "zbusy";
    std::uint32_t serial = 0;
    FirmwareVersion firmware;
    std::uint32_t ean_hi = 0;
    std::uint32_t ean_lo = 0;
    std::uint32_t card_type = 0;
    std::uint32_t channels = 1;
    std::string description;
    std::uint32_t flash_procedure = 1;  // answered to the start request: 0, 1 or any other value
    std::uint32_t block_size = 1024;    // block size N of procedure 1 (0 is answered as it is)
    std::uint32_t start_status = 0;     // status answered to the start request
    std::uint32_t commit_status = 0;    // status answered to a commit that checks out
    Faults faults;
};

// The simulated service manager's entry for one service (see service_manager.h).
struct ServiceConfig {
    std::string name = "varuradovu";
    std::string state = "absent";  // absent | running | stopped | stop_pending | start_pending
    std::string access = "granted";
    std::string on_stop = "stopped";
    std::uint32_t stop_error = 1051;
    std::uint32_t pending_queries = 0;
    std::uint32_t wait_hint = 0;
};

struct LabConfig {
    std::vector<DeviceConfig> devices;
    ServiceConfig service;
};

// Parses the JSON description of a lab; throws std::runtime_error naming what is wrong.
LabConfig parse_config(std::string_view text);
LabConfig load_config(const std::string& path);

// The programming suffix of a driver's device files: "prog" for "zbusyr", "exclusive" otherwise.
std::string_view programming_suffix(std::string_view driver);

}  // namespace pelko_lab
