// String fields: whatever text the encoder accepts must read back byte for byte, and the encoder
// must accept exactly the well-formed UTF-8 texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "protocol_base/packet.h"
#include "protocol_base/utf8.h"

using namespace qz_protocol;
using qz_protocol::protocol_base::Packet;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

// A straightforward decoder to compare the validator against: decode each sequence to its code
// point and check the code point's range and shortest form.
bool reference_valid(const std::uint8_t* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = s[i];
        std::size_t len;
        std::uint32_t cp;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if ((b & 0xE0) == 0xC0) {
            len = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            cp = b & 0x07;
        } else
            return false;
        if (n - i < len)
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        const std::uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> text(data, data + size);
    const bool valid = protocol_base::is_valid_utf8(text.data(), text.size());
    check(valid == reference_valid(text.data(), text.size()));

    Packet packet;
    check(packet.init(73, 0) == QZ_PROTOCOL_STATUS_SUCCESS);
    const auto status = packet.append_string(
        std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    if (!valid) {
        check(status == QZ_PROTOCOL_STATUS_INVALID_UTF8_STRING && packet.payload_length() == 0);
        return 0;
    }
    if (text.size() + 2 > protocol_base::kMaxPayloadSize) {
        check(status != QZ_PROTOCOL_STATUS_SUCCESS);
        return 0;
    }
    check(status == QZ_PROTOCOL_STATUS_SUCCESS);
    std::vector<std::uint8_t> wire(packet.size());
    check(packet.serialize(wire) == QZ_PROTOCOL_STATUS_SUCCESS);

    Packet reader;
    check(reader.parse(wire) == QZ_PROTOCOL_STATUS_SUCCESS);
    std::vector<char> buffer(text.size() + 1);
    check(reader.read_string(buffer.data(), buffer.size()) == QZ_PROTOCOL_STATUS_SUCCESS);
    check((text.empty() || std::memcmp(buffer.data(), text.data(), text.size()) == 0) &&
          buffer[text.size()] == '\0');
    // One byte less room is refused without touching anything beyond it.
    Packet again;
    check(again.parse(wire) == QZ_PROTOCOL_STATUS_SUCCESS);
    std::vector<char> small(text.size() + 1);
    check(again.read_string(small.data(), text.size()) == QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL);
    check(again.cursor() == 0);
    return 0;
}
