#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Where temporary files of received data are made; an empty text means QDir::tempPath().
void SetReceiveCaptureDirectory(const QString& directory);
QString ReceiveCaptureDirectory();

// Every byte received on the data connection, as it was received, at one byte of storage per
// byte: the receive area shows only the most recent output, in display forms, while this keeps
// all of it for saving. The first MemoryBytes are held in memory; beyond that they go to a
// temporary file that only the user can read and that has no name on disk (it is unlinked at
// once), so nothing is left behind when the process ends. When that file can't be made or
// written, one error box says so and the bytes are kept in memory instead.
class ReceiveCapture {
public:
    static constexpr qsizetype MemoryBytes = 4 * 1024 * 1024;

    explicit ReceiveCapture(qsizetype memoryBytes = MemoryBytes);
    ~ReceiveCapture();
    ReceiveCapture(const ReceiveCapture&) = delete;
    ReceiveCapture& operator=(const ReceiveCapture&) = delete;

    void Append(QByteArrayView bytes);
    // Forgets every byte and the temporary file; the next bytes start a new capture.
    void Clear();
    qint64 Size() const { return fileBytes_ + memory_.size(); }
    // True while part of the capture is in the temporary file.
    bool InTemporaryFile() const { return fd_ >= 0; }

    // Writes every byte kept to the file at path. The file is written beside its place under
    // a temporary name and renamed into place only once complete, so a failure leaves no
    // partly written file and an existing file as it was; a path that is not a regular file is
    // refused. On failure returns false and says why in reason; the capture is kept either
    // way.
    bool SaveTo(const QString& path, QString* reason) const;

private:
    // Writes bytes at the end of the temporary file, making it first if need be; returns how
    // many were written. On a failure it shows one box, and from then on the capture stays in
    // memory.
    qsizetype WriteOut(QByteArrayView bytes);

    qsizetype memoryBytes_;
    // The capture is the first fileBytes_ bytes of the temporary file, then memory_.
    QByteArray memory_;
    int fd_ = -1;
    qint64 fileBytes_ = 0;
    bool fileFailed_ = false;
};
