// Feeds arbitrary bytes, as the contents of an image file just read, to the image checks.
#include <cstdint>
#include <string>

#include "image_file.h"

namespace {

std::string g_last;
void keep_last(const char* text) {
    g_last = text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pelko_flash::ModuleState state;
    state.image_size = static_cast<std::uint32_t>(size);
    state.image_data.assign(data, data + size);
    pelko_flash::MessageSink sink;
    sink.set(&keep_last);

    std::uint64_t expected = 0;
    const bool valid =
        pelko_flash::check_image(data, size, expected) == pelko_flash::ImageCheck::ok;
    const bool accepted = pelko_flash::accept_image(state, sink, "fuzz.img");
    if (accepted != valid)
        __builtin_trap();
    if (accepted && (size < 60 || g_last.substr(0, 4) != "Ver "))
        __builtin_trap();
    return 0;
}
