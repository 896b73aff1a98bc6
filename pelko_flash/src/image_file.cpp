/*
 * Reads a firmware image file into the module state, validates it in memory and takes its EAN from
 * the header. load_image reads the file with read_file, then runs accept_image, which classifies
 * the buffer with check_image. Each failure prints its own line, and load_image adds a final
 * generic one. check_image works on a raw buffer, so it can also judge an image already held in
 * memory.
 */
#include "image_file.h"

#include <unistd.h>

#include <cerrno>

#include "crc32.h"
#include "input_file/input_file.h"
#include "input_limits.h"
#include "little_endian.h"

namespace pelko_flash {

using namespace image_layout;

ImageCheck check_image(const std::uint8_t* data, std::size_t size, std::uint64_t& expected_size) {
    // The sum is 64-bit so that a data length near 2^32 plus 60 cannot wrap; a length of 1000
    // requires exactly 1060 bytes. A buffer shorter than 12 bytes has no length field and is
    // judged against 60.
    expected_size =
        size >= kFormat ? std::uint64_t{load_u32(data + kDataLength)} + kOverhead : kOverhead;
    if (size < kFormat || size != expected_size)
        return ImageCheck::wrong_size;
    // Size is checked first so that every later read lies inside the buffer; the header CRC covers
    // bytes 0 to 51 and is stored at 52.
    if (crc32(data, kHeaderCrc) != load_u32(data + kHeaderCrc))
        return ImageCheck::corrupt_header;
    if (load_u16(data + kFormat) != kSupportedFormat)
        return ImageCheck::not_an_image;
    // The data CRC covers data-length bytes, starting at offset 56.
    if (crc32(data + kData, size - kOverhead) != load_u32(data + kDataCrc))
        return ImageCheck::corrupt_data;
    return ImageCheck::ok;
}

namespace {

// Reads the whole file into the state; reports its own failure line.
bool read_file(ModuleState& state, MessageSink& sink, const std::string& path) {
    const char* name = path.c_str();
    // A FIFO or a device would block the read or never end it; a huge file would exhaust memory.
    platform::input_file::OpenFile file =
        platform::input_file::open_regular(path, kMaxImageFileBytes);
    switch (file.problem) {
        case platform::input_file::Problem::none:
            break;
        case platform::input_file::Problem::not_regular:
        case platform::input_file::Problem::too_large:
            sink.emit("Error: File '%s' %s.\n", name, file.reason.c_str());
            return false;
        default:
            sink.emit("Error: Unable to open file '%s'\n", name);
            return false;
    }
    state.image_size = static_cast<std::uint32_t>(file.size);
    // The buffer is sized to the reported file size before reading. A file that ends sooner is
    // reported as truncated, so zero-filled bytes are never accepted.
    state.image_data.assign(state.image_size, 0);
    std::size_t got = 0;
    while (got < state.image_size) {
        const ssize_t n = ::read(file.fd, state.image_data.data() + got, state.image_size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            sink.emit("Error: Unable to read file '%s'\n", name);
            return false;
        }
        // End of file before image_size bytes ends the loop, and the check below turns that into
        // an error.
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got < state.image_size) {
        sink.emit("Error: File '%s' was truncated\n", name);
        return false;
    }
    return true;
}

}  // namespace

bool accept_image(ModuleState& state, MessageSink& sink, const std::string& path) {
    const char* name = path.c_str();
    std::uint64_t expected = 0;
    switch (check_image(state.image_data.data(), state.image_size, expected)) {
        case ImageCheck::ok: {
            const std::uint8_t* header = state.image_data.data();
            // The EAN is stored only for an image that passed every check; on failure the state
            // keeps its previous EAN.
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
    // Printed after any failure, in addition to the specific line already emitted; r is always -1.
    sink.emit("Error: Unable to open file '%s' (r=%d)\n", path.c_str(), -1);
    return false;
}

}  // namespace pelko_flash
