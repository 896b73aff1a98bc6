#pragma once

#include <string>

#include "driver_channel.h"
#include "pelko_flash/programmer.h"

namespace pelko_flash {

// Writes one image file into a device over its open programming channel: load and check, EAN
// comparison, start, download by the procedure the device chose, commit. True on success. The
// channel stays open either way.
bool run_programming(Programmer& programmer, Device& device, const std::string& image_path);

}  // namespace pelko_flash
