// qzctl: lists, configures and updates network devices from a shell.
//
// The library writes a few diagnostic lines to the process's standard output. So that results
// (tables, JSON) stay clean, qzctl keeps the real standard output for itself and points file
// descriptor 1 at standard error before the library is used.
#include "app.h"

#include <unistd.h>
#include <ext/stdio_filebuf.h>

#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
    const int results_fd = ::dup(STDOUT_FILENO);
    if (results_fd < 0) {
        std::perror("qzctl: standard output");
        return 1;
    }
    const bool results_on_terminal = ::isatty(results_fd) != 0;
    std::fflush(stdout);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);

    __gnu_cxx::stdio_filebuf<char> results_buffer(results_fd, std::ios::out);
    std::ostream results(&results_buffer);
    const int status = qzctl::app::run(argc, argv, results, std::cerr, results_on_terminal);
    results.flush();
    if (!results) {
        std::cerr << "qzctl: cannot write to standard output\n";
        return status == 0 ? 1 : status;
    }
    return status;
}
