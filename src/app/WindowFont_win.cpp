#include "app/WindowFont.h"

#include <QStringList>

// Windows' own 8-point dialog face: "MS Shell Dlg 2" maps to Tahoma (or its successor) on every
// version, the font the layout's sizes were made for.
QFont WindowFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Shell Dlg 2"), QStringLiteral("Tahoma")});
    font.setPointSize(8);
    return font;
}
