// Which device a command acts on: --index N, --serial S [--ean E], or (for updates) --all.
#pragma once

#include "api.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace qzctl::selection {

struct SelectedDevice {
    uint32_t index = 0;
    qz_device_t device = nullptr;
};

class Selector {
public:
    // Adds --index, --serial and --ean to `command`, and --all when `allow_all`.
    void add_options(CLI::App& command, bool allow_all);

    // Checks the options as given, before any scan: exactly one way of choosing, readable
    // numbers. Throws a usage Failure.
    void validate();

    bool all() const { return all_; }
    // The one device the options name. Throws a Failure with kNoSuchDevice when none or more than
    // one matches.
    SelectedDevice select_one(const api::DeviceList& list) const;
    // The devices to act on: every listed one for --all (none found is a failure), else one.
    // A scan lists a device once per appearance, so --all can meet one device twice: it is
    // taken once, at its first index, and the later listings come back in `duplicates`.
    struct Selection {
        std::vector<SelectedDevice> devices;
        std::vector<std::pair<uint32_t, uint32_t>> duplicates;  // (later index, first index)
    };
    Selection select(const api::DeviceList& list) const;

private:
    std::optional<uint32_t> index_;
    // Given or not: an empty text is a value to check, not an absent option.
    std::optional<std::string> serial_text_;
    std::optional<std::string> ean_text_;
    bool all_ = false;
    bool allow_all_ = false;
    std::optional<uint64_t> serial_;
    std::optional<uint64_t> ean_;
};

}  // namespace qzctl::selection
