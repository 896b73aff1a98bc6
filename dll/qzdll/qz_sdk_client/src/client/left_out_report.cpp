#include "client/left_out_report.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qz_sdk_client::client {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 when there is none
// (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t utf8_sequence_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

}  // namespace

std::string printable(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = utf8_sequence_length(text);
        const auto lead = static_cast<unsigned char>(text.front());
        // C0 controls, DEL, and the C1 controls (U+0080..U+009F, lead byte 0xC2) that some
        // terminals obey as well.
        const bool control =
            (length == 1 && (lead < 0x20 || lead == 0x7F)) ||
            (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0);
        if (length == 0 || control) {
            const std::size_t escaped = length == 0 ? 1 : length;
            for (std::size_t i = 0; i < escaped; ++i) {
                const auto value = static_cast<unsigned char>(text[i]);
                out += "\\x";
                out += kHex[value >> 4];
                out += kHex[value & 0xF];
            }
            text.remove_prefix(escaped);
            continue;
        }
        out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

void report_left_out(const std::string& where, const std::string& why) {
    const char* asked = std::getenv(verbose_environment_variable);
    if (asked == nullptr || std::string_view(asked).empty() || std::string_view(asked) == "0")
        return;
    // One write, so that lines of parallel scans do not mix.
    // What a network sent (a service's name) reaches a terminal only as printable text.
    const std::string line = "qz_api: left out " + printable(where) + ": " + printable(why) + "\n";
    // NOLINTNEXTLINE(cert-err33-c): a diagnostic line that cannot be written has nowhere to go
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace qz_sdk_client::client
