// Parses arbitrary bytes as a packet, reads fields in an order the input chooses, and checks that
// a parsed packet serializes back to the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol_base/packet.h"

using namespace qz_protocol;
using qz_protocol::protocol_base::Packet;

namespace {

// check aborts on a false condition, which the fuzzer reports as a crash together with the input
// that caused it. Unlike assert, it does not depend on NDEBUG.
void check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // First byte: how many field reads to try (their kinds come from the packet's own bytes).
    const std::uint8_t reads = data[0];
    const std::vector<std::uint8_t> source(data + 1, data + size);  // exact size, so overreads show

    Packet packet;
    if (packet.parse(source) != QZ_PROTOCOL_STATUS_SUCCESS) {
        // A failed parse is allowed only when the source is shorter than the 4-byte header or the
        // little-endian length in bytes 2 and 3 exceeds the bytes after it. Example: 6 bytes with
        // bytes 2 and 3 equal to 0x05 and 0x00 leave 2 payload bytes, fewer than 5.
        check(source.size() < 4 ||
              source.size() - 4 < static_cast<std::size_t>(source[2] | (source[3] << 8)));
        return 0;
    }
    check(packet.payload_length() == (source[2] | (source[3] << 8)));
    // An empty payload skips memcmp, so it is never handed the data pointer of an empty payload.
    check(packet.payload_length() == 0 ||
          std::memcmp(packet.payload().data(), source.data() + 4, packet.payload_length()) == 0);

    // Only the first packet.size() bytes of source are compared, so extra bytes after the declared
    // payload may be present.
    if (packet.size() <= protocol_base::QZ_COMMAND_PAYLOAD_MAX_LEN) {
        std::vector<std::uint8_t> again(packet.size());
        check(packet.serialize(again) == QZ_PROTOCOL_STATUS_SUCCESS);
        check(std::memcmp(again.data(), source.data(), again.size()) == 0);
        if (!again.empty()) {
            // One byte less room must make serialize refuse the whole packet rather than write
            // part of it.
            again.pop_back();
            check(packet.serialize(again) == QZ_PROTOCOL_STATUS_BUFFER_TOO_SMALL);
        }
    }

    for (unsigned i = 0; i < reads; ++i) {
        const std::uint32_t before = packet.cursor();
        // The cursor never passes payload_length (checked below after each read), so this
        // subtraction cannot wrap.
        const std::size_t left = packet.payload_length() - before;
        qz_protocol_status_t status;
        std::size_t width = 0;
        // The read kind depends on the cursor, and string reads move the cursor by lengths taken
        // from the payload, so the payload steers the sequence. Example: cursor 3 at i = 2 gives
        // 5, a read_i16.
        switch ((before + i) % 9) {
            case 0: {
                std::uint8_t v;
                status = packet.read_u8(v);
                width = 1;
                break;
            }
            case 1: {
                std::uint16_t v;
                status = packet.read_u16(v);
                width = 2;
                break;
            }
            case 2: {
                std::uint32_t v;
                status = packet.read_u32(v);
                width = 4;
                break;
            }
            case 3: {
                std::uint64_t v;
                status = packet.read_u64(v);
                width = 8;
                break;
            }
            case 4: {
                std::int8_t v;
                status = packet.read_i8(v);
                width = 1;
                break;
            }
            case 5: {
                std::int16_t v;
                status = packet.read_i16(v);
                width = 2;
                break;
            }
            case 6: {
                std::int32_t v;
                status = packet.read_i32(v);
                width = 4;
                break;
            }
            case 7: {
                std::int64_t v;
                status = packet.read_i64(v);
                width = 8;
                break;
            }
            default: {
                // Example: i = 0 gives 0, i = 8 gives 296, and i = 9 gives 333 % 300 = 33. A size
                // of 0 must fail because no room is left for the terminator.
                const std::size_t buffer_size = (i * 37u) % 300u;
                std::vector<char> buffer(buffer_size);
                status = packet.read_string(buffer.data(), buffer.size());
                if (buffer_size == 0) {
                    check(status != QZ_PROTOCOL_STATUS_SUCCESS);
                }
                if (status == QZ_PROTOCOL_STATUS_SUCCESS) {
                    // The cursor moved past a 2-byte length prefix and the string, so count is the
                    // string length. It must fit below the buffer size with the NUL right after
                    // it.
                    const std::size_t count = packet.cursor() - before - 2;
                    check(count < buffer_size && buffer[count] == '\0');
                }
                break;
            }
        }
        if (status != QZ_PROTOCOL_STATUS_SUCCESS) {
            // A failed read must leave the cursor where it was. A successful fixed-width read must
            // have had at least width bytes left and must advance exactly that far.
            check(packet.cursor() == before);
        } else if (width != 0) {
            check(left >= width && packet.cursor() == before + width);
        }
        check(packet.cursor() <= packet.payload_length());
    }
    return 0;
}
