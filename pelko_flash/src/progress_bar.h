#pragma once

#include <cstdint>

#include "pelko_flash/message_sink.h"

namespace pelko_flash {

// Redraws a 60-cell bar in place (backspaces first) when its filled cell count changed since the
// last drawing; every piece goes to the sink as its own message.
void draw_progress_bar(MessageSink& sink, int& last_bar_cells, std::uint32_t reached,
                       std::uint32_t total);

}  // namespace pelko_flash
