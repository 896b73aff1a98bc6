#pragma once

#include <QFont>

namespace pelkoflash_gui::window {

// The window's fonts, with metric-compatible stand-ins where the original faces are missing.
QFont dialog_font(int point_size = 8, bool bold = false);  // Tahoma
QFont fixed_font(int point_size);                          // Courier New

}  // namespace pelkoflash_gui::window
