/*
 * Points descriptors 1 and 2 into a pipe for as long as the object lives. A copier thread reads
 * the pipe, escapes each line with terminal_text::printable and writes it to the owned terminal
 * descriptor. The destructor re-points both descriptors at the terminal, which ends the pipe and
 * lets the copier finish before that descriptor is closed.
 */
#include "library_output.h"

#include "terminal_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qzctl::library_output {

namespace {

// Loops because write may take only part of the text. An interrupted call is retried; any other
// failure or a zero-byte write drops the rest.
void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // nowhere left to report to
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

LibraryOutput::LibraryOutput(int terminal_fd) : terminal_fd_(terminal_fd) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        ::dup2(terminal_fd_, STDOUT_FILENO);
        ::dup2(terminal_fd_, STDERR_FILENO);
        return;
    }
    // Flushes stdio first so text buffered before the redirection still reaches the old
    // destination instead of the pipe.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(ends[1], STDOUT_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
    const int read_fd = ends[0];
    copier_ = std::thread([this, read_fd] { copy_lines(read_fd); });
}

LibraryOutput::~LibraryOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    // The pipe's last write ends go; the copier reads to the end and stops.
    ::dup2(terminal_fd_, STDOUT_FILENO);
    ::dup2(terminal_fd_, STDERR_FILENO);
    if (copier_.joinable())
        copier_.join();
    ::close(terminal_fd_);
}

void LibraryOutput::copy_lines(int read_fd) {
    std::string pending;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(read_fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // `pending` keeps a line's unfinished tail across reads, so a line split between reads is
        // escaped whole; the complete lines of one read go out in a single write.
        pending.append(chunk, static_cast<std::size_t>(n));
        std::string lines;
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            lines += terminal_text::printable(std::string_view(pending).substr(0, end)) + '\n';
            pending.erase(0, end + 1);
        }
        write_all(terminal_fd_, lines);
    }
    // Text after the last newline is still written when the pipe ends, with a newline added.
    if (!pending.empty())
        write_all(terminal_fd_, terminal_text::printable(pending) + '\n');
    ::close(read_fd);
}

}  // namespace qzctl::library_output
