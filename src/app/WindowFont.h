#pragma once

// The window's font, the system's own 8-point dialog face or the closest we install; one file
// per system (WindowFont_unix.cpp, WindowFont_win.cpp).

#include <QFont>

QFont WindowFont();
