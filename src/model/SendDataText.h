#pragma once

// What Send Data shows and sends. The line shows what it sends: each character that would not be
// seen as itself (a control code, CR and LF of a multi-line paste among them, or a no-break
// space) is shown as the receive area shows its byte, by its form: "line one‹CR›‹LF›line two".
// And a form in the line, typed or pasted (copied from the receive area, say), goes out as its
// byte, ‹ESC› as 0x1B; every other character as its byte in the window's code page
// (platform/CodePage.h). A tab stays a tab. On Windows a pasted line break is CR LF, as the
// clipboard held it (platform/ClipboardText.h).

#include <QByteArray>
#include <QString>

// The line's text for text put into it.
QString SendDataShown(const QString& text);

// The bytes a line sends; on a character with no byte, where it is (0-based, in UTF-16 units)
// and nothing else.
struct SendDataBytes {
    QByteArray bytes;
    qsizetype refusedAt = -1;
};
SendDataBytes SendDataWire(const QString& line);

// The line's text after an edit that left input with the caret at *pos (pasted line breaks
// become the system's, then forms), and *pos moved to the same place in it.
QString SendDataEdited(const QString& input, qsizetype* pos);
