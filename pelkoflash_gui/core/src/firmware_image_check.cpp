/*
 * Checks that a firmware image path names a non-empty regular file that can be opened and read,
 * and returns text describing the first problem found, or nullopt when none is found. The file is
 * opened non-blocking so that a FIFO at that path cannot stall the check. One byte is read to
 * confirm the file actually gives data.
 */
#include "pelkoflash_gui/firmware_image_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace pelkoflash_gui {
namespace {

std::string ErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

}  // namespace

std::optional<std::string> FirmwareImageProblem(const std::filesystem::path& file) {
    const std::string name = "the firmware image " + file.string();
    // O_NONBLOCK keeps the open from blocking on a FIFO, whose type the S_ISREG test then rejects.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return name + " is missing";
        return name + " cannot be opened: " + ErrnoText(error);
    }
    struct stat info {};
    std::optional<std::string> problem;
    char first = 0;
    if (::fstat(fd, &info) != 0) {
        problem = name + " cannot be read: " + ErrnoText(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = name + " is not a regular file";
    } else if (info.st_size == 0) {
        // A zero size is reported directly; the one-byte read below also catches a file that
        // reports a size but gives no data.
        problem = name + " is empty";
    } else {
        const ssize_t got = ::read(fd, &first, 1);
        if (got < 0)
            problem = name + " cannot be read: " + ErrnoText(errno);
        else if (got == 0)
            problem = name + " is empty";
    }
    ::close(fd);
    // The descriptor is closed on every path once open succeeds, and the problem text, if any, is
    // returned after that.
    return problem;
}

}  // namespace pelkoflash_gui
