#include "text.h"

#include <cstring>

namespace qz_sdk_client_cffi {

qz_status_t copy_text(std::string_view text, char* buffer, std::uint32_t buffer_size) noexcept {
    if (text.find('\0') != std::string_view::npos)
        return QZ_STATUS_INVALID_UTF8;
    if (buffer == nullptr || text.size() + 1 > buffer_size)
        return QZ_STATUS_BUFFER_TOO_SMALL;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return QZ_STATUS_SUCCESS;
}

std::string decode_lenient(const char* text) {
    if (text == nullptr)
        return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const std::size_t size = std::strlen(text);
    std::string result;
    result.reserve(size);
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            result.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Length of the sequence and the range its second byte must lie in (RFC 3629).
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        }
        if (length == 0) {
            result.append(kReplacement);
            ++i;
            continue;
        }
        // Take as many valid bytes as follow; a sequence cut short is one replacement.
        std::size_t valid = 1;
        while (valid < length && i + valid < size) {
            const unsigned char next = bytes[i + valid];
            const bool ok =
                valid == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
            if (!ok)
                break;
            ++valid;
        }
        if (valid == length) {
            result.append(text + i, length);
        } else {
            result.append(kReplacement);
        }
        i += valid;
    }
    return result;
}

}  // namespace qz_sdk_client_cffi
