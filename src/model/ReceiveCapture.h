#pragma once

#include "model/ByteSpool.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

// Where temporary files of received data are made. An empty text (the default) means the
// user's cache directory, made if need be, and where no file can be made there,
// QDir::tempPath().
void SetReceiveCaptureDirectory(const QString& directory);
// The directories tried, in order.
QStringList ReceiveCaptureDirectories();

// The newest bytes received on the data connection, as they were received, at one byte of
// storage per byte: the receive area shows only the most recent output, in display forms, while
// this keeps much more of it for saving. What is kept is always one run of the stream ending at
// the newest byte; Dropped() says how many of the first bytes are gone. The bytes are kept in a
// ByteSpool: the first memoryBytes in memory, then in temporary files of at most fileBytes, and
// at most fallbackMemoryBytes in memory when no file can be written.
class ReceiveCapture {
public:
    static constexpr qsizetype MemoryBytes = 4 * 1024 * 1024;
    static constexpr qint64 FileBytes = qint64(1024) * 1024 * 1024;
    static constexpr qsizetype FallbackMemoryBytes = 64 * 1024 * 1024;
    static constexpr int FileSegments = ByteSpool::FileSegments;
    static constexpr int MemoryBlocks = ByteSpool::MemoryBlocks;
    static constexpr qsizetype WriteBytes = ByteSpool::WriteBytes;

    explicit ReceiveCapture(qsizetype memoryBytes = MemoryBytes, qint64 fileBytes = FileBytes,
                            qsizetype fallbackMemoryBytes = FallbackMemoryBytes);
    ReceiveCapture(const ReceiveCapture&) = delete;
    ReceiveCapture& operator=(const ReceiveCapture&) = delete;

    void Append(QByteArrayView bytes) { spool_.Append(bytes); }
    // Forgets every byte and the temporary files; the next bytes start a new capture.
    void Clear() { spool_.Clear(); }
    // The bytes kept: the last Size() of the Received() bytes.
    qint64 Size() const { return spool_.Size(); }
    qint64 Received() const { return spool_.End(); }
    // How many of the first bytes received are no longer kept.
    qint64 Dropped() const { return spool_.Dropped(); }
    // True while part of the capture is in temporary files.
    bool InTemporaryFile() const { return spool_.InTemporaryFile(); }
    // Memory that holds bytes of the capture (capacity, not only the bytes in use).
    qsizetype MemoryHeld() const { return spool_.MemoryHeld(); }

    // Writes every byte kept to the file at path. The file is written beside its place under
    // a temporary name and renamed into place only once complete, so a failure leaves no
    // partly written file and an existing file as it was; a path that is not a regular file is
    // refused. On failure returns false and says why in reason; the capture is kept either
    // way.
    bool SaveTo(const QString& path, QString* reason) const;

private:
    ByteSpool spool_;
};
