#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ini_profile/profile.h"
#include "pelko_flash/module_state.h"

namespace pelko_flash {

// Looks an EAN up in a firmware index file, read afresh. Fills the parts of the version-check
// triple that are 0 from section "default", then, for the first entry F0, F1, ... whose EanLo and
// EanHi match, from the entry's own section. Returns the entry's "File" value (also kept in
// index_entry_file), or nothing. A missing file reads as empty.
std::optional<std::string> find_entry(ModuleState& state,
                                      const platform::ini_profile::Profile& profile,
                                      std::uint32_t ean_lo, std::uint32_t ean_hi);
std::optional<std::string> find_entry(ModuleState& state, const std::string& path,
                                      std::uint32_t ean_lo, std::uint32_t ean_hi);

}  // namespace pelko_flash
