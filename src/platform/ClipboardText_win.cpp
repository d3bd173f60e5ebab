/*
 * Puts a CR before each LF that lacks one and copies everything else unchanged.
 */
#include "platform/ClipboardText.h"

QString WithSystemLineBreaks(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // "\nx\r\n" gives "\r\nx\r\n"; i == 0 guards the look-back.
        if (text.at(i) == QLatin1Char('\n') && (i == 0 || text.at(i - 1) != QLatin1Char('\r')))
            out += QLatin1Char('\r');
        out += text.at(i);
    }
    return out;
}
