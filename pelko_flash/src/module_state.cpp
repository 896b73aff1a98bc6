/*
 * Resets the module state to its load defaults, closing every channel handle before the whole
 * state is replaced, then turning on index mode and unattended.
 */
#include "pelko_flash/module_state.h"

namespace pelko_flash {

void ModuleState::apply_load_defaults() {
    close_all_channels();
    *this = ModuleState{};
    index_mode = true;
    unattended = 1;
}

void ModuleState::close_all_channels() {
    for (auto& row : channel_handles) {
        for (auto& handle : row)
            handle.reset();
    }
}

}  // namespace pelko_flash
