/*
 * Passes the spool directory settings through and saves a capture by copying the spool's kept
 * bytes, from Dropped() to End(), in 1 MiB reads into a replacing file committed only once all
 * succeed.
 */
#include "model/ReceiveCapture.h"

#include "platform/SystemFile.h"

#include <QByteArray>

void SetReceiveCaptureDirectory(const QString& directory) {
    SetSpoolDirectory(directory);
}

QStringList ReceiveCaptureDirectories() {
    return SpoolDirectories();
}

ReceiveCapture::ReceiveCapture(qsizetype memoryBytes, qint64 fileBytes,
                               qsizetype fallbackMemoryBytes)
    : spool_(memoryBytes, fileBytes, fallbackMemoryBytes, QStringLiteral("the received data")) {}

bool ReceiveCapture::SaveTo(const QString& path, QString* reason) const {
    ReplacingFile out;
    if (!out.Open(path, reason))
        return false;

    constexpr qsizetype ChunkBytes = 1024 * 1024;
    QByteArray chunk(ChunkBytes, Qt::Uninitialized);
    for (qint64 position = spool_.Dropped(); position < spool_.End();) {
        QString why;
        const qint64 n = spool_.ReadAt(position, chunk.data(), chunk.size(), &why);
        // Zero before End() would otherwise loop forever, so it is reported as the copy ending
        // early, while -1 passes on the spool's read error.
        if (n <= 0) {
            *reason = QStringLiteral("reading its temporary copy failed: ") +
                      (n < 0 ? why : QStringLiteral("the copy ended early"));
            return false;
        }
        if (!out.Write(QByteArrayView(chunk.constData(), n), reason))
            return false;
        position += n;
    }
    return out.Commit(reason);
}
