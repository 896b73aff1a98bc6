#pragma once
// printf-style formatting into a std::string, for the wizard's fixed texts.

#include <cstdio>
#include <string>

namespace pelkoflash_gui {

template <typename... Args>
std::string Format(const char* format, Args... args) {
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0)
        return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    if (std::snprintf(text.data(), text.size(), format, args...) != length)
        return {};
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace pelkoflash_gui
