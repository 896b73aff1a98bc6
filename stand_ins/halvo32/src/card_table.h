#pragma once
// The cards of the device namespace as the CAN library stand-in sees them.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace halvo32 {

struct Card {
    std::string driver;
    int card = 0;
    std::uint32_t card_type = 0;
    std::uint32_t channels = 1;
    std::string description;  // empty: the card has none
    bool has_card_info = false;
    std::int32_t serial = 0;
    std::array<std::uint16_t, 4> firmware{};  // build, 0, minor, major
    bool has_ean = false;
    std::uint32_t ean_lo = 0;
    std::uint32_t ean_hi = 0;
};

// Reads every device of the namespace through its information device file. A device that does
// not answer a request simply lacks the items of that request.
std::vector<Card> ReadCards();

}  // namespace halvo32
