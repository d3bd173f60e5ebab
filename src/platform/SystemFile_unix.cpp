#include "platform/SystemFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemReason(int err) {
    return qt_error_string(err);
}

int fdOf(SystemFileHandle handle) {
    return int(handle);
}

} // namespace

bool UnnamedFile::Create(const QString& directory, QString* reason) {
    Close();
    const QByteArray dir = QFile::encodeName(directory);
#ifdef O_TMPFILE
    const int fd = ::open(dir.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        handle_ = fd;
        return true;
    }
#endif
    // Not every file system supports O_TMPFILE; a named file, unlinked at once, does as well.
    QByteArray name = dir + "/ostrel-received-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC); // mode 0600
    if (named < 0) {
        *reason = systemReason(errno);
        return false;
    }
    ::unlink(name.constData());
    handle_ = named;
    return true;
}

qint64 UnnamedFile::WriteAt(qint64 offset, QByteArrayView bytes, QString* reason) {
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::pwrite(fdOf(handle_), bytes.data() + written,
                                   size_t(bytes.size() - written), off_t(offset + written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *reason = systemReason(errno);
            break;
        }
        written += n;
    }
    return written;
}

qint64 UnnamedFile::ReadAt(qint64 offset, char* buffer, qint64 size, QString* reason) const {
    for (;;) {
        const ssize_t n = ::pread(fdOf(handle_), buffer, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            *reason = systemReason(errno);
        return n;
    }
}

void UnnamedFile::Close() {
    if (handle_ != NoSystemFile)
        ::close(fdOf(std::exchange(handle_, NoSystemFile)));
}

ReplacingFile::~ReplacingFile() {
    if (handle_ != NoSystemFile)
        ::close(fdOf(handle_));
    if (!temporary_.isEmpty())
        ::unlink(QFile::encodeName(temporary_).constData());
}

bool ReplacingFile::Open(const QString& path, QString* reason) {
    // Replacing a device or a pipe with a regular file would be wrong, and writing into one
    // could not be undone.
    const QFileInfo target(path);
    if (target.isDir()) {
        *reason = QStringLiteral("it is a directory");
        return false;
    }
    if (target.exists() && !target.isFile()) {
        *reason = QStringLiteral("it is not a regular file");
        return false;
    }
    target_ = target.exists() ? target.canonicalFilePath() : path;

    const QFileInfo place(target_);
    QByteArray temporary =
        QFile::encodeName(place.path() + QStringLiteral("/.") + place.fileName()) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // mode 0600 until complete
    if (fd < 0) {
        *reason = systemReason(errno);
        return false;
    }
    handle_ = fd;
    temporary_ = QFile::decodeName(temporary);
    return true;
}

bool ReplacingFile::Write(QByteArrayView bytes, QString* reason) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fdOf(handle_), bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *reason = systemReason(errno);
            return false;
        }
        done += n;
    }
    return true;
}

bool ReplacingFile::Commit(QString* reason) {
    const QByteArray target = QFile::encodeName(target_);
    // An existing file keeps its permissions; a new one gets those of a newly made file.
    struct stat existing {};
    mode_t mode = 0;
    if (::stat(target.constData(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    const int fd = fdOf(handle_);
    // A full disk may show only when the data reaches it.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
        *reason = systemReason(errno);
        return false;
    }
    handle_ = NoSystemFile;
    if (::close(fd) != 0 && errno != EINTR) {
        *reason = systemReason(errno);
        return false;
    }
    if (::rename(QFile::encodeName(temporary_).constData(), target.constData()) != 0) {
        *reason = systemReason(errno);
        return false;
    }
    temporary_.clear();
    return true;
}
