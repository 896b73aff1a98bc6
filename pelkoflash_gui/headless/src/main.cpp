// pelkoflash_headless: the wizard's device list and programming run from a shell, for scripts
// and for updating many benches.
//
// The network library writes a few diagnostic lines to the process's standard output. So that
// results (tables, JSON) stay clean, the real standard output is kept for results and file
// descriptor 1 points at standard error before any library is used.
#include <unistd.h>

#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <iostream>

#include "app.h"

int main(int argc, char** argv) {
    const int results_fd = ::dup(STDOUT_FILENO);
    if (results_fd < 0) {
        std::perror("pelkoflash_headless: standard output");
        return 1;
    }
    std::fflush(stdout);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);

    __gnu_cxx::stdio_filebuf<char> results_buffer(results_fd, std::ios::out);
    std::ostream results(&results_buffer);
    const int status = pelkoflash_gui::headless::Run(argc, argv, results, std::cerr);
    results.flush();
    if (!results) {
        std::cerr << "pelkoflash_headless: cannot write to standard output\n";
        return status == 0 ? 1 : status;
    }
    return status;
}
