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
#include <QValidator>

// The line's text for text put into it.
QString SendDataShown(const QString& text);

// The bytes a line sends; on a character with no byte, where it is (0-based, in UTF-16 units)
// and nothing else.
struct SendDataBytes {
    QByteArray bytes;
    qsizetype refusedAt = -1;
};
SendDataBytes SendDataWire(const QString& line);

// Keeps Send Data in the form above through every way text gets in (typing, the paste keys and
// menu, the middle button, a drop, an input method, setText).
class SendDataValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};
