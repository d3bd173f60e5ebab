#include "app/WindowFont.h"

#include <QStringList>

// Closest to the classic 8-point dialog font in width among the fonts we install; at 7.5 points
// every caption fits its fixed size.
QFont WindowFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                      QStringLiteral("DejaVu Sans")});
    font.setPointSizeF(7.5);
    return font;
}
