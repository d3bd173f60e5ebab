#pragma once

// A file being sent on the data connection (Send File...): the open file, read a piece at a
// time as the connection takes the bytes, and the count of how much of it has gone out.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <vector>

// How much of a file the system has taken when lines sent meanwhile share the send queue. The
// queue is first in, first out, so the bytes still queued are always the newest handed over.
class SendLedger {
public:
    void AddFile(qint64 bytes);
    void AddLine(qint64 bytes);
    qint64 FileHanded() const { return fileHanded_; }
    // Bytes of the file the system has taken while pending bytes (file or lines) still wait.
    qint64 FileTaken(qint64 pending) const;
    // Bytes of lines among the pending ones.
    qint64 LinesPending(qint64 pending) const;

private:
    struct Span {
        qint64 start = 0;
        qint64 end = 0;
    };
    qint64 handed_ = 0;
    qint64 fileHanded_ = 0;
    // Where the lines lie in everything handed over; a user's few clicks, never many.
    std::vector<Span> lines_;
};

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
