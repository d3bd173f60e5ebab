#pragma once

// Text taken from the system (the clipboard, a drop) with the system's own line breaks. Windows
// keeps text with CR LF, and Qt gives it back with LF alone: there each LF that follows no CR
// is a CR LF again. Elsewhere the text stays as it came. One file per system
// (ClipboardText_unix.cpp, ClipboardText_win.cpp).

#include <QString>

QString WithSystemLineBreaks(const QString& text);
