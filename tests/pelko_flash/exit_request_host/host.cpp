// Loads the library named on the command line, calls its exported main without arguments (which
// ends with an exit request of status 1) and checks that the request arrives as the host's own
// pelko_flash::ExitRequest: caught by its handler, and the very type object the host knows, as a
// runtime that compares types by identity needs. Exit status 0 when all of that holds.

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdio>
#include <typeinfo>

#include "pelko_flash.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: exit_request_host LIBRARY\n");
        return 2;
    }
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], ::dlerror());
        return 2;
    }
    auto library_main = reinterpret_cast<pelko_flash_main>(::dlsym(library, "main"));
    if (library_main == nullptr) {
        std::fprintf(stderr, "the library exports no main\n");
        return 2;
    }
    char name[] = "pelko_flash";
    char* arguments[] = {name, nullptr};
    try {
        library_main(1, arguments);
        std::fprintf(stderr, "main returned instead of requesting an exit\n");
        return 3;
    } catch (const pelko_flash::ExitRequest& request) {
        const std::type_info* thrown = abi::__cxa_current_exception_type();
        if (thrown != &typeid(pelko_flash::ExitRequest)) {
            std::fprintf(stderr,
                         "the exit request's type information is the library's private copy\n");
            return 4;
        }
        if (request.status != 1) {
            std::fprintf(stderr, "exit status %d, expected 1\n", request.status);
            return 5;
        }
        std::printf("exit request with status %d\n", request.status);
        return 0;
    } catch (...) {
        std::fprintf(stderr, "an exception of another type arrived\n");
        return 6;
    }
}
