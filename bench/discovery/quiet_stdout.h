// Keeps standard output (where the scan reports devices it leaves out) away from a benchmark's
// report while an instance lives; the report goes on afterwards.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace discovery_bench {

class QuietStdout {
public:
    QuietStdout() : saved_(::dup(STDOUT_FILENO)) {
        std::cout.flush();
        std::fflush(stdout);
        if (std::freopen("/dev/null", "w", stdout) == nullptr)
            std::perror("/dev/null");
    }
    ~QuietStdout() {
        std::cout.flush();
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int saved_;
};

}  // namespace discovery_bench
