// The library writes its diagnostic lines (left-out devices, failed connections) straight to the
// process's standard output and standard error, and some of them carry texts that a device chose.
// While a LibraryOutput exists, both descriptors lead into a pipe whose lines reach `terminal_fd`
// with their control characters escaped, so no device can drive the terminal through them.
#pragma once

#include <string>
#include <thread>

namespace qzctl::library_output {

class LibraryOutput {
public:
    // Takes ownership of `terminal_fd`. Without a pipe (no descriptors left) the library writes
    // to `terminal_fd` directly.
    explicit LibraryOutput(int terminal_fd);
    // Points both descriptors at `terminal_fd` again and waits until every line has been written.
    ~LibraryOutput();
    LibraryOutput(const LibraryOutput&) = delete;
    LibraryOutput& operator=(const LibraryOutput&) = delete;

private:
    void copy_lines(int read_fd);

    int terminal_fd_;
    std::thread copier_;
};

}  // namespace qzctl::library_output
