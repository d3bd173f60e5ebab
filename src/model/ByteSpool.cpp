/*
 * Keeps the newest bytes of a stream that is appended piece by piece, and reads them back by their
 * position in the whole stream. Bytes gather in memory until memoryBytes_ would be passed, then
 * move to a chain of temporary file segments, and the oldest segment goes once a new one is needed
 * past FileSegments. dropped_ counts the bytes given up at the front, so a position always names
 * the same byte. Once a file cannot be made or written, fileFailed_ turns the spool into a bounded
 * run of memory blocks, and the failure goes to report_, or to ShowError when there is none. Clear
 * resets all of this, the failure included, so the next Append tries files again.
 */
#include "model/ByteSpool.h"

#include "platform/ErrorReporter.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <utility>

namespace {

// An empty value means the default list of directories from SpoolDirectories.
QString& spoolDirectory() {
    static QString instance;
    return instance;
}

QString cacheDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

// "64 MiB", "256 KiB" or "1000 bytes".
QString sizeText(qint64 bytes) {
    // For example, 65536 gives "64 KiB", while 1536 is not a whole number of KiB and gives "1536
    // bytes".
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString quoted(const QString& path) {
    return QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"');
}

QString capitalised(QString text) {
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

void SetSpoolDirectory(const QString& directory) {
    spoolDirectory() = directory;
}

// The cache directory is the user's and on disk on every common system, while the temporary
// directory is often a tmpfs, held in memory and swap.
QStringList SpoolDirectories() {
    // A directory that has been set is the only one tried, with no fallback to the cache or
    // temporary directory.
    if (!spoolDirectory().isEmpty())
        return {spoolDirectory()};
    QStringList directories;
    if (const QString cache = cacheDirectory(); !cache.isEmpty())
        directories << cache;
    directories << QDir::tempPath();
    return directories;
}

// Each bound is split evenly among its segments or blocks, with at least 1 byte each, so a bound
// smaller than the count still lets the filling loops make progress.
ByteSpool::ByteSpool(qsizetype memoryBytes, qint64 fileBytes, qsizetype fallbackMemoryBytes,
                     const QString& what, FailureReport report)
    : memoryBytes_(memoryBytes)
    , segmentBytes_(std::max<qint64>(1, fileBytes / FileSegments))
    , blockBytes_(std::max<qsizetype>(1, fallbackMemoryBytes / MemoryBlocks))
    , what_(what)
    , report_(std::move(report)) {}

void ByteSpool::Clear() {
    files_.clear();
    memory_.clear();
    fileSize_ = 0;
    memorySize_ = 0;
    dropped_ = 0;
    fileFailed_ = false;
}

// Counts capacity rather than size, because every block reserves blockBytes_ up front.
qsizetype ByteSpool::MemoryHeld() const {
    qsizetype held = 0;
    for (const QByteArray& block : memory_)
        held += block.capacity();
    return held;
}

void ByteSpool::Append(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return;
    // Before any file exists, the whole of memoryBytes_ is kept in memory; after that, at most
    // WriteBytes waits in memory before it is flushed to the files.
    const qsizetype held = files_.empty() ? memoryBytes_ : std::min(memoryBytes_, WriteBytes);
    if (!fileFailed_ && memorySize_ + bytes.size() > held) {
        WriteMemoryToFiles();
        // The bytes go straight to the files only when memory was fully flushed, so no new byte
        // reaches a file ahead of older bytes still held in memory. Whatever a short write leaves
        // over is kept in memory.
        if (memorySize_ == 0 && !fileFailed_)
            bytes = bytes.sliced(WriteToFiles(bytes));
    }
    AppendToMemory(bytes);
}

void ByteSpool::AppendToMemory(QByteArrayView bytes) {
    // A spool that already held more blocks when the files failed is first trimmed down to
    // MemoryBlocks blocks.
    while (fileFailed_ && qsizetype(memory_.size()) > MemoryBlocks)
        DropOldestBlock();
    while (!bytes.isEmpty()) {
        if (memory_.empty() || memory_.back().size() >= blockBytes_) {
            if (fileFailed_ && qsizetype(memory_.size()) >= MemoryBlocks)
                DropOldestBlock();
            memory_.emplace_back().reserve(blockBytes_);
        }
        QByteArray& block = memory_.back();
        const qsizetype n = std::min(bytes.size(), blockBytes_ - block.size());
        block.append(bytes.first(n));
        memorySize_ += n;
        bytes = bytes.sliced(n);
    }
}

void ByteSpool::DropOldestBlock() {
    // The files hold older bytes than any block: they go first, or what is kept would have a
    // gap.
    for (const Segment& segment : files_)
        dropped_ += segment.size;
    files_.clear();
    fileSize_ = 0;
    // When no block is left, only the files were dropped.
    if (memory_.empty())
        return;
    dropped_ += memory_.front().size();
    memorySize_ -= memory_.front().size();
    memory_.pop_front();
}

void ByteSpool::WriteMemoryToFiles() {
    while (!memory_.empty()) {
        QByteArray& block = memory_.front();
        const qsizetype written = WriteToFiles(block);
        memorySize_ -= written;
        // A short write has already set fileFailed_, so the rest of this block stays in front of
        // the others, in its order.
        if (written < block.size()) {
            block.remove(0, written);
            return;
        }
        if (memory_.size() == 1) {
            block.resize(0); // its buffer serves the next bytes
            return;
        }
        memory_.pop_front();
    }
}

qsizetype ByteSpool::WriteToFiles(QByteArrayView bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        // A new segment starts only when there is none or the last is full; if one cannot be
        // started, writing stops and the caller keeps the rest.
        if ((files_.empty() || files_.back().size >= segmentBytes_) && !StartSegment())
            break;
        Segment& segment = files_.back();
        // n never runs past the segment's end, so no segment grows beyond segmentBytes_.
        const qint64 n = std::min<qint64>(bytes.size() - written, segmentBytes_ - segment.size);
        QString reason;
        const qint64 done = segment.file.WriteAt(segment.size, bytes.sliced(written, n), &reason);
        segment.size += done;
        fileSize_ += done;
        written += done;
        if (done < n) {
            FailFiles(QStringLiteral("Cannot write %1 to its temporary file in %2")
                          .arg(what_, quoted(fileDirectory_)),
                      reason);
            break;
        }
    }
    return written;
}

bool ByteSpool::StartSegment() {
    Segment segment;
    QStringList failures;
    // Only the default cache directory is created here; a directory that was set must already
    // exist.
    const QString cache = spoolDirectory().isEmpty() ? cacheDirectory() : QString();
    for (const QString& directory : SpoolDirectories()) {
        if (directory == cache)
            QDir().mkpath(directory);
        QString reason;
        if (segment.file.Create(directory, &reason)) {
            fileDirectory_ = directory;
            // The oldest goes only once its successor exists: a failure loses nothing kept.
            if (qsizetype(files_.size()) >= FileSegments) {
                dropped_ += files_.front().size;
                fileSize_ -= files_.front().size;
                files_.pop_front();
            }
            files_.push_back(std::move(segment));
            return true;
        }
        failures << QStringLiteral("in %1: %2").arg(quoted(directory), reason);
    }
    FailFiles(QStringLiteral("Cannot make a temporary file for %1 ").arg(what_) +
                  failures.join(QStringLiteral("; ")),
              {});
    return false;
}

void ByteSpool::FailFiles(const QString& what, const QString& reason) {
    fileFailed_ = true;
    const QString message =
        what + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason) +
        QStringLiteral(". %1 is kept in memory instead, the newest %2 of it at most.")
            .arg(capitalised(what_), sizeText(FallbackMemoryBytes()));
    if (report_)
        report_(message);
    else
        ShowError(message);
}

qint64 ByteSpool::ReadAt(qint64 position, char* buffer, qint64 size, QString* reason) const {
    // Bytes before dropped_ are no longer kept, and asking for them reads nothing rather than
    // failing.
    if (position < dropped_ || size <= 0)
        return 0;
    qint64 done = 0;
    // Example: with dropped_ 100, one segment of 50 bytes and position 120 with size 40, at is 20
    // and 30 bytes come from the file. start then becomes 150, so the first block is read from its
    // offset 0 for the last 10 bytes.
    qint64 start = dropped_; // position of the piece looked at
    for (const Segment& segment : files_) {
        if (done == size)
            return done;
        const qint64 at = position + done - start;
        if (at < segment.size) {
            const qint64 want = std::min(size - done, segment.size - at);
            // A file read may return less than asked for, so it is repeated until want bytes have
            // arrived.
            for (qint64 got = 0; got < want;) {
                const qint64 n =
                    segment.file.ReadAt(at + got, buffer + done + got, want - got, reason);
                if (n <= 0) {
                    if (n == 0)
                        *reason = QStringLiteral("the temporary file ended early");
                    return -1;
                }
                got += n;
            }
            done += want;
        }
        start += segment.size;
    }
    for (const QByteArray& block : memory_) {
        if (done == size)
            return done;
        const qint64 at = position + done - start;
        if (at < block.size()) {
            const qint64 want = std::min<qint64>(size - done, block.size() - at);
            std::copy_n(block.constData() + at, want, buffer + done);
            done += want;
        }
        start += block.size();
    }
    // Returns fewer than size bytes when the request runs past the end of what is kept.
    return done;
}
