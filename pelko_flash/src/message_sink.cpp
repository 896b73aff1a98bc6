#include "pelko_flash/message_sink.h"

#include <cstdio>

namespace pelko_flash {

void MessageSink::emit(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    emit_v(format, arguments);
    va_end(arguments);
}

void MessageSink::emit_v(const char* format, va_list arguments) {
    if (format == nullptr || callback_ == nullptr)
        return;
    // vsnprintf cuts the text at 1999 characters and always terminates it.
    (void)std::vsnprintf(buffer_, sizeof buffer_, format, arguments);
    callback_(buffer_);
}

}  // namespace pelko_flash
