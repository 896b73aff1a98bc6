#include "paths.h"

#include <algorithm>
#include <cstring>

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

std::string bounded(const char* text, std::size_t limit) {
    if (text == nullptr)
        return {};
    return std::string(text, strnlen(text, limit));
}

}  // namespace pelko_flash
