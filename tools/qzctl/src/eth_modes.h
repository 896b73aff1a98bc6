// Names of the Ethernet mode and auxiliary mode bits, for reading them and for typing them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qzctl::eth_modes {

// "speed1-half,speed2-full"; "none" for an empty set. Bits without a name print as hex.
std::string modes_text(uint32_t modes);
// "aux0,aux2"; "none" for an empty set.
std::string aux_text(uint32_t aux_modes);
// "speed2-full" for one bit of an interface status.
std::string mode_name(uint32_t mode_bit);

// Reads a comma-separated list of names ("speed1-full,speed2-full"), "none", or a number
// ("0x0a", "10"). Nullopt for an unknown name or a bit outside the set.
std::optional<uint32_t> parse_modes(std::string_view text);
std::optional<uint32_t> parse_aux(std::string_view text);

// The names, for help texts.
std::string mode_names();
std::string aux_names();

}  // namespace qzctl::eth_modes
