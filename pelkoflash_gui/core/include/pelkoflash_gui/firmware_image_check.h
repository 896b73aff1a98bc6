#pragma once
// The one check every front end makes before a firmware image is sent to a device.

#include <filesystem>
#include <optional>
#include <string>

namespace pelkoflash_gui {

// Why `file` cannot be sent as a firmware image (it is missing, not a regular file, empty or
// unreadable), or nothing when it can. The file is opened and its first byte read, as the
// transfer will.
std::optional<std::string> FirmwareImageProblem(const std::filesystem::path& file);

}  // namespace pelkoflash_gui
