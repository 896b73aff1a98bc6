/*
 * Builds the window's fonts; each family list is tried in order, and the first installed face is
 * used.
 */
#include "fonts.hpp"

#include <QStringList>

namespace pelkoflash_gui::window {

QFont dialog_font(int point_size, bool bold) {
    QFont font;
    font.setFamilies({"Tahoma", "Liberation Sans", "DejaVu Sans"});
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

QFont fixed_font(int point_size) {
    QFont font;
    font.setFamilies({"Courier New", "Liberation Mono", "DejaVu Sans Mono"});
    // The hint lets font matching pick a monospaced face when none of the listed families is
    // installed.
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSize(point_size);
    return font;
}

}  // namespace pelkoflash_gui::window
