#include "connection/ReceiveCapture.h"

#include "platform/ErrorReporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString& captureDirectory() {
    static QString instance;
    return instance;
}

QString errnoText(int err) {
    return qt_error_string(err);
}

// A file with no name, readable only by the user; -1 and the reason when it can't be made.
int createUnnamedFile(const QString& directory, QString* reason) {
    const QByteArray dir = QFile::encodeName(directory);
#ifdef O_TMPFILE
    const int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    // Not every file system supports O_TMPFILE; a named file, unlinked at once, does as well.
    QByteArray name = dir + "/ostrel-received-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC); // mode 0600
    if (named < 0) {
        *reason = errnoText(errno);
        return -1;
    }
    ::unlink(name.constData());
    return named;
}

// A file written beside its final place under a temporary name and renamed over it once
// complete; until then an existing file stays as it was. Unless committed, the temporary file
// is removed, and it is the only file ever removed.
class SaveFile {
public:
    explicit SaveFile(const QString& path)
        : path_(QFile::encodeName(path)) {}
    ~SaveFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!temporary_.isEmpty())
            ::unlink(temporary_.constData());
    }
    SaveFile(const SaveFile&) = delete;
    SaveFile& operator=(const SaveFile&) = delete;

    bool Open(QString* reason) {
        const QByteArray dir = QFile::encodeName(QFileInfo(QFile::decodeName(path_)).path());
        const QByteArray name = QFile::encodeName(QFileInfo(QFile::decodeName(path_)).fileName());
        QByteArray temporary = dir + "/." + name + ".XXXXXX";
        fd_ = ::mkostemp(temporary.data(), O_CLOEXEC); // mode 0600 until complete
        if (fd_ < 0)
            return fail(reason);
        temporary_ = temporary;
        return true;
    }

    bool Write(QByteArrayView bytes, QString* reason) {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd_, bytes.data() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return fail(reason);
            done += n;
        }
        return true;
    }

    bool Commit(QString* reason) {
        // An existing file keeps its permissions; a new one gets those of a newly made file.
        struct stat existing {};
        mode_t mode = 0;
        if (::stat(path_.constData(), &existing) == 0) {
            mode = existing.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        // A full disk may show only when the data reaches it.
        if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0)
            return fail(reason);
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR)
            return fail(reason);
        if (::rename(temporary_.constData(), path_.constData()) != 0)
            return fail(reason);
        temporary_.clear();
        return true;
    }

private:
    static bool fail(QString* reason) {
        *reason = errnoText(errno);
        return false;
    }

    QByteArray path_;
    QByteArray temporary_;
    int fd_ = -1;
};

} // namespace

void SetReceiveCaptureDirectory(const QString& directory) {
    captureDirectory() = directory;
}

QString ReceiveCaptureDirectory() {
    return captureDirectory().isEmpty() ? QDir::tempPath() : captureDirectory();
}

ReceiveCapture::ReceiveCapture(qsizetype memoryBytes)
    : memoryBytes_(memoryBytes) {}

ReceiveCapture::~ReceiveCapture() {
    Clear();
}

void ReceiveCapture::Clear() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    fileBytes_ = 0;
    fileFailed_ = false;
    memory_.clear();
}

void ReceiveCapture::Append(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return;
    if (!fileFailed_ && memory_.size() + bytes.size() > memoryBytes_) {
        if (!memory_.isEmpty())
            memory_.remove(0, WriteOut(memory_));
        if (memory_.isEmpty() && !fileFailed_)
            bytes = bytes.sliced(WriteOut(bytes));
    }
    memory_.append(bytes);
}

qsizetype ReceiveCapture::WriteOut(QByteArrayView bytes) {
    if (fd_ < 0) {
        QString reason;
        fd_ = createUnnamedFile(ReceiveCaptureDirectory(), &reason);
        if (fd_ < 0) {
            fileFailed_ = true;
            ShowError(QStringLiteral("Cannot make a temporary file for the received data in "
                                     "\"%1\": %2. The received data is kept in memory instead.")
                          .arg(QDir::toNativeSeparators(ReceiveCaptureDirectory()), reason));
            return 0;
        }
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + written, size_t(bytes.size() - written),
                                   off_t(fileBytes_));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fileFailed_ = true;
            ShowError(
                QStringLiteral("Cannot write the received data to its temporary file in "
                               "\"%1\": %2. What follows is kept in memory instead.")
                    .arg(QDir::toNativeSeparators(ReceiveCaptureDirectory()), errnoText(errno)));
            break;
        }
        written += n;
        fileBytes_ += n;
    }
    return written;
}

bool ReceiveCapture::SaveTo(const QString& path, QString* reason) const {
    // Replacing a device or a pipe with a regular file would be wrong, and writing into one
    // could not be undone. A link to a regular file is followed: the file is replaced.
    const QFileInfo target(path);
    if (target.isDir()) {
        *reason = QStringLiteral("it is a directory");
        return false;
    }
    if (target.exists() && !target.isFile()) {
        *reason = QStringLiteral("it is not a regular file");
        return false;
    }
    const QString finalPath = target.exists() ? target.canonicalFilePath() : path;
    SaveFile out(finalPath);
    if (!out.Open(reason))
        return false;

    constexpr qsizetype ChunkBytes = 1024 * 1024;
    QByteArray chunk(ChunkBytes, Qt::Uninitialized);
    for (qint64 offset = 0; offset < fileBytes_;) {
        const ssize_t n =
            ::pread(fd_, chunk.data(), size_t(std::min<qint64>(ChunkBytes, fileBytes_ - offset)),
                    off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *reason = QStringLiteral("reading its temporary copy failed: ") +
                      (n < 0 ? errnoText(errno) : QStringLiteral("the copy ended early"));
            return false;
        }
        if (!out.Write(QByteArrayView(chunk.constData(), n), reason))
            return false;
        offset += n;
    }
    return out.Write(memory_, reason) && out.Commit(reason);
}
