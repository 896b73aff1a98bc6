#include "headless_view.h"

namespace pelkoflash_gui::headless {

void HeadlessView::ResetRun() {
    log_.clear();
    last_line_passed_ = true;
    current_row_ = -1;
    runs_.clear();
}

void HeadlessView::ClearLog() {
    PassOn();
    log_.clear();
    last_line_passed_ = true;
}

void HeadlessView::PassOn() {
    if (last_line_passed_ || log_.empty())
        return;
    last_line_passed_ = true;
    if (current_row_ >= 0)
        runs_[current_row_].log.push_back(log_.back());
    if (on_log_line)
        on_log_line(log_.back());
}

void HeadlessView::Flush() {
    PassOn();
}

void HeadlessView::AppendLogLine(const std::string& line) {
    PassOn();
    log_.push_back(line);
    last_line_passed_ = false;
}

void HeadlessView::AppendToLastLogLine(const std::string& text) {
    if (log_.empty() || last_line_passed_) {
        // A passed-on line is not taken back: the continuation becomes a line of its own.
        AppendLogLine(text);
        return;
    }
    log_.back() += text;
}

void HeadlessView::DeviceRunStarted(int row) {
    PassOn();
    current_row_ = row;
    runs_[row].started = true;
}

void HeadlessView::DeviceRunEnded(int row, DeviceRunStep step) {
    PassOn();
    DeviceRunRecord& record = runs_[row];
    record.ended = true;
    record.step = step;
    current_row_ = -1;
}

void HeadlessView::DeviceChecked(int row, const DeviceCheck& check) {
    PassOn();
    DeviceRunRecord& record = runs_[row];
    record.check = check;
    // The line that tells how the device came back is its own last line.
    if (!log_.empty())
        record.log.push_back(log_.back());
}

}  // namespace pelkoflash_gui::headless
