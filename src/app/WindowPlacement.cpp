#include "app/WindowPlacement.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

int fitAxis(int designed, int length, int areaStart, int areaLength) {
    if (length >= areaLength)
        return areaStart;
    return std::clamp(designed, areaStart, areaStart + areaLength - length);
}

// The frame drawn around the client area by the designed layout: 581 x 396 outside a 573 x 369
// client area. It stands in for the real frame until the window system has reported that.
constexpr QSize DesignedFrame(8, 27);

} // namespace

QPoint FitOnScreen(const QRect& available, const QSize& frame, const QPoint& designed) {
    return QPoint(fitAxis(designed.x(), frame.width(), available.x(), available.width()),
                  fitAxis(designed.y(), frame.height(), available.y(), available.height()));
}

void PlaceWindowOnScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen)
        return;
    const QSize frame = window.frameGeometry().size().expandedTo(window.size() + DesignedFrame);
    const QPoint at = FitOnScreen(screen->availableGeometry(), frame, window.pos());
    if (at != window.pos())
        window.move(at);
}
