#pragma once

// A system's error text, made to stand inside a sentence of ours. Windows gives its texts as
// whole sentences ("Access is denied." with a line break, from FormatMessage); the window puts
// them after a colon and goes on with its own full stop: "Cannot send "x.bin": Access is denied
// (error 5). Nothing was sent." So the blanks and line breaks around the text go, and one full
// stop at its end (not one of an ellipsis). POSIX texts have none, and stay as they are.

#include <QString>

QString ReasonText(const QString& systemText);
