#include "card_table.h"

#include <cstring>
#include <span>

#include "pelko_driver/device.h"
#include "pelko_driver/device_namespace.h"
#include "pelko_driver/requests.h"
#include "pelko_driver/socket_wire.h"

namespace halvo32 {
namespace {

namespace requests = platform::pelko_driver::requests;
using platform::pelko_driver::socket_wire::get_u32;
using platform::pelko_driver::socket_wire::put_u32;

// The returned byte count and error code are discarded; only success or failure reaches the
// caller.
bool Ask(platform::pelko_driver::Device& device, std::uint32_t code,
         std::vector<std::uint8_t>& buffer) {
    std::uint32_t returned = 0;
    int error = 0;
    return device.control(code, std::span<std::uint8_t>(buffer), returned, error);
}

void ReadCard(platform::pelko_driver::Device& device, Card& card) {
    std::vector<std::uint8_t> describe(requests::kLabDescribeSize, 0);
    if (Ask(device, requests::kLabDescribe, describe)) {
        card.card_type = get_u32(&describe[requests::kLabDescribeCardType]);
        card.channels = get_u32(&describe[requests::kLabDescribeChannelCount]);
        const char* text =
            reinterpret_cast<const char*>(&describe[requests::kLabDescribeDescription]);
        // strnlen, bounded one below the capacity, keeps the copy inside the field even when the
        // field has no terminator.
        card.description.assign(text, strnlen(text, requests::kLabDescriptionCapacity - 1));
    }
    // A card that reports zero channels, or whose describe request failed, still counts as one
    // channel.
    if (card.channels == 0)
        card.channels = 1;

    std::vector<std::uint8_t> info(requests::kGetCardInfoSize, 0);
    if (Ask(device, requests::kGetCardInfo, info)) {
        card.has_card_info = true;
        // Slots follow the order build, 0, minor, major, so slot 1 stays zero.
        card.firmware[3] =
            static_cast<std::uint16_t>(get_u32(&info[requests::kCardInfoFirmwareMajor]));
        card.firmware[2] =
            static_cast<std::uint16_t>(get_u32(&info[requests::kCardInfoFirmwareMinor]));
        card.firmware[0] =
            static_cast<std::uint16_t>(get_u32(&info[requests::kCardInfoFirmwareBuild]));
        card.serial = static_cast<std::int32_t>(get_u32(&info[requests::kCardInfoSerialNumber]));
    }

    std::vector<std::uint8_t> info2(requests::kGetCardInfo2Size, 0);
    if (Ask(device, requests::kGetCardInfo2, info2)) {
        card.has_ean = true;
        card.ean_lo = get_u32(&info2[0]);
        card.ean_hi = get_u32(&info2[4]);
    }
    // The product's own EAN, where the device can tell it, wins over the card's.
    std::vector<std::uint8_t> ean(requests::kGetDeviceEanSize, 0);
    // Input fields are written into the buffer before the call. The reply is used only when the
    // word at offset 8 reads 0, and it then overrides any EAN from the previous request.
    put_u32(&ean[0], 1);
    put_u32(&ean[4], 129);
    put_u32(&ean[12], 8);
    if (Ask(device, requests::kGetDeviceEan, ean) && get_u32(&ean[8]) == 0) {
        card.has_ean = true;
        card.ean_lo = get_u32(&ean[16]);
        card.ean_hi = get_u32(&ean[20]);
    }
}

}  // namespace

std::vector<Card> ReadCards() {
    std::vector<Card> cards;
    // Cards come out in the order list_devices returns them.
    for (const auto& name : platform::pelko_driver::list_devices("info")) {
        Card card;
        card.driver = name.driver;
        card.card = name.card;
        int error = 0;
        auto device = platform::pelko_driver::open_device(
            platform::pelko_driver::device_path(name.driver, name.card, "info"), error);
        if (device)
            ReadCard(*device, card);
        cards.push_back(std::move(card));
    }
    return cards;
}

}  // namespace halvo32
