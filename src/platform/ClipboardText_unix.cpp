/*
 * Returns the text unchanged; no line break is rewritten here.
 */
#include "platform/ClipboardText.h"

QString WithSystemLineBreaks(const QString& text) {
    return text;
}
