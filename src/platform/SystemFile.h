#pragma once

// Files through the system's own calls, for what Qt's file classes don't give: a temporary
// file that has no name and goes away with its handle, and a file that takes its target's place
// only once it is complete and on disk. One implementation per system (SystemFile_<system>.cpp);
// a reason is the system's own text for what went wrong.

#include <QByteArrayView>
#include <QIODevice>
#include <QString>

#include <cstdint>
#include <utility>

// A descriptor on POSIX, a HANDLE on Windows; -1 is no file on both.
using SystemFileHandle = std::intptr_t;
inline constexpr SystemFileHandle NoSystemFile = -1;

class QFile;

// The path as the system's file calls take it. On Windows: with backslashes, and a long one
// (from MAX_PATH less the 12 characters a folder keeps for a short name) absolute in the
// extended form, "\\?\C:\..." or "\\?\UNC\server\share\...", which the wide file calls take
// at any length; a plain path is held to MAX_PATH unless the system-wide setting for long paths
// is on as well as the manifest's longPathAware. Elsewhere the path itself.
QString SystemFilePath(const QString& path);

// Opens a file the user chose into file, without ever waiting on what the path names: anything
// but a regular file (a folder, a device, a named pipe, whose open waits until another program
// opens its other end) is refused from the path before anything is opened, and again from what
// was opened, should the path have changed in between. mode is QIODevice::ReadOnly (an existing
// file), WriteOnly (made or emptied) or WriteOnly | Append (made or added to). On failure
// returns false and says why in reason.
bool OpenUserFile(QFile& file, const QString& path, QIODevice::OpenMode mode, QString* reason);

// A file in a directory that has no name there, that only the user can read, and that the
// system removes once it is closed or the process ends, however it ends.
class UnnamedFile {
public:
    UnnamedFile() = default;
    ~UnnamedFile() { Close(); }
    UnnamedFile(UnnamedFile&& other) noexcept
        : handle_(std::exchange(other.handle_, NoSystemFile)) {}
    UnnamedFile& operator=(UnnamedFile&& other) noexcept {
        if (this != &other) {
            Close();
            handle_ = std::exchange(other.handle_, NoSystemFile);
        }
        return *this;
    }

    // Makes the file in directory; on failure returns false and says why in reason.
    bool Create(const QString& directory, QString* reason);
    bool IsOpen() const { return handle_ != NoSystemFile; }
    // Writes bytes at offset and returns how many were written: fewer than all of them only on
    // a failure, which reason then names.
    qint64 WriteAt(qint64 offset, QByteArrayView bytes, QString* reason);
    // Reads up to size bytes at offset into buffer: returns how many, 0 at the end of the file,
    // -1 on a failure, which reason then names.
    qint64 ReadAt(qint64 offset, char* buffer, qint64 size, QString* reason) const;
    void Close();

private:
    SystemFileHandle handle_ = NoSystemFile;
};

// A file written beside its target under a temporary name and put in the target's place once
// complete and flushed to disk; a file it replaces keeps its permissions, and stays as it was
// until then. Unless committed, the temporary file is removed; it is the only file ever removed.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Refuses a target that is a directory, a device or anything else but a regular file; a
    // link to a regular file is followed and that file is replaced. On failure returns false
    // and says why in reason.
    bool Open(const QString& path, QString* reason);
    bool Write(QByteArrayView bytes, QString* reason);
    bool Commit(QString* reason);

private:
    SystemFileHandle handle_ = NoSystemFile;
    QString target_;
    QString temporary_;
};

// A file the user chose, added to as its content comes: made when missing, written at its end,
// each write handed to the system at once (nothing waits in a buffer of this program), and put
// on its disk when asked. What it opens is refused as OpenUserFile refuses it.
class AppendingFile {
public:
    AppendingFile() = default;
    ~AppendingFile() { Close(); }
    AppendingFile(const AppendingFile&) = delete;
    AppendingFile& operator=(const AppendingFile&) = delete;

    bool Open(const QString& path, QString* reason);
    bool IsOpen() const { return handle_ != NoSystemFile; }
    // Writes bytes at the end of the file and returns how many were written: fewer than all of
    // them only on a failure, which reason then names.
    qint64 Write(QByteArrayView bytes, QString* reason);
    // Waits until what was written is on the file's disk (its data; fdatasync, FlushFileBuffers).
    bool SyncData(QString* reason);
    void Close();

private:
    SystemFileHandle handle_ = NoSystemFile;
};
