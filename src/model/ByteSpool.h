#pragma once

#include "platform/SystemFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

// Where temporary files of kept bytes are made. An empty text (the default) means the user's
// cache directory, made if need be, and where no file can be made there, QDir::tempPath().
void SetSpoolDirectory(const QString& directory);
// The directories tried, in order.
QStringList SpoolDirectories();

// The newest bytes of a stream, as they were appended, at one byte of storage per byte. What is
// kept is always one run of the stream ending at the newest byte; Dropped() says how many of the
// first bytes are gone. A byte's position counts from the first byte appended since the spool
// was made or cleared, and never changes.
//
// The first memoryBytes are held in memory; beyond that the bytes go, WriteBytes at a time, to
// temporary files that only the user can read and that have no name on disk, so nothing is left
// behind when the process ends. The files hold at most fileBytes, in FileSegments files of equal
// size: once they are full, the oldest file is dropped whole for a new one, so the files keep
// between 15/16 of fileBytes and all of it. When a file can't be made or written, one error box
// says so and the bytes go on in memory, at most fallbackMemoryBytes of them in blocks of a
// sixteenth of that; a block is dropped whole, the oldest first (and the files before it).
class ByteSpool {
public:
    static constexpr int FileSegments = 16;
    static constexpr int MemoryBlocks = 16;
    // Once bytes go to the files, they are written at most this many at a time: a write of
    // 4 MiB into the system's cache held the window for several milliseconds during a flood.
    static constexpr qsizetype WriteBytes = 256 * 1024;

    // Told once that the files failed and the bytes go on in memory, in words.
    using FailureReport = std::function<void(const QString& message)>;

    // what names the bytes in the message ("the received data"); without a report of its own,
    // the message is shown in an error box.
    ByteSpool(qsizetype memoryBytes, qint64 fileBytes, qsizetype fallbackMemoryBytes,
              const QString& what, FailureReport report = {});
    ByteSpool(const ByteSpool&) = delete;
    ByteSpool& operator=(const ByteSpool&) = delete;

    void Append(QByteArrayView bytes);
    // Forgets every byte and the temporary files; the next byte is at position 0 again.
    void Clear();
    // The bytes kept: positions Dropped() to End().
    qint64 Size() const { return fileSize_ + memorySize_; }
    qint64 End() const { return dropped_ + Size(); }
    qint64 Dropped() const { return dropped_; }
    // True while part of the bytes is in temporary files.
    bool InTemporaryFile() const { return !files_.empty(); }
    // Memory that holds bytes (capacity, not only the bytes in use).
    qsizetype MemoryHeld() const;
    // The most bytes kept in memory once no file can be written.
    qsizetype FallbackMemoryBytes() const { return blockBytes_ * MemoryBlocks; }
    // True once the files failed and the bytes go on in memory.
    bool FilesFailed() const { return fileFailed_; }

    // Reads up to size bytes from position on into buffer and returns how many: fewer only at
    // the end of what is kept, 0 for a position that is not kept (dropped, or at or past End()),
    // -1 when a temporary file can't be read, which reason then names.
    qint64 ReadAt(qint64 position, char* buffer, qint64 size, QString* reason) const;

private:
    struct Segment {
        UnnamedFile file;
        qint64 size = 0;
    };

    // Writes bytes at the end of the temporary files, making files as needed; returns how many
    // were written. On a failure it shows one box, and from then on the bytes stay in memory.
    qsizetype WriteToFiles(QByteArrayView bytes);
    // Moves the bytes in memory to the temporary files, as far as they can take them.
    void WriteMemoryToFiles();
    // Starts a new file segment; once it exists, drops the oldest if all were in use.
    bool StartSegment();
    void AppendToMemory(QByteArrayView bytes);
    // Drops the oldest memory block, and every file before it.
    void DropOldestBlock();
    void FailFiles(const QString& what, const QString& reason);

    qsizetype memoryBytes_;
    qint64 segmentBytes_;
    qsizetype blockBytes_;
    QString what_;
    FailureReport report_;
    // The bytes kept are the segments', oldest first, then the memory blocks'.
    std::deque<Segment> files_;
    std::deque<QByteArray> memory_;
    qint64 fileSize_ = 0;
    qint64 memorySize_ = 0;
    qint64 dropped_ = 0;
    QString fileDirectory_;
    bool fileFailed_ = false;
};
