#pragma once

// Settings records for the simulator's tests: to and from bytes, and the five texts from one
// spaced line ("9600 none 8 1 none").

#include "protocol/PortSettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>

inline QByteArray BytesOf(const TPortSettingsRecord& record) {
    return QByteArray(reinterpret_cast<const char*>(record.Bytes.data()),
                      TPortSettingsRecord::Size);
}

inline TPortSettingsRecord RecordOf(const QByteArray& bytes) {
    TPortSettingsRecord record;
    std::copy_n(bytes.cbegin(), std::min<qsizetype>(bytes.size(), TPortSettingsRecord::Size),
                record.Bytes.begin());
    return record;
}

inline TPortSettingsTexts Texts(const QString& spaced) {
    const QStringList t = spaced.split(QLatin1Char(' '));
    return TPortSettingsTexts{t[0].toStdString(), t[1].toStdString(), t[2].toStdString(),
                              t[3].toStdString(), t[4].toStdString()};
}
