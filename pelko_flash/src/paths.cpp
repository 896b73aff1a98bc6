/*
 * Small helpers for file names taken from the command line or from index files: finding
 * separators, turning backslashes into slashes, anchoring bare names in the current folder, and
 * making names fit to print.
 */
#include "paths.h"

#include <algorithm>

namespace pelko_flash {

bool has_separator(std::string_view name) {
    return name.find_first_of("/\\") != std::string_view::npos;
}

std::string native_path(std::string_view name) {
    std::string path(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string in_current_folder(std::string_view name) {
    return has_separator(name) ? std::string(name) : "./" + std::string(name);
}

std::string printable(std::string_view name, std::size_t limit) {
    std::string shown;
    for (std::size_t i = 0; i < name.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // Bytes below 0x20 and DEL become \xNN, so "a\nb" shows as a\x0ab; bytes from 0x80 up are
        // kept as they are.
        if (c < 0x20 || c == 0x7f) {
            constexpr const char* kHex = "0123456789abcdef";
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 0xf];
        } else {
            shown += static_cast<char>(c);
        }
    }
    if (name.size() > limit)
        shown += "...";
    return shown;
}

}  // namespace pelko_flash
