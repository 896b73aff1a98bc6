#pragma once

#include <cstdint>
#include <string>

namespace platform::input_file {

// Why a file was not read.
enum class Problem { none, cannot_open, not_regular, too_large, cannot_read };

// An open regular file of at most the size asked for. Closes itself.
class OpenFile {
public:
    OpenFile() = default;
    ~OpenFile();
    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool ok() const { return problem == Problem::none; }

    Problem problem = Problem::none;
    // What went wrong, to follow the file's name: "cannot be opened (No such file or directory)",
    // "is not a regular file", "is larger than 1048576 bytes", "cannot be read (...)".
    std::string reason;
    int fd = -1;             // open for reading when ok()
    std::uint64_t size = 0;  // the size when it was opened
};

// Opens `path` for reading when it is a regular file (a link to one counts) of at most
// `max_bytes` bytes. The path is examined before it is opened, so a device is never opened, and
// the open file is examined again, so a FIFO put in its place cannot block: the open does not
// wait for a writer.
OpenFile open_regular(const std::string& path, std::uint64_t max_bytes);

// The whole contents of such a file, read with a bound: a file that grows past `max_bytes` while
// it is read is refused as too large.
struct Contents {
    Problem problem = Problem::none;
    std::string reason;  // as OpenFile::reason
    std::string bytes;
    bool ok() const { return problem == Problem::none; }
};
Contents read_regular(const std::string& path, std::uint64_t max_bytes);

}  // namespace platform::input_file
