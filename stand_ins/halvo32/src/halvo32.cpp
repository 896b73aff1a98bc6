// The exported calls of the CAN library stand-in.

#define HALVO32_BUILDING
#include "halvo32.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include "card_table.h"
#include "pelko_driver/device.h"
#include "pelko_driver/device_namespace.h"
#include "pelko_driver/requests.h"
#include "pelko_driver/socket_wire.h"

namespace {

// Maps one flat channel number to a card index and a channel on that card.
struct Channel {
    std::size_t card;       // index into State::cards
    std::uint32_t on_card;  // channel number on its card
};

// Process-wide library state; every exported call locks its mutex first.
struct State {
    std::mutex mutex;
    bool initialized = false;
    std::vector<halvo32::Card> cards;
    std::vector<Channel> channels;
    std::map<canHandle, std::unique_ptr<platform::pelko_driver::Device>> open;
    // Handles count up from 0, and canUnloadLibrary does not reset this counter, so a handle
    // number is not reused within the process.
    canHandle next_handle = 0;
};

State& state() {
    // A function-local static is built on first use, so the library needs no load-time setup.
    static State s;
    return s;
}

canStatus Put(void* buffer, std::size_t size, const void* data, std::size_t length) {
    if (buffer == nullptr || size < length)
        return canERR_PARAM;
    std::memcpy(buffer, data, length);
    return canOK;
}

canStatus PutU32(void* buffer, std::size_t size, std::uint32_t value) {
    return Put(buffer, size, &value, sizeof value);
}

// Cuts the text to size-1 bytes and terminates it: "abcdef" in a 4-byte buffer becomes "abc". A
// zero-size or null buffer gives canERR_PARAM.
canStatus PutText(void* buffer, std::size_t size, const std::string& text) {
    if (buffer == nullptr || size == 0)
        return canERR_PARAM;
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    static_cast<char*>(buffer)[length] = '\0';
    return canOK;
}

}  // namespace

extern "C" {

canStatus canInitializeLibrary(void) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Re-reading replaces the whole table, so channel numbers can shift between calls, while
    // handles already in `open` remain.
    s.cards = halvo32::ReadCards();
    s.channels.clear();
    for (std::size_t i = 0; i < s.cards.size(); ++i) {
        // A card with n channels adds n consecutive entries. Cards with 2 and 1 channels give
        // channels 0 and 1 for card 0, and channel 2 for card 1.
        for (std::uint32_t c = 0; c < s.cards[i].channels; ++c)
            s.channels.push_back(Channel{i, c});
    }
    s.initialized = true;
    return canOK;
}

canStatus canUnloadLibrary(void) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Clearing the map destroys every open Device, so all handles become invalid.
    s.open.clear();
    s.cards.clear();
    s.channels.clear();
    s.initialized = false;
    return canOK;
}

canStatus canGetNumberOfChannels(int* channel_count) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (channel_count == nullptr)
        return canERR_PARAM;
    // Checked after the null check, so a null pointer reports canERR_PARAM even before
    // initialisation.
    if (!s.initialized)
        return canERR_NOTINITIALIZED;
    *channel_count = static_cast<int>(s.channels.size());
    return canOK;
}

canStatus canGetChannelData(int channel, int item, void* buffer, size_t size) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.initialized)
        return canERR_NOTINITIALIZED;
    if (channel < 0 || static_cast<std::size_t>(channel) >= s.channels.size())
        return canERR_PARAM;
    const Channel& ch = s.channels[static_cast<std::size_t>(channel)];
    const halvo32::Card& card = s.cards[ch.card];
    switch (item) {
        case canCHANNELDATA_CARD_TYPE:
            return PutU32(buffer, size, card.card_type);
        case canCHANNELDATA_CARD_NUMBER:
            return PutU32(buffer, size, static_cast<std::uint32_t>(card.card));
        case canCHANNELDATA_CHAN_NO_ON_CARD:
            return PutU32(buffer, size, ch.on_card);
        case canCHANNELDATA_CARD_SERIAL_NO:
            // Serial and firmware come from the card-info request and give canERR_DRIVER when the
            // device did not answer it.
            if (!card.has_card_info)
                return canERR_DRIVER;
            return PutU32(buffer, size, static_cast<std::uint32_t>(card.serial));
        case canCHANNELDATA_CARD_FIRMWARE_REV:
            if (!card.has_card_info)
                return canERR_DRIVER;
            return Put(buffer, size, card.firmware.data(), sizeof card.firmware);
        case canCHANNELDATA_CARD_UPC_NO: {
            if (!card.has_ean)
                return canERR_DRIVER;
            const std::uint32_t ean[2] = {card.ean_lo, card.ean_hi};
            return Put(buffer, size, ean, sizeof ean);
        }
        case canCHANNELDATA_DEVDESCR_ASCII:
            // A missing description is reported as canERR_PARAM, unlike the other missing items,
            // which give canERR_DRIVER.
            if (card.description.empty())
                return canERR_PARAM;
            return PutText(buffer, size, card.description);
        case canCHANNELDATA_DRIVER_NAME:
            return PutText(buffer, size, card.driver);
        default:
            return canERR_PARAM;
    }
}

canHandle canOpenChannel(int channel, int /*flags*/) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.initialized)
        return canERR_NOTINITIALIZED;
    if (channel < 0 || static_cast<std::size_t>(channel) >= s.channels.size())
        return canERR_PARAM;
    // Each open creates a new Device on the card's information file, so two channels of one card
    // get separate handles.
    const halvo32::Card& card = s.cards[s.channels[static_cast<std::size_t>(channel)].card];
    int error = 0;
    auto device = platform::pelko_driver::open_device(
        platform::pelko_driver::device_path(card.driver, card.card, "info"), error);
    if (!device)
        return canERR_NOTFOUND;
    const canHandle handle = s.next_handle++;
    s.open.emplace(handle, std::move(device));
    return handle;
}

canStatus wdFlashLeds(canHandle handle, int action, int timeout_ms) {
    namespace requests = platform::pelko_driver::requests;
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.open.find(handle);
    if (it == s.open.end())
        return canERR_INVHANDLE;
    // The action and the timeout are written as four-byte fields at offsets 0 and 4; the rest of
    // the buffer stays zero.
    std::uint8_t buffer[requests::kLabFlashLedsSize] = {};
    platform::pelko_driver::socket_wire::put_u32(&buffer[0], static_cast<std::uint32_t>(action));
    platform::pelko_driver::socket_wire::put_u32(&buffer[4],
                                                 static_cast<std::uint32_t>(timeout_ms));
    std::uint32_t returned = 0;
    int error = 0;
    return it->second->control(requests::kLabFlashLeds, std::span<std::uint8_t>(buffer), returned,
                               error)
               ? canOK
               : canERR_DRIVER;
}

canStatus canClose(canHandle handle) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Erasing destroys the Device. A second close of the same handle finds nothing and returns
    // canERR_INVHANDLE.
    return s.open.erase(handle) == 1 ? canOK : canERR_INVHANDLE;
}

}  // extern "C"
