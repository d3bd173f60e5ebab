#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Where a window whose frame is frame in size goes, so that it stands whole on available (the
// screen's area without panels): at designed when it fits there, else moved along each axis
// only as far as needed. Along an axis where it is larger than the area it starts at the
// area's edge, so that its title bar and first controls are on the screen.
QPoint FitOnScreen(const QRect& available, const QSize& frame, const QPoint& designed);

// Moves a top-level window, frame included, onto the available area of its screen, from where
// it stands now (its designed position before it is first shown).
void PlaceWindowOnScreen(QWidget& window);
