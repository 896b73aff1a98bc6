#include "image_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <new>

#include "crc32.h"
#include "input_file.h"
#include "little_endian.h"

namespace pelko_flash {

using namespace image_layout;

ImageCheck check_image(const std::uint8_t* data, std::size_t size, std::uint64_t& expected_size) {
    expected_size =
        size >= kFormat ? std::uint64_t{load_u32(data + kDataLength)} + kOverhead : kOverhead;
    if (size < kFormat || size != expected_size)
        return ImageCheck::wrong_size;
    if (crc32(data, kHeaderCrc) != load_u32(data + kHeaderCrc))
        return ImageCheck::corrupt_header;
    if (load_u16(data + kFormat) != kSupportedFormat)
        return ImageCheck::not_an_image;
    if (crc32(data + kData, size - kOverhead) != load_u32(data + kDataCrc))
        return ImageCheck::corrupt_data;
    return ImageCheck::ok;
}

namespace {

// Reads the whole file into the state; reports its own failure line.
bool read_file(ModuleState& state, MessageSink& sink, const std::string& path) {
    const char* name = path.c_str();
    // A FIFO or a device would block the read or never end it; a huge file would exhaust memory.
    const InputFileCheck check = check_input_file(path, kMaxImageFileBytes);
    if (check.verdict == InputFileCheck::Verdict::not_regular ||
        check.verdict == InputFileCheck::Verdict::too_large) {
        sink.emit("Error: File '%s' %s.\n", name, check.problem.c_str());
        return false;
    }
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        sink.emit("Error: Unable to open file '%s'\n", name);
        return false;
    }
    struct stat info {};
    if (::fstat(fileno(file), &info) != 0) {
        sink.emit("Error: Unable to stat file '%s'\n", name);
        (void)std::fclose(file);  // opened for reading: nothing is lost if closing fails
        return false;
    }
    bool ok = false;
    try {
        if (static_cast<std::uint64_t>(info.st_size) > UINT32_MAX)
            throw std::bad_alloc();
        state.image_size = static_cast<std::uint32_t>(info.st_size);
        state.image_data.assign(state.image_size, 0);
        std::size_t got = std::fread(state.image_data.data(), 1, state.image_size, file);
        if (std::ferror(file))
            sink.emit("Error: Unable to read file '%s'\n", name);
        else if (got < state.image_size)
            sink.emit("Error: File '%s' was truncated\n", name);
        else
            ok = true;
    } catch (const std::bad_alloc&) {
        state.image_size = 0;
        state.image_data.clear();
        sink.emit("Error: Unable to read file '%s'\n", name);
    }
    (void)std::fclose(file);  // opened for reading: nothing is lost if closing fails
    return ok;
}

}  // namespace

bool accept_image(ModuleState& state, MessageSink& sink, const std::string& path) {
    const char* name = path.c_str();
    std::uint64_t expected = 0;
    switch (check_image(state.image_data.data(), state.image_size, expected)) {
        case ImageCheck::ok: {
            const std::uint8_t* header = state.image_data.data();
            state.image_ean_hi = load_u32(header + kEanHi);
            state.image_ean_lo = load_u32(header + kEanLo);
            sink.emit("EAN %08x%08x\n", state.image_ean_hi, state.image_ean_lo);
            sink.emit("Ver %08x\n\n", load_u32(header + kVersion));
            return true;
        }
        case ImageCheck::wrong_size:
            sink.emit("Error: File '%s' was truncated, got %lld expected %lld\n", name,
                      static_cast<long long>(state.image_size), static_cast<long long>(expected));
            break;
        case ImageCheck::corrupt_header:
            sink.emit("Error: File '%s' has a corrupt header.\n", name);
            break;
        case ImageCheck::not_an_image:
            sink.emit("Error: File '%s' is not a valid image.\n", name);
            break;
        case ImageCheck::corrupt_data:
            sink.emit("Error: File '%s' is corrupted.\n", name);
            break;
    }
    return false;
}

bool load_image(ModuleState& state, MessageSink& sink, const std::string& path) {
    sink.emit("Loading image file '%s'...\n", path.c_str());
    if (read_file(state, sink, path) && accept_image(state, sink, path))
        return true;
    sink.emit("Error: Unable to open file '%s' (r=%d)\n", path.c_str(), -1);
    return false;
}

}  // namespace pelko_flash
