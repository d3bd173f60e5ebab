/*
 * Formats counts with English digit grouping regardless of the system's language.
 */
#include "model/CountText.h"

#include <QLocale>

QString CountText(qint64 n) {
    return QLocale(QLocale::English).toString(n);
}
