// qzctl: lists, configures and updates network devices from a shell.
//
// The library writes a few diagnostic lines to the process's standard output and standard error.
// So that results (tables, JSON) stay clean, qzctl keeps the real standard output for itself and
// sends the library's lines, escaped (see library_output.h), to standard error.
#include "app.h"
#include "library_output.h"

#include <unistd.h>
#include <ext/stdio_filebuf.h>

#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
    const int results_fd = ::dup(STDOUT_FILENO);
    const int failures_fd = ::dup(STDERR_FILENO);
    const int library_fd = ::dup(STDERR_FILENO);
    if (results_fd < 0 || failures_fd < 0 || library_fd < 0) {
        std::perror("qzctl: standard output");
        return 1;
    }
    const bool results_on_terminal = ::isatty(results_fd) != 0;
    int status = 0;
    {
        const qzctl::library_output::LibraryOutput library(library_fd);
        __gnu_cxx::stdio_filebuf<char> results_buffer(results_fd, std::ios::out);
        __gnu_cxx::stdio_filebuf<char> failures_buffer(failures_fd, std::ios::out);
        std::ostream results(&results_buffer);
        std::ostream failures(&failures_buffer);
        failures << std::unitbuf;  // each failure as it happens, among the library's lines
        status = qzctl::app::run(argc, argv, results, failures, results_on_terminal);
        results.flush();
        if (!results) {
            failures << "qzctl: cannot write to standard output\n";
            status = status == 0 ? 1 : status;
        }
        failures.flush();
    }
    return status;
}
