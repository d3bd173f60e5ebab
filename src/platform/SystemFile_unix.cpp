#include "platform/SystemFile.h"

#include "platform/ReasonText.h"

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

const QString notRegular = QStringLiteral("it is not a regular file");

// Whether what st describes may be read or written as a file the user chose.
bool isRegular(const struct stat& st, QString* reason) {
    if (S_ISDIR(st.st_mode)) {
        *reason = QStringLiteral("it is a directory");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *reason = notRegular;
        return false;
    }
    return true;
}

// Looks at what path names without opening it: true for a regular file, and for nothing at all
// when missing is allowed.
bool looksRegular(const QByteArray& path, bool missingAllowed, QString* reason) {
    struct stat st {};
    if (::stat(path.constData(), &st) == 0)
        return isRegular(st, reason);
    if (missingAllowed && errno == ENOENT)
        return true;
    *reason = systemReason(errno);
    return false;
}

// Opens a regular file that path names, as OpenUserFile describes; -1 on failure.
int openRegular(const QString& path, QIODevice::OpenMode mode, QString* reason) {
    const QByteArray name = QFile::encodeName(path);
    const bool writing = mode.testFlag(QIODevice::WriteOnly);
    const bool append = mode.testFlag(QIODevice::Append);
    if (!looksRegular(name, writing, reason))
        return -1;
    // Without O_NONBLOCK, opening a named pipe waits for the other end; O_NOCTTY keeps a
    // terminal from becoming ours. Neither matters once the file is known to be regular.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    flags |= writing ? O_WRONLY | O_CREAT | (append ? O_APPEND : 0) : O_RDONLY;
    const int fd = ::open(name.constData(), flags, 0666);
    if (fd < 0) {
        // A pipe opened for writing without a reader.
        *reason = errno == ENXIO ? notRegular : systemReason(errno);
        return -1;
    }
    const auto refuse = [&](const QString& why) {
        *reason = why;
        ::close(fd);
        return -1;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return refuse(systemReason(errno));
    QString why;
    if (!isRegular(st, &why))
        return refuse(why);
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        return refuse(systemReason(errno));
    // Emptied only now that it is known to be a file.
    if (writing && !append && ::ftruncate(fd, 0) != 0)
        return refuse(systemReason(errno));
    return fd;
}

} // namespace

QString SystemFilePath(const QString& path) {
    return path;
}

bool OpenUserFile(QFile& file, const QString& path, QIODevice::OpenMode mode, QString* reason) {
    const int fd = openRegular(path, mode, reason);
    if (fd < 0)
        return false;
    if (!file.open(fd, mode & ~QIODevice::Truncate, QFileDevice::AutoCloseHandle)) {
        *reason = ReasonText(file.errorString());
        ::close(fd);
        return false;
    }
    return true;
}

bool AppendingFile::Open(const QString& path, QString* reason) {
    Close();
    const int fd = openRegular(path, QIODevice::WriteOnly | QIODevice::Append, reason);
    if (fd < 0)
        return false;
    handle_ = fd;
    return true;
}

qint64 AppendingFile::Write(QByteArrayView bytes, QString* reason) {
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            ::write(fdOf(handle_), bytes.data() + written, size_t(bytes.size() - written));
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

bool AppendingFile::SyncData(QString* reason) {
    if (::fdatasync(fdOf(handle_)) != 0) {
        *reason = systemReason(errno);
        return false;
    }
    return true;
}

void AppendingFile::Close() {
    if (handle_ != NoSystemFile)
        ::close(fdOf(std::exchange(handle_, NoSystemFile)));
}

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
    // could not be undone. The target itself is never opened.
    if (!looksRegular(QFile::encodeName(path), true, reason))
        return false;
    const QFileInfo target(path);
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
