/*
 * Classifies an input path with stat alone, never opening it, and reports the first problem found
 * as a verdict plus message text; an ok verdict with an empty problem means the file may be read.
 */
#include "input_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace pelko_flash {

InputFileCheck check_input_file(const std::string& path, std::uint64_t max_bytes) {
    using Verdict = InputFileCheck::Verdict;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {Verdict::cannot_open,
                "cannot be opened (" + std::generic_category().message(errno) + ")"};
    if (!S_ISREG(info.st_mode))
        return {Verdict::not_regular, "is not a regular file"};
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes)
        return {Verdict::too_large, "is larger than " + std::to_string(max_bytes) + " bytes"};
    return {};
}

}  // namespace pelko_flash
