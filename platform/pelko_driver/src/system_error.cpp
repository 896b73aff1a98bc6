#include <cstring>
#include <string>

#include "pelko_driver/device.h"

namespace platform::pelko_driver {

std::string system_error_text(int code) {
    char buffer[256];
    const char* text = strerror_r(code, buffer, sizeof buffer);  // GNU variant
    // glibc names codes it does not know "Unknown error <n>": that is no text.
    if (text == nullptr || text[0] == '\0' || std::strncmp(text, "Unknown error", 13) == 0)
        return {};
    return std::string(text) + "\n";
}

}  // namespace platform::pelko_driver
