/*
 * Trims the text and drops one final '.': "Access is denied.\n" becomes "Access is denied".
 */
#include "platform/ReasonText.h"

QString ReasonText(const QString& systemText) {
    QString text = systemText.trimmed();
    if (text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1String("..")))
        text.chop(1);
    return text;
}
