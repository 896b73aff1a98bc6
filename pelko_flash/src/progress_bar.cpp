/*
 * Draws a 60-cell text progress bar, redrawing only when the filled count changes: 500 of 1000
 * bytes gives 30 cells and " 50% [", and a zero total counts as complete.
 */
#include "progress_bar.h"

namespace pelko_flash {

void draw_progress_bar(MessageSink& sink, int& last_bar_cells, std::uint32_t reached,
                       std::uint32_t total) {
    constexpr int kCells = 60;
    const float fraction =
        total == 0 ? 1.0f : static_cast<float>(reached) / static_cast<float>(total);
    const int cells = static_cast<int>(fraction * kCells);
    if (cells == last_bar_cells)
        return;
    for (int i = 0; i < 65; ++i)
        sink.emit("\b");
    sink.emit("%3d%% [", static_cast<int>(fraction * 100));
    for (int i = 0; i < cells; ++i)
        sink.emit("=");
    for (int i = cells; i < kCells; ++i)
        sink.emit(" ");
    sink.emit("]");
    last_bar_cells = cells;
}

}  // namespace pelko_flash
