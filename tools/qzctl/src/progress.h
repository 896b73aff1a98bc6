// How a running update shows itself: one redrawn bar per device on a terminal, plain lines
// (start, every tenth, finalising, outcome) otherwise, or nothing. Every method may be called
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace qzctl::progress {

class ProgressDisplay {
public:
    virtual ~ProgressDisplay() = default;
    // `slot` is the device's position in the labels given at construction.
    virtual void starting(std::size_t slot, uint32_t total_bytes) = 0;
    virtual void transferred(std::size_t slot, uint32_t bytes) = 0;
    virtual void finalizing(std::size_t slot) = 0;
    // The transfer succeeded; the device is awaited back from its restart.
    virtual void restarting(std::size_t slot) = 0;
    virtual void finished(std::size_t slot, bool ok, const std::string& outcome) = 0;
    // Draws the final state; called once every device has finished.
    virtual void close() = 0;
};

std::unique_ptr<ProgressDisplay> terminal_display(std::ostream& out,
                                                  std::vector<std::string> labels);
std::unique_ptr<ProgressDisplay> plain_display(std::ostream& out, std::vector<std::string> labels);
std::unique_ptr<ProgressDisplay> silent_display();

// "[##########----------]  50%", `width` characters between the brackets.
std::string bar(uint64_t done, uint64_t total, std::size_t width);

}  // namespace qzctl::progress
