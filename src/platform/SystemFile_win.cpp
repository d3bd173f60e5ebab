#include "platform/SystemFile.h"

#include "platform/ReasonText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <windows.h>

namespace {

// The system's text for its last error, with its number.
QString lastReason() {
    const DWORD err = ::GetLastError();
    return QStringLiteral("%1 (error %2)").arg(ReasonText(qt_error_string(int(err)))).arg(err);
}

HANDLE native(SystemFileHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

SystemFileHandle wrap(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? NoSystemFile
                                          : reinterpret_cast<SystemFileHandle>(handle);
}

const wchar_t* wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

QString randomSuffix() {
    return QString::number(QRandomGenerator::system()->generate() & 0xFFFFFF, 16)
        .rightJustified(6, QLatin1Char('0'));
}

// Names Windows keeps for devices in every folder, with or without an extension: writing to
// "COM1" or "nul.txt" reaches a device, not a file.
bool isDeviceName(const QString& path) {
    const QString native = QDir::toNativeSeparators(path);
    if (native.startsWith(QLatin1String("\\\\.\\")) || native.startsWith(QLatin1String("\\\\?\\")))
        return true;
    QString base = QFileInfo(path).fileName();
    base = base.left(base.indexOf(QLatin1Char('.')) < 0 ? base.size()
                                                        : base.indexOf(QLatin1Char('.')));
    while (base.endsWith(QLatin1Char(' ')))
        base.chop(1);
    base = base.toUpper();
    static const QStringList reserved = {QStringLiteral("CON"),    QStringLiteral("PRN"),
                                         QStringLiteral("AUX"),    QStringLiteral("NUL"),
                                         QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (reserved.contains(base))
        return true;
    if (base.size() == 4 &&
        (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT")))) {
        const QChar n = base.at(3);
        return (n >= QLatin1Char('1') && n <= QLatin1Char('9')) || n == QChar(0xB9) ||
               n == QChar(0xB2) || n == QChar(0xB3);
    }
    return false;
}

OVERLAPPED at(qint64 offset) {
    OVERLAPPED position{};
    position.Offset = DWORD(quint64(offset) & 0xFFFFFFFFu);
    position.OffsetHigh = DWORD(quint64(offset) >> 32);
    return position;
}

constexpr qint64 MaxTransfer = 1 << 30;

// Looks at what path names without opening it: false, with the reason, for a device name or a
// folder.
bool looksLikeFile(const QString& path, QString* reason) {
    if (isDeviceName(path)) {
        *reason = QStringLiteral("it is a device, not a file");
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(wide(SystemFilePath(path)));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *reason = QStringLiteral("it is a directory");
        return false;
    }
    return true;
}

} // namespace

QString SystemFilePath(const QString& path) {
    const QString native = QDir::toNativeSeparators(path);
    // Already in the extended form, or a device's name.
    if (native.startsWith(QLatin1String("\\\\?\\")) || native.startsWith(QLatin1String("\\\\.\\")))
        return native;
    const QString absolute =
        QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (absolute.size() < MAX_PATH - 12)
        return native;
    if (absolute.startsWith(QLatin1String("\\\\")))
        return QStringLiteral("\\\\?\\UNC\\") + absolute.mid(2);
    return QStringLiteral("\\\\?\\") + absolute;
}

bool OpenUserFile(QFile& file, const QString& path, QIODevice::OpenMode mode, QString* reason) {
    // Device names are refused before anything is opened: opening one (a serial port, a pipe)
    // can reach the hardware or wait for the other end.
    if (!looksLikeFile(path, reason))
        return false;
    const bool writing = mode.testFlag(QIODevice::WriteOnly);
    // Held without FILE_SHARE_DELETE while the file is opened again by name for Qt: the path can
    // be neither renamed nor removed meanwhile, so both opens reach the file looked at here.
    const HANDLE h =
        ::CreateFileW(wide(SystemFilePath(path)), writing ? GENERIC_WRITE : GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      writing ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *reason = lastReason();
        return false;
    }
    const bool isFile = ::GetFileType(h) == FILE_TYPE_DISK;
    bool opened = false;
    if (!isFile) {
        *reason = QStringLiteral("it is not a regular file");
    } else {
        file.setFileName(path);
        const QIODevice::OpenMode qtMode =
            writing && !mode.testFlag(QIODevice::Append) ? mode | QIODevice::Truncate : mode;
        opened = file.open(qtMode);
        if (!opened)
            *reason = ReasonText(file.errorString());
    }
    ::CloseHandle(h);
    return opened;
}

bool AppendingFile::Open(const QString& path, QString* reason) {
    Close();
    // Device names are refused before anything is opened, as OpenUserFile refuses them.
    if (!looksLikeFile(path, reason))
        return false;
    const HANDLE h =
        ::CreateFileW(wide(SystemFilePath(path)), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *reason = lastReason();
        return false;
    }
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        *reason = QStringLiteral("it is not a regular file");
        return false;
    }
    LARGE_INTEGER none{};
    if (!::SetFilePointerEx(h, none, nullptr, FILE_END)) {
        *reason = lastReason();
        ::CloseHandle(h);
        return false;
    }
    handle_ = wrap(h);
    return true;
}

qint64 AppendingFile::Write(QByteArrayView bytes, QString* reason) {
    qint64 written = 0;
    while (written < bytes.size()) {
        DWORD n = 0;
        if (!::WriteFile(native(handle_), bytes.data() + written,
                         DWORD(std::min(bytes.size() - written, MaxTransfer)), &n, nullptr)) {
            *reason = lastReason();
            break;
        }
        written += n;
    }
    return written;
}

bool AppendingFile::SyncData(QString* reason) {
    if (!::FlushFileBuffers(native(handle_))) {
        *reason = lastReason();
        return false;
    }
    return true;
}

void AppendingFile::Close() {
    if (handle_ != NoSystemFile)
        ::CloseHandle(native(std::exchange(handle_, NoSystemFile)));
}

bool UnnamedFile::Create(const QString& directory, QString* reason) {
    Close();
    // The name exists only while the file is open: the system deletes it when the handle is
    // closed, also when the process ends however it ends. No other handle may open it.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString path = SystemFilePath(directory + QStringLiteral("/ostrel-received-") +
                                            randomSuffix() + QStringLiteral(".tmp"));
        const HANDLE h =
            ::CreateFileW(wide(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle_ = wrap(h);
            return true;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    *reason = lastReason();
    return false;
}

qint64 UnnamedFile::WriteAt(qint64 offset, QByteArrayView bytes, QString* reason) {
    qint64 written = 0;
    while (written < bytes.size()) {
        OVERLAPPED position = at(offset + written);
        DWORD n = 0;
        if (!::WriteFile(native(handle_), bytes.data() + written,
                         DWORD(std::min(bytes.size() - written, MaxTransfer)), &n, &position)) {
            *reason = lastReason();
            break;
        }
        written += n;
    }
    return written;
}

qint64 UnnamedFile::ReadAt(qint64 offset, char* buffer, qint64 size, QString* reason) const {
    OVERLAPPED position = at(offset);
    DWORD n = 0;
    if (!::ReadFile(native(handle_), buffer, DWORD(std::min(size, MaxTransfer)), &n, &position)) {
        if (::GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        *reason = lastReason();
        return -1;
    }
    return qint64(n);
}

void UnnamedFile::Close() {
    if (handle_ != NoSystemFile)
        ::CloseHandle(native(std::exchange(handle_, NoSystemFile)));
}

ReplacingFile::~ReplacingFile() {
    if (handle_ != NoSystemFile)
        ::CloseHandle(native(handle_));
    if (!temporary_.isEmpty())
        ::DeleteFileW(wide(SystemFilePath(temporary_)));
}

bool ReplacingFile::Open(const QString& path, QString* reason) {
    // Replacing a device with a file would be wrong, and opening one (a serial port, say) could
    // reach the hardware; reserved names are refused before anything is opened.
    if (!looksLikeFile(path, reason))
        return false;
    const QFileInfo target(path);
    if (target.exists() && !target.isFile()) {
        *reason = QStringLiteral("it is not a regular file");
        return false;
    }
    target_ = target.exists() ? target.canonicalFilePath() : path;

    const QFileInfo place(target_);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString temporary = place.path() + QStringLiteral("/.") + place.fileName() +
                                  QLatin1Char('.') + randomSuffix();
        const HANDLE h = ::CreateFileW(wide(SystemFilePath(temporary)), GENERIC_WRITE, 0, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle_ = wrap(h);
            temporary_ = temporary;
            return true;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    *reason = lastReason();
    return false;
}

bool ReplacingFile::Write(QByteArrayView bytes, QString* reason) {
    for (qsizetype done = 0; done < bytes.size();) {
        DWORD n = 0;
        if (!::WriteFile(native(handle_), bytes.data() + done,
                         DWORD(std::min(bytes.size() - done, MaxTransfer)), &n, nullptr)) {
            *reason = lastReason();
            return false;
        }
        done += n;
    }
    return true;
}

bool ReplacingFile::Commit(QString* reason) {
    const HANDLE h = native(handle_);
    // A full disk may show only when the data reaches it.
    if (!::FlushFileBuffers(h)) {
        *reason = lastReason();
        return false;
    }
    handle_ = NoSystemFile;
    if (!::CloseHandle(h)) {
        *reason = lastReason();
        return false;
    }
    const QString from = SystemFilePath(temporary_);
    const QString to = SystemFilePath(target_);
    // ReplaceFileW keeps the replaced file's attributes and security; a new file is moved into
    // place, written through before the call returns.
    const bool replaced = QFileInfo::exists(target_)
                              ? ::ReplaceFileW(wide(to), wide(from), nullptr,
                                               REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                              : ::MoveFileExW(wide(from), wide(to),
                                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!replaced) {
        *reason = lastReason();
        return false;
    }
    temporary_.clear();
    return true;
}
