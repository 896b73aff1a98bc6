// pelko_flash: console host of the flash programmer library.
//
// Loads libpelko_flash.so.<major> (from beside this program, else by the usual library search:
// the run path next to an installed program, then the system library folders),
// registers a message sink that writes to standard output, calls the library's exported main
// with this command line and exits with the status that main returns, or with the status of the
// exit request (a pelko_flash::ExitRequest exception) that ends it. "pelko_flash --version" is
// answered here, without the library.

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <string_view>

#include "pelko_flash.h"
#include "pelkoflash/version.h"

namespace {

// The library's texts carry line breaks and, for the progress bar, backspaces; any other control
// character comes from a name or a file and is shown as \xNN, so that it cannot command the
// terminal.
void write_to_console(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if ((c < 0x20 && c != '\n' && c != '\b') || c == 0x7f)
            std::fprintf(stdout, "\\x%02x", c);
        else
            std::fputc(c, stdout);
    }
    std::fflush(stdout);
}

std::string folder_of_this_program() {
    char path[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    std::string program(path, static_cast<std::size_t>(length));
    return program.substr(0, program.find_last_of('/') + 1);
}

void* load_library() {
    std::string beside = folder_of_this_program() + PELKO_FLASH_LIBRARY_FILE;
    if (void* library = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL))
        return library;
    return ::dlopen(PELKO_FLASH_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::puts(PELKOFLASH_VERSION_LINE("pelko_flash"));
        return 0;
    }
    void* library = load_library();
    if (library == nullptr) {
        std::fprintf(stderr, "pelko_flash: cannot load " PELKO_FLASH_LIBRARY_FILE ": %s\n",
                     ::dlerror());
        return 2;
    }
    auto register_sink = reinterpret_cast<decltype(&register_printf_callback_pelko)>(
        ::dlsym(library, "register_printf_callback_pelko"));
    auto library_main = reinterpret_cast<pelko_flash_main>(::dlsym(library, "main"));
    if (register_sink == nullptr || library_main == nullptr) {
        std::fprintf(stderr, "pelko_flash: libpelko_flash.so lacks its exports\n");
        return 2;
    }
    register_sink(&write_to_console);
    try {
        return library_main(argc, argv);
    } catch (const pelko_flash::ExitRequest& request) {
        return request.status;
    }
}
