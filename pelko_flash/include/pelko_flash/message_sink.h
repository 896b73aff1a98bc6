#pragma once

#include <cstdarg>

namespace pelko_flash {

using SinkCallback = void (*)(const char* text);

// Formats each message printf-style into a 2000-byte buffer and hands it to the registered
// callback; a longer text is cut at 1999 characters. Without a callback nothing is formatted.
class MessageSink {
public:
    void set(SinkCallback callback) { callback_ = callback; }
    SinkCallback callback() const { return callback_; }

    void emit(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void emit_v(const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));

private:
    SinkCallback callback_ = nullptr;
    char buffer_[2000];
};

}  // namespace pelko_flash
