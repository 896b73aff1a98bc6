/*
 * Implements the three ProgressDisplay variants. TerminalDisplay keeps one DeviceProgress per slot
 * and rewrites its whole block of lines in place with ANSI cursor moves. PlainDisplay appends a
 * labelled line per event, and for byte counts writes at most one line per tenth. SilentDisplay
 * drops every event. The two visible displays lock a mutex in each callback, so worker threads can
 * report at the same time while every frame or line goes out whole. `bar` builds the gauge text
 * that TerminalDisplay rows show.
 */
#include "progress.h"

#include "table.h"

#include <chrono>
#include <mutex>

namespace qzctl::progress {

namespace {

// Waiting lasts until `starting` is called. Done and Failed come from `finished`'s ok flag; both
// show the outcome text.
enum class Phase { Waiting, Sending, Finalizing, Restarting, Done, Failed };

struct DeviceProgress {
    Phase phase = Phase::Waiting;
    uint32_t total = 0;
    uint32_t sent = 0;
    std::string outcome;
};

// Gives an integer percentage rounded down, with done capped at total and an empty total counted
// as complete. For example, 1 of 3 gives 33, 5 of 3 gives 100, and 0 of 0 gives 100.
unsigned percent(uint64_t done, uint64_t total) {
    if (total == 0)
        return 100;
    return static_cast<unsigned>(std::min<uint64_t>(done, total) * 100 / total);
}

// Pads by terminal display width rather than by bytes, so labels with multi-byte characters still
// line up. Text that is already wider is left as it is.
std::string padded(std::string text, std::size_t width) {
    const std::size_t shown = table::display_width(text);
    if (shown < width)
        text.append(width - shown, ' ');
    return text;
}

// Bars redrawn in place with cursor movements. Redraws at most every 50 ms while bytes flow, at
// once when a device changes phase.
class TerminalDisplay final : public ProgressDisplay {
public:
    TerminalDisplay(std::ostream& out, std::vector<std::string> labels)
        : out_(out), labels_(std::move(labels)), devices_(labels_.size()) {
        for (const auto& label : labels_)
            label_width_ = std::max(label_width_, table::display_width(label));
        std::lock_guard lock(mutex_);
        // The first frame is drawn at construction, with every row saying "waiting", so the later
        // cursor-up moves find a block of rows to overwrite.
        draw();
    }

    void starting(std::size_t slot, uint32_t total_bytes) override {
        update(slot, true, [&](DeviceProgress& device) {
            device.phase = Phase::Sending;
            device.total = total_bytes;
        });
    }
    void transferred(std::size_t slot, uint32_t bytes) override {
        update(slot, false, [&](DeviceProgress& device) { device.sent = bytes; });
    }
    void finalizing(std::size_t slot) override {
        update(slot, true, [&](DeviceProgress& device) { device.phase = Phase::Finalizing; });
    }
    void restarting(std::size_t slot) override {
        update(slot, true, [&](DeviceProgress& device) { device.phase = Phase::Restarting; });
    }
    void finished(std::size_t slot, bool ok, const std::string& outcome) override {
        update(slot, true, [&](DeviceProgress& device) {
            device.phase = ok ? Phase::Done : Phase::Failed;
            device.outcome = outcome;
        });
    }
    void close() override {
        std::lock_guard lock(mutex_);
        draw();
    }

private:
    template <typename Change>
    void update(std::size_t slot, bool phase_change, Change change) {
        // Applies the change and redraws under one lock. A phase change always redraws; a byte
        // count redraws only when 50 ms have passed since the last frame. A skipped count is still
        // stored and shows in the next frame.
        std::lock_guard lock(mutex_);
        change(devices_.at(slot));
        const auto now = std::chrono::steady_clock::now();
        if (phase_change || now - last_draw_ >= std::chrono::milliseconds(50))
            draw();
    }

    std::string line(std::size_t slot) const {
        const DeviceProgress& device = devices_[slot];
        // Every phase except Waiting shows the bar built from sent and total. Done and Failed rows
        // end with the outcome text.
        std::string text =
            padded(labels_[slot], label_width_) + "  " + bar(device.sent, device.total, 30);
        switch (device.phase) {
            case Phase::Waiting:
                return padded(labels_[slot], label_width_) + "  waiting";
            case Phase::Sending:
                return text + "  sending";
            case Phase::Finalizing:
                return text + "  finalizing";
            case Phase::Restarting:
                return text + "  waiting for the device to restart";
            case Phase::Done:
            case Phase::Failed:
                return text + "  " + device.outcome;
        }
        return text;
    }

