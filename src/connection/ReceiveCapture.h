#pragma once

#include "platform/SystemFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <deque>

// Where temporary files of received data are made. An empty text (the default) means the
// user's cache directory, made if need be, and where no file can be made there,
// QDir::tempPath().
void SetReceiveCaptureDirectory(const QString& directory);
// The directories tried, in order.
QStringList ReceiveCaptureDirectories();

// The newest bytes received on the data connection, as they were received, at one byte of
// storage per byte: the receive area shows only the most recent output, in display forms, while
// this keeps much more of it for saving. What is kept is always one run of the stream ending at
// the newest byte; Dropped() says how many of the first bytes are gone.
//
// The first memoryBytes are held in memory; beyond that the bytes go, WriteBytes at a time, to
// temporary files that only the user can read and that have no name on disk, so nothing is left
// behind when the process ends. The files hold at most fileBytes, in FileSegments files of equal
// size: once they are full, the oldest file is dropped whole for a new one, so the files keep
// between 15/16 of fileBytes and all of it. When a file can't be made or written, one error box
// says so and the bytes go on in memory, at most fallbackMemoryBytes of them in blocks of a
// sixteenth of that; a block is dropped whole, the oldest first (and the files before it).
class ReceiveCapture {
public:
    static constexpr qsizetype MemoryBytes = 4 * 1024 * 1024;
    static constexpr qint64 FileBytes = qint64(1024) * 1024 * 1024;
    static constexpr qsizetype FallbackMemoryBytes = 64 * 1024 * 1024;
    static constexpr int FileSegments = 16;
    static constexpr int MemoryBlocks = 16;
    // Once bytes go to the files, they are written at most this many at a time: a write of
    // memoryBytes (4 MiB) into the system's cache held the window for several milliseconds
    // during a flood.
    static constexpr qsizetype WriteBytes = 256 * 1024;

    explicit ReceiveCapture(qsizetype memoryBytes = MemoryBytes, qint64 fileBytes = FileBytes,
                            qsizetype fallbackMemoryBytes = FallbackMemoryBytes);
    ReceiveCapture(const ReceiveCapture&) = delete;
    ReceiveCapture& operator=(const ReceiveCapture&) = delete;

    void Append(QByteArrayView bytes);
    // Forgets every byte and the temporary files; the next bytes start a new capture.
    void Clear();
    // The bytes kept: the last Size() of the Received() bytes.
    qint64 Size() const { return fileSize_ + memorySize_; }
    qint64 Received() const { return dropped_ + Size(); }
    // How many of the first bytes received are no longer kept.
    qint64 Dropped() const { return dropped_; }
    // True while part of the capture is in temporary files.
    bool InTemporaryFile() const { return !files_.empty(); }
    // Memory that holds bytes of the capture (capacity, not only the bytes in use).
    qsizetype MemoryHeld() const;

    // Writes every byte kept to the file at path. The file is written beside its place under
    // a temporary name and renamed into place only once complete, so a failure leaves no
    // partly written file and an existing file as it was; a path that is not a regular file is
    // refused. On failure returns false and says why in reason; the capture is kept either
    // way.
    bool SaveTo(const QString& path, QString* reason) const;

private:
    struct Segment {
        UnnamedFile file;
        qint64 size = 0;
    };

    // Writes bytes at the end of the temporary files, making files as needed; returns how many
    // were written. On a failure it shows one box, and from then on the capture stays in
    // memory.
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
    // The capture is the segments' bytes, oldest first, then the memory blocks'.
    std::deque<Segment> files_;
    std::deque<QByteArray> memory_;
    qint64 fileSize_ = 0;
    qint64 memorySize_ = 0;
    qint64 dropped_ = 0;
    QString fileDirectory_;
    bool fileFailed_ = false;
};
