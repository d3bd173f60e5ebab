/*
 * Logs file and line bytes in the order they were handed to one queue, each line as a span of the
 * running offset handed_.
 */
#include "model/SendLedger.h"

#include <algorithm>

void SendLedger::AddFile(qint64 bytes) {
    handed_ += bytes;
    fileHanded_ += bytes;
}

void SendLedger::AddLine(qint64 bytes) {
    lines_.push_back({handed_, handed_ + bytes});
    handed_ += bytes;
}

qint64 SendLedger::FileTaken(qint64 pending) const {
    const qint64 taken = std::clamp<qint64>(handed_ - pending, 0, handed_);
    qint64 linesTaken = 0;
    for (const Span& s : lines_)
        linesTaken += std::clamp<qint64>(taken - s.start, 0, s.end - s.start);
    return taken - linesTaken;
}

qint64 SendLedger::LinesPending(qint64 pending) const {
    const qint64 taken = std::clamp<qint64>(handed_ - pending, 0, handed_);
    qint64 lines = 0;
    for (const Span& s : lines_)
        lines += s.end - s.start;
    return lines - (taken - FileTaken(pending));
}
