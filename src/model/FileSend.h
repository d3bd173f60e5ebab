#pragma once

// A file being sent on the data connection (Send File...): the open file, read a piece at a
// time as the connection takes the bytes, and the count of how much of it has gone out.

#include "model/SendLedger.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

struct TFileSend {
    QFile file;
    // The file's name for the status line, and its full path for boxes.
    QString name;
    QString path;
    // The size when it was opened: what is sent.
    qint64 total = 0;
    SendLedger ledger;
    // One piece of the file, reused.
    QByteArray piece;
    QElapsedTimer sinceProgress;
    bool pumpPosted = false;
    bool progressPosted = false;
};
