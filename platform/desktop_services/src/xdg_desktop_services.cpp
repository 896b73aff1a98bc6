#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <utility>

#include "desktop_services/desktop_services.h"

namespace desktop_services {
namespace {

// The opener's full path: taken as it is when it names a path, otherwise searched in PATH.
// Done before forking, because the child of a threaded process may only make
// async-signal-safe calls.
std::optional<std::string> ResolveProgram(const std::string& program) {
    if (program.empty())
        return std::nullopt;
    if (program.find('/') != std::string::npos) {
        if (::access(program.c_str(), X_OK) == 0)
            return program;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::filesystem::path candidate =
            std::filesystem::path(folder.empty() ? "." : folder) / program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return std::nullopt;
}

}  // namespace

XdgDesktopServices::XdgDesktopServices(std::string opener) : opener_(std::move(opener)) {}

bool XdgDesktopServices::OpenDocument(const std::filesystem::path& document) {
    const auto program = ResolveProgram(opener_);
    if (!program)
        return false;
    const std::string argument = document.string();
    char* const argv[] = {const_cast<char*>(program->c_str()), const_cast<char*>(argument.c_str()),
                          nullptr};

    // Fork twice so that the opener is adopted by init and never becomes our zombie; the
    // intermediate child is reaped here at once.
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            const int null_fd = ::open("/dev/null", O_RDWR);
            if (null_fd >= 0) {
                ::dup2(null_fd, STDIN_FILENO);
                ::dup2(null_fd, STDOUT_FILENO);
                ::dup2(null_fd, STDERR_FILENO);
            }
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace desktop_services
