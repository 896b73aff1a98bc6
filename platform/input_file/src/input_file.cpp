/*
 * Opens and reads regular files of bounded size. open_regular checks the path with stat, opens it
 * without blocking, then checks the open descriptor again with fstat for type and size.
 * read_regular builds on it and reads the whole file into a string that may grow only to one byte
 * past the bound. OpenFile owns its descriptor: a move hands it over and leaves the source at -1,
 * and destruction closes it, so every early return after the open releases it.
 */
#include "input_file/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace platform::input_file {
namespace {

std::string system_text(int error) {
    return std::generic_category().message(error);
}

// The refusal holds no descriptor; a local OpenFile already holding one closes it when it goes out
// of scope.
OpenFile refused(Problem problem, std::string reason) {
    OpenFile file;
    file.problem = problem;
    file.reason = std::move(reason);
    return file;
}

std::string larger_than(std::uint64_t max_bytes) {
    return "is larger than " + std::to_string(max_bytes) + " bytes";
}

}  // namespace

OpenFile::~OpenFile() {
    if (fd >= 0)
        ::close(fd);
}

// The source's fd becomes -1, so only the new object closes it.
OpenFile::OpenFile(OpenFile&& other) noexcept
    : problem(other.problem),
      reason(std::move(other.reason)),
      fd(std::exchange(other.fd, -1)),
      size(other.size) {}

// Closes the descriptor held before taking over the other's, so none is left open.
OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        problem = other.problem;
        reason = std::move(other.reason);
        fd = std::exchange(other.fd, -1);
        size = other.size;
    }
    return *this;
}

OpenFile open_regular(const std::string& path, std::uint64_t max_bytes) {
    // A look before the open: opening a device can have effects of its own.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return refused(Problem::cannot_open, "cannot be opened (" + system_text(errno) + ")");
    if (!S_ISREG(info.st_mode))
        return refused(Problem::not_regular, "is not a regular file");

    // The name may have been replaced since: O_NONBLOCK keeps a FIFO from blocking the open, and
    // the open file itself is examined again.
    OpenFile file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file.fd < 0)
        return refused(Problem::cannot_open, "cannot be opened (" + system_text(errno) + ")");
    if (::fstat(file.fd, &info) != 0)
        return refused(Problem::cannot_open, "cannot be opened (" + system_text(errno) + ")");
    if (!S_ISREG(info.st_mode))
        return refused(Problem::not_regular, "is not a regular file");
    // The size is taken from the opened file, not from the earlier stat of the path.
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes)
        return refused(Problem::too_large, larger_than(max_bytes));
    file.size = static_cast<std::uint64_t>(info.st_size);
    return file;
}

Contents read_regular(const std::string& path, std::uint64_t max_bytes) {
    Contents contents;
    OpenFile file = open_regular(path, max_bytes);
    if (!file.ok()) {
        contents.problem = file.problem;
        contents.reason = std::move(file.reason);
        return contents;
    }
    // One byte beyond the bound shows a file that grew while it was read.
    const std::uint64_t limit = max_bytes + 1;
    // Starts with the size seen at open, capped at limit; an empty file starts with an empty
    // buffer that grows on the first pass.
    contents.bytes.resize(static_cast<std::size_t>(file.size < limit ? file.size : limit));
    std::size_t filled = 0;
    for (;;) {
        // A full buffer doubles, to at least 4096 bytes and at most limit: for a 100-byte file,
        // 100 bytes are read, the buffer grows to 4096, then read returns 0.
        if (filled == contents.bytes.size()) {
            if (filled >= limit)
                break;
            contents.bytes.resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(limit, std::max<std::uint64_t>(filled * 2, 4096))));
        }
        const ssize_t got =
            ::read(file.fd, contents.bytes.data() + filled, contents.bytes.size() - filled);
        // A read cut short by a signal is retried.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            contents.problem = Problem::cannot_read;
            contents.reason = "cannot be read (" + system_text(errno) + ")";
            contents.bytes.clear();
            return contents;
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    // Reading stops at limit bytes, so only a file that grew past the bound gets here.
    if (filled > max_bytes) {
        contents.problem = Problem::too_large;
        contents.reason = larger_than(max_bytes);
        contents.bytes.clear();
        return contents;
    }
    // Shrinks the buffer to the bytes actually read.
    contents.bytes.resize(filled);
    return contents;
}

}  // namespace platform::input_file
