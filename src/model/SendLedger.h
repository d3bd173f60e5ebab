#pragma once

#include <QtGlobal>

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
