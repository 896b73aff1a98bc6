/*
 * Copies a client text into a caller's buffer; the NUL check comes first, so it wins even over a
 * null or short buffer.
 */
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

}  // namespace qz_sdk_client_cffi