    void draw() {
        std::string frame;
        // After the first frame, the cursor first moves up by the row count and each row is
        // cleared before it is rewritten. This assumes the previous frame's rows are the last
        // lines on the terminal. With no labels, nothing is drawn and drawn_ stays false.
        if (drawn_)
            frame += "\x1b[" + std::to_string(labels_.size()) + "A";
        for (std::size_t slot = 0; slot < labels_.size(); ++slot)
            frame += "\r\x1b[2K" + line(slot) + "\n";
        out_ << frame << std::flush;
        drawn_ = !labels_.empty();
        last_draw_ = std::chrono::steady_clock::now();
    }

    std::ostream& out_;
    std::vector<std::string> labels_;
    std::size_t label_width_ = 0;
    std::mutex mutex_;
    std::vector<DeviceProgress> devices_;
    bool drawn_ = false;
    // Starts at the clock's epoch, so the first byte count after construction can redraw without
    // waiting.
    std::chrono::steady_clock::time_point last_draw_{};
};

// One line per event worth a line: start, each further tenth of the transfer, finalising, the
// outcome. Lines of different devices never interleave.
class PlainDisplay final : public ProgressDisplay {
public:
    PlainDisplay(std::ostream& out, std::vector<std::string> labels)
        : out_(out),
          labels_(std::move(labels)),
          devices_(labels_.size()),
          tenths_(labels_.size(), 0) {}

    void starting(std::size_t slot, uint32_t total_bytes) override {
        std::lock_guard lock(mutex_);
        devices_.at(slot).total = total_bytes;
        write(slot, "starting, " + std::to_string(total_bytes) + " bytes");
    }
    void transferred(std::size_t slot, uint32_t bytes) override {
        std::lock_guard lock(mutex_);
        DeviceProgress& device = devices_.at(slot);
        device.sent = bytes;
        // A line is written only when the completed tenth grows. With total 1000, 340 bytes gives
        // tenth 3 and the line "30% (340/1000 bytes)"; later calls up to 399 bytes write nothing.
        const unsigned tenth = percent(bytes, device.total) / 10;
        if (tenth <= tenths_[slot])
            return;
        tenths_[slot] = tenth;
        write(slot, std::to_string(tenth * 10) + "% (" + std::to_string(bytes) + "/" +
                        std::to_string(device.total) + " bytes)");
    }
    void finalizing(std::size_t slot) override {
        std::lock_guard lock(mutex_);
        write(slot, "finalizing");
    }
    void restarting(std::size_t slot) override {
        std::lock_guard lock(mutex_);
        write(slot, "waiting for the device to restart");
    }
    void finished(std::size_t slot, bool, const std::string& outcome) override {
        std::lock_guard lock(mutex_);
        write(slot, outcome);
    }
    void close() override { out_ << std::flush; }

private:
    void write(std::size_t slot, const std::string& text) {
        // Flushes every line so it appears at once. Callers hold mutex_, which keeps devices'
        // lines from interleaving.
        out_ << labels_.at(slot) << ": " << text << '\n' << std::flush;
    }

    std::ostream& out_;
    std::vector<std::string> labels_;
    std::mutex mutex_;
    std::vector<DeviceProgress> devices_;
    std::vector<unsigned> tenths_;
};

// Needs no stream or labels; every event is dropped.
class SilentDisplay final : public ProgressDisplay {
public:
    void starting(std::size_t, uint32_t) override {}
    void transferred(std::size_t, uint32_t) override {}
    void finalizing(std::size_t) override {}
    void restarting(std::size_t) override {}
    void finished(std::size_t, bool, const std::string&) override {}
    void close() override {}
};

}  // namespace

// Filled cells are width × share / 100, rounded down, and the percentage is right-aligned to three
// characters after the bracket's space. Width 30 at 50% gives 15 '#', 15 '-' and "]  50%"; at 100%
// it ends "] 100%".
std::string bar(uint64_t done, uint64_t total, std::size_t width) {
    const unsigned share = percent(done, total);
    const std::size_t filled = width * share / 100;
    std::string text = "[" + std::string(filled, '#') + std::string(width - filled, '-') + "] ";
    const std::string number = std::to_string(share);
    text.append(3 - std::min<std::size_t>(3, number.size()), ' ');
    return text + number + "%";
}

std::unique_ptr<ProgressDisplay> terminal_display(std::ostream& out,
                                                  std::vector<std::string> labels) {
    return std::make_unique<TerminalDisplay>(out, std::move(labels));
}

std::unique_ptr<ProgressDisplay> plain_display(std::ostream& out, std::vector<std::string> labels) {
    return std::make_unique<PlainDisplay>(out, std::move(labels));
}

std::unique_ptr<ProgressDisplay> silent_display() {
    return std::make_unique<SilentDisplay>();
}

}  // namespace qzctl::progress
