/*
 * Tests a receive capture that keeps an appended byte stream in memory up to a set size, then in a
 * temporary file that has no name and only owner permissions, then in memory again if the files
 * fail. Both the files and the fallback memory are bounded, and it saves the kept bytes to a
 * chosen path. Before each test, init makes fresh spill and save directories, points the capture
 * at the spill one with SetReceiveCaptureDirectory, and records error boxes through ErrorRecorder.
 * Failures are forced through RLIMIT_FSIZE, missing or removed directories, and odd save targets.
 * Every check compares a saved file byte for byte with the newest bytes appended.
 */
#include "model/ReceiveCapture.h"
#include "platform/ErrorReporter.h"
#include "support/FakeDeviceServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <numeric>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Appends bytes in pieces of varying size, as reads of a socket would come; afterEach runs
// after every piece with the number of bytes appended so far.
template <class F>
void appendInPieces(ReceiveCapture& capture, const QByteArray& bytes, F&& afterEach) {
    // The piece size starts at 1 and is multiplied by 7 modulo 100003, giving 1, 7, 49, 343, 2401,
    // 16807, 17646, 23519, and so on; the last piece is cut to what is left.
    for (qsizetype at = 0, step = 1; at < bytes.size(); step = step * 7 % 100'003) {
        const qsizetype n = std::min(step, bytes.size() - at);
        capture.Append(QByteArrayView(bytes).sliced(at, n));
        at += n;
        afterEach(at);
    }
}

void appendInPieces(ReceiveCapture& capture, const QByteArray& bytes) {
    appendInPieces(capture, bytes, [](qsizetype) {});
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    // An unreadable file yields a fixed text instead of empty bytes, so it fails the comparisons
    // rather than matching an empty capture.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot read the file>");
}

// The descriptors of this process that refer to files in directory (the capture's files have
// no name left, so the link reads "<directory>/#123 (deleted)" or "<name> (deleted)").
QStringList openFilesIn(const QString& directory) {
    QStringList found;
    // Each entry under /proc/self/fd is a link to what that descriptor refers to. The link target
    // still starts with the directory after the file is unlinked, which is how an unnamed file is
    // found.
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        // The separator is appended so that a sibling directory sharing the prefix, such as
        // "/tmp/ab" against "/tmp/abc", does not match.
        if (target.startsWith(directory + QLatin1Char('/')))
            found << fds.filePath(fd) + QStringLiteral(" -> ") + target;
    }
    return found;
}

// Files this process writes may grow to at most limit bytes while it exists; a write beyond
// fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        // The signal is ignored before the limit is lowered and restored only after the limit is
        // raised again. Otherwise a write in between could get the signal's default action, which
        // ends the process.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit lowered = previous_;
        // Only the soft limit is changed. The hard limit is kept, so restoring the previous soft
        // value needs no privilege.
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    // Copying is deleted because a copy's destructor would restore the limit and handler a second
    // time.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

// Up to this many bytes stay in memory; one byte more moves the capture to a file (see
// keepsEveryByte_data).
constexpr qsizetype SmallMemory = 64 * 1024;
// Sixteen files of 64 KiB; sixteen memory blocks of 16 KiB.
constexpr qint64 SmallFiles = 1024 * 1024;
// Dropped() moves in steps of whole segments; keepsTheNewestWithinTheFileBound checks Dropped() %
// SmallSegment == 0.
constexpr qint64 SmallSegment = SmallFiles / ReceiveCapture::FileSegments;
// The bound on bytes kept in memory after the files fail. The box text "the newest 256 KiB" is
// this value over 1024.
constexpr qsizetype SmallFallback = 256 * 1024;

// The sizes of the open files of this process in directory.
QList<qint64> openFileSizes(const QString& directory) {
    QList<qint64> sizes;
    for (const QString& link : openFilesIn(directory)) {
        struct stat st {};
        // stat on /proc/self/fd/N follows the link to the open file, so it gives the size even of
        // a file with no name left.
        if (::stat(qPrintable(link.section(QStringLiteral(" -> "), 0, 0)), &st) == 0)
            sizes << qint64(st.st_size);
    }
    return sizes;
}

} // namespace

// Qt Test calls init before each test function, and before each data row, and calls cleanup after
// it. Every test therefore starts with empty directories and no recorded boxes.
class TestReceiveCapture : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void keepsEveryByte_data();
    void keepsEveryByte();
    void temporaryFileHasNoNameAndIsPrivate();
    void clearStartsAnew();
    void noTemporaryFileKeepsBytesInMemory();
    void temporaryFileWriteFailureKeepsBytes();
    void saveFailureSaysWhyAndLeavesNoFile_data();
    void saveFailureSaysWhyAndLeavesNoFile();
    void fullDiskKeepsExistingFileAndLeavesNoPart();
    void keepsTheNewestWithinTheFileBound_data();
    void keepsTheNewestWithinTheFileBound();
    void memoryIsBoundedOnceTheFilesFail_data();
    void memoryIsBoundedOnceTheFilesFail();
    void filesGoToTheCacheDirectoryFirst();

private:
    // Saves the capture and checks that the file is the last Size() bytes of received, which
    // are all the bytes appended so far.
    void verifySavedIsTheNewest(const ReceiveCapture& capture, QByteArrayView received);

    std::unique_ptr<QTemporaryDir> spillDir;
    std::unique_ptr<QTemporaryDir> saveDir;
    std::unique_ptr<ErrorRecorder> boxes;
};

void TestReceiveCapture::init() {
    spillDir = std::make_unique<QTemporaryDir>();
    saveDir = std::make_unique<QTemporaryDir>();
    QVERIFY(spillDir->isValid() && saveDir->isValid());
    // The spill directory is a setting outside any one capture, so every ReceiveCapture made in
    // the test spills here.
    SetReceiveCaptureDirectory(spillDir->path());
    boxes = std::make_unique<ErrorRecorder>();
}

void TestReceiveCapture::verifySavedIsTheNewest(const ReceiveCapture& capture,
                                                QByteArrayView received) {
    // Received() counts every byte appended. Together with the next check, every byte is either
    // kept or counted as dropped.
    QCOMPARE(capture.Received(), received.size());
    QCOMPARE(capture.Dropped() + capture.Size(), received.size());
    const QString path = saveDir->filePath(QStringLiteral("newest.bin"));
    QString reason;
    QVERIFY2(capture.SaveTo(path, &reason), qPrintable(reason));
    const QByteArray saved = readFile(path);
    QCOMPARE(saved.size(), capture.Size());
    // The bytes after the first Dropped() ones are exactly the newest run of the stream, which is
    // what the save must hold.
    QVERIFY2(QByteArrayView(saved) == received.sliced(capture.Dropped()),
             "the saved file is not the newest bytes received");
}

void TestReceiveCapture::cleanup() {
    // Processing posted events first delivers any late boxes while the recorder still exists.
    QCoreApplication::processEvents(); // boxes still posted
    boxes.reset();
    // Reset to empty so the next test does not inherit a directory that is about to be removed.
    // The empty value gives the default directory list used in filesGoToTheCacheDirectoryFirst.
    SetReceiveCaptureDirectory({});
    spillDir.reset();
    saveDir.reset();
}

void TestReceiveCapture::keepsEveryByte_data() {
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("inFile");
    QTest::newRow("nothing") << qsizetype(0) << false;
    QTest::newRow("in memory") << SmallMemory - 1 << false;
    // Exactly SmallMemory bytes still fit in memory; the next row, one byte more, is the first to
    // use a file.
    QTest::newRow("exactly the memory part") << SmallMemory << false;
    QTest::newRow("one byte more") << SmallMemory + 1 << true;
    QTest::newRow("many times the memory part") << 50 * SmallMemory + 123 << true;
}

void TestReceiveCapture::keepsEveryByte() {
    QFETCH(qsizetype, size);
    QFETCH(bool, inFile);
    const QByteArray bytes = randomBytes(size, quint32(size));
    ReceiveCapture capture(SmallMemory);
    appendInPieces(capture, bytes);
    QCOMPARE(capture.Size(), size);
    QCOMPARE(capture.InTemporaryFile(), inFile);

    const QString path = saveDir->filePath(QStringLiteral("saved.bin"));
    QString reason;
    QVERIFY2(capture.SaveTo(path, &reason), qPrintable(reason));
    QVERIFY(readFile(path) == bytes);
    // Saving again gives the same file; the capture is untouched by saving.
    QVERIFY2(capture.SaveTo(path, &reason), qPrintable(reason));
    QVERIFY(readFile(path) == bytes);
    QCoreApplication::processEvents();
    // A run with no failure shows no error box.
    QVERIFY(boxes->boxes.isEmpty());
}

void TestReceiveCapture::temporaryFileHasNoNameAndIsPrivate() {
    ReceiveCapture capture(SmallMemory);
    // Nothing is open before the first Append, so the file is only made once memory is passed.
    QVERIFY(openFilesIn(spillDir->path()).isEmpty());
    capture.Append(randomBytes(3 * SmallMemory, 7));
    QVERIFY(capture.InTemporaryFile());

    // Hidden entries are included in the check too: the file must be unlinked while its descriptor
    // stays open.
    QVERIFY2(QDir(spillDir->path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             "the temporary file has a name on disk");
    const QStringList open = openFilesIn(spillDir->path());
    QCOMPARE(open.size(), 1);
    QVERIFY2(open[0].endsWith(QStringLiteral(" (deleted)")), qPrintable(open[0]));
    struct stat st {};
    QCOMPARE(::stat(qPrintable(open[0].section(QStringLiteral(" -> "), 0, 0)), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QVERIFY(S_ISREG(st.st_mode));
    // The file holds all 3 × SmallMemory bytes, so once the capture spills, the bytes held in
    // memory go to the file as well.
    QCOMPARE(qint64(st.st_size), 3 * SmallMemory);

    capture.Clear();
    // Clear closes the file, so no descriptor into the spill directory is left.
    QVERIFY(openFilesIn(spillDir->path()).isEmpty());
}

void TestReceiveCapture::clearStartsAnew() {
    ReceiveCapture capture(SmallMemory);
    capture.Append(randomBytes(5 * SmallMemory, 1));
    capture.Clear();
    QCOMPARE(capture.Size(), 0);
    QVERIFY(!capture.InTemporaryFile());
    const QByteArray fresh = randomBytes(2 * SmallMemory, 2);
    appendInPieces(capture, fresh);
    const QString path = saveDir->filePath(QStringLiteral("fresh.bin"));
    QString reason;
    QVERIFY2(capture.SaveTo(path, &reason), qPrintable(reason));
    QVERIFY(readFile(path) == fresh);
}

void TestReceiveCapture::noTemporaryFileKeepsBytesInMemory() {
    // A directory that does not exist, so no temporary file can be made there.
    SetReceiveCaptureDirectory(spillDir->filePath(QStringLiteral("no such directory")));
    ReceiveCapture capture(SmallMemory);
    const QByteArray bytes = randomBytes(20 * SmallMemory, 3);
    appendInPieces(capture, bytes);
    QVERIFY(!capture.InTemporaryFile());
    QCOMPARE(capture.Size(), bytes.size());

    QCoreApplication::processEvents();
    // One box for the whole run, though twenty memory parts arrive in many pieces: the failure is
    // reported once, not on every Append.
    QCOMPARE(boxes->boxes.size(), 1);
    QVERIFY2(boxes->boxes[0].contains(QStringLiteral("no such directory")),
             qPrintable(boxes->boxes[0]));
    QVERIFY2(boxes->boxes[0].contains(QStringLiteral("No such file or directory")),
             qPrintable(boxes->boxes[0]));
    QVERIFY(boxes->boxes[0].contains(QStringLiteral("kept in memory")));

    const QString path = saveDir->filePath(QStringLiteral("saved.bin"));
    QString reason;
    QVERIFY2(capture.SaveTo(path, &reason), qPrintable(reason));
    QVERIFY(readFile(path) == bytes);
    QCoreApplication::processEvents();
    QCOMPARE(boxes->boxes.size(), 1);
}

void TestReceiveCapture::temporaryFileWriteFailureKeepsBytes() {
    ReceiveCapture capture(SmallMemory);
    const QByteArray bytes = randomBytes(40 * SmallMemory, 4);
    {
        // The limit lies off every piece boundary, so a write fails partway. The limit is lifted
        // when the scope ends, before the save below.
        const FileSizeLimit limit(10 * SmallMemory + 5);
        appendInPieces(capture, bytes);
    }
    QVERIFY(capture.InTemporaryFile());
    // With no fallback bound given to the constructor, all 40 memory parts are kept, in the file
    // and memory together.
    QCOMPARE(capture.Size(), bytes.size());
    QCoreApplication::processEvents();
    QCOMPARE(boxes->boxes.size(), 1);
    QVERIFY2(boxes->boxes[0].contains(QStringLiteral("File too large")),
             qPrintable(boxes->boxes[0]));
    QVERIFY(boxes->boxes[0].contains(QStringLiteral("kept in memory")));

    const QString path = saveDir->filePath(QStringLiteral("saved.bin"));
    QString reason;
    QVERIFY2(capture.SaveTo(path, &reason), qPrintable(reason));
    QVERIFY(readFile(path) == bytes);
}

void TestReceiveCapture::saveFailureSaysWhyAndLeavesNoFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("directory that does not exist")
        << QStringLiteral("missing/saved.bin") << QStringLiteral("No such file or directory");
    QTest::newRow("a directory") << QStringLiteral("adir") << QStringLiteral("directory");
    // A FIFO is neither a directory nor a regular file, so the save must refuse it.
    QTest::newRow("a pipe") << QStringLiteral("apipe") << QStringLiteral("not a regular file");
}

void TestReceiveCapture::saveFailureSaysWhyAndLeavesNoFile() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QVERIFY(QDir(saveDir->path()).mkdir(QStringLiteral("adir")));
    QCOMPARE(::mkfifo(qPrintable(saveDir->filePath(QStringLiteral("apipe"))), 0600), 0);
    // Listed after adir and apipe are made, so the comparison below shows that a failed save
    // leaves no partial or extra file.
    const QStringList before = QDir(saveDir->path()).entryList(QDir::AllEntries | QDir::System);

    ReceiveCapture capture(SmallMemory);
    const QByteArray bytes = randomBytes(3 * SmallMemory, 5);
    capture.Append(bytes);
    QString why;
    QVERIFY(!capture.SaveTo(saveDir->filePath(name), &why));
    QVERIFY2(why.contains(reason, Qt::CaseInsensitive), qPrintable(why));
    QCOMPARE(QDir(saveDir->path()).entryList(QDir::AllEntries | QDir::System), before);
    struct stat pipe {};
    QCOMPARE(::stat(qPrintable(saveDir->filePath(QStringLiteral("apipe"))), &pipe), 0);
    // The pipe is still a FIFO, so it was not replaced by a regular file.
    QVERIFY(S_ISFIFO(pipe.st_mode));

    // Nothing lost: the capture saves whole elsewhere.
    const QString good = saveDir->filePath(QStringLiteral("good.bin"));
    QVERIFY2(capture.SaveTo(good, &why), qPrintable(why));
    QVERIFY(readFile(good) == bytes);
}

void TestReceiveCapture::fullDiskKeepsExistingFileAndLeavesNoPart() {
    ReceiveCapture capture(SmallMemory);
    const QByteArray bytes = randomBytes(30 * SmallMemory, 6);
    capture.Append(bytes);
    const QString path = saveDir->filePath(QStringLiteral("saved.bin"));
    const QString newPath = saveDir->filePath(QStringLiteral("new.bin"));
    {
        QFile existing(path);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("what was there before");
    }
    QString why;
    {
        // 5 × SmallMemory is below the 30 × SmallMemory to be saved, so writing the save fails
        // with EFBIG.
        const FileSizeLimit limit(5 * SmallMemory);
        QVERIFY(!capture.SaveTo(path, &why));
        QVERIFY2(why.contains(QStringLiteral("too large"), Qt::CaseInsensitive), qPrintable(why));
        QVERIFY(!capture.SaveTo(newPath, &why));
    }
    // The file already at the path keeps its old contents, so it was never truncated.
    QCOMPARE(readFile(path), QByteArray("what was there before"));
    QVERIFY(!QFileInfo::exists(newPath));
    // Neither failed save, over an existing file or to a new path, left any file, hidden ones
    // included.
    QCOMPARE(
        QDir(saveDir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{QStringLiteral("saved.bin")});

    // With the limit lifted, the same path now takes the whole capture.
    QVERIFY2(capture.SaveTo(path, &why), qPrintable(why));
    QVERIFY(readFile(path) == bytes);
}

void TestReceiveCapture::keepsTheNewestWithinTheFileBound_data() {
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("half the bound") << qsizetype(SmallFiles / 2);
    QTest::newRow("the bound") << qsizetype(SmallFiles);
    // SmallFiles + SmallMemory is the most kept without a drop, so this row is the smallest one
    // that drops bytes (see the Dropped() check below).
    QTest::newRow("the bound and the memory part, and a byte")
        << qsizetype(SmallFiles + SmallMemory + 1);
    QTest::newRow("several times the bound") << qsizetype(3 * SmallFiles + 12'345);
}

// The files hold at most their bound; once it is passed, whole files of the oldest bytes go,
// and what is saved is the rest of the stream up to its newest byte.
void TestReceiveCapture::keepsTheNewestWithinTheFileBound() {
    QFETCH(qsizetype, size);
    const QByteArray bytes = randomBytes(size, quint32(size) + 1);
    ReceiveCapture capture(SmallMemory, SmallFiles, SmallFallback);
    qint64 mostOnDisk = 0;
    qsizetype mostFiles = 0;
    qint64 dropped = 0;
    int pieces = 0;
    appendInPieces(capture, bytes, [&](qsizetype appended) {
        const QList<qint64> sizes = openFileSizes(spillDir->path());
        mostFiles = std::max(mostFiles, sizes.size());
        mostOnDisk = std::max(mostOnDisk, std::accumulate(sizes.begin(), sizes.end(), qint64(0)));
        QVERIFY(capture.Dropped() >= dropped);
        dropped = capture.Dropped();
        QCOMPARE(dropped % SmallSegment, 0);
        // Past the bound, Size() never falls more than one segment below it: at most one whole
        // segment is dropped at a time.
        if (appended > SmallFiles)
            QVERIFY2(capture.Size() >= SmallFiles - SmallSegment,
                     qPrintable(QString::number(capture.Size())));
        // Saving every fifth piece checks the saved file mid-stream, between drops, not only at
        // the end.
        if (++pieces % 5 == 0)
            verifySavedIsTheNewest(capture, QByteArrayView(bytes).first(appended));
    });
    QVERIFY2(mostOnDisk <= SmallFiles, qPrintable(QString::number(mostOnDisk)));
    // The files together stay within SmallFiles and never number more than FileSegments.
    QVERIFY(mostFiles <= ReceiveCapture::FileSegments);
    QVERIFY(capture.Size() <= SmallFiles + SmallMemory);
    // For example, the "the bound" row appends SmallFiles bytes and drops nothing, while
    // SmallFiles + SmallMemory + 1 drops.
    QCOMPARE(capture.Dropped() > 0, size > SmallFiles + SmallMemory);
    verifySavedIsTheNewest(capture, bytes);
    QCoreApplication::processEvents();
    QVERIFY(boxes->boxes.isEmpty());
}

void TestReceiveCapture::memoryIsBoundedOnceTheFilesFail_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<qsizetype>("beforeFailure");
    QTest::addColumn<QString>("reason");
    // beforeFailure 0 makes the failure hit before any file is used. 5 × SmallSegment + 7 leaves
    // files partly filled. 20 × SmallSegment + 7 is past the 16 segments of SmallFiles, so the
    // files are full and already dropping.
    QTest::newRow("no temporary file can be made") << QStringLiteral("no directory") << qsizetype(0)
                                                   << QStringLiteral("No such file or directory");
    QTest::newRow("the temporary file stops growing")
        << QStringLiteral("file size limit") << qsizetype(0) << QStringLiteral("File too large");
    QTest::newRow("the directory goes away once files are in it")
        << QStringLiteral("directory removed") << qsizetype(5 * SmallSegment + 7)
        << QStringLiteral("No such file or directory");
    QTest::newRow("the directory goes away once the files are full")
        << QStringLiteral("directory removed") << qsizetype(20 * SmallSegment + 7)
        << QStringLiteral("No such file or directory");
}

// Bytes kept in memory stay below their bound, the oldest going first, the files they follow
// before them; every save is still the newest run of the stream.
void TestReceiveCapture::memoryIsBoundedOnceTheFilesFail() {
    QFETCH(QString, failure);
    QFETCH(qsizetype, beforeFailure);
    QFETCH(QString, reason);
    // Forty times the memory bound, so memory must drop its oldest bytes many times over.
    const QByteArray bytes = randomBytes(40 * SmallFallback + 321, 11);
    const QByteArray first = bytes.first(beforeFailure);
    const QByteArrayView rest = QByteArrayView(bytes).sliced(beforeFailure);
    ReceiveCapture capture(SmallMemory, SmallFiles, SmallFallback);
    appendInPieces(capture, first);
    if (beforeFailure > 0)
        QVERIFY(capture.InTemporaryFile());

    std::unique_ptr<FileSizeLimit> limit;
    if (failure == QStringLiteral("no directory"))
        SetReceiveCaptureDirectory(spillDir->filePath(QStringLiteral("no such directory")));
    else if (failure == QStringLiteral("file size limit"))
        limit = std::make_unique<FileSizeLimit>(SmallSegment / 2 + 5);
    else
        QVERIFY(QDir(spillDir->path()).removeRecursively());

    qsizetype mostMemory = 0;
    int pieces = 0;
    const qsizetype memoryBefore = capture.MemoryHeld();
    const qint64 droppedBefore = capture.Dropped();
    // The fixed step of 37 KiB + 1 is aligned with neither memory blocks nor file segments.
    for (qsizetype at = 0, step = 37 * 1024 + 1; at < rest.size(); at += step) {
        capture.Append(rest.sliced(at, std::min(step, rest.size() - at)));
        mostMemory = std::max(mostMemory, capture.MemoryHeld());
        // The failure itself drops nothing that was kept; the memory bound is still far.
        if (at + step <= SmallFallback / 2)
            QCOMPARE(capture.Dropped(), droppedBefore);
        if (++pieces % 8 == 0) {
            // The limit would stop the save too. Once reset it stays off for the rest of the test,
            // by which point the temporary file has already failed.
            limit.reset(); // the save is written by this process too
            verifySavedIsTheNewest(capture, QByteArrayView(bytes).first(
                                                beforeFailure + std::min(at + step, rest.size())));
        }
    }
    limit.reset();
    // Peak memory stays within the fallback bound, or within what was already held when the files
    // failed, if that was more.
    QVERIFY2(mostMemory <= std::max(SmallFallback, memoryBefore),
             qPrintable(QString::number(mostMemory)));
    QVERIFY(capture.Size() <= SmallFallback);
    // Memory drops in whole blocks, so at the end Size() lies within one block (16 KiB) below the
    // bound.
    QVERIFY(capture.Size() >= SmallFallback - SmallFallback / ReceiveCapture::MemoryBlocks);
    QVERIFY(!capture.InTemporaryFile());
    // The files were given up entirely: no descriptor into the spill directory is left.
    QVERIFY(openFilesIn(spillDir->path()).isEmpty());
    verifySavedIsTheNewest(capture, bytes);

    QCoreApplication::processEvents();
    QCOMPARE(boxes->boxes.size(), 1);
    QVERIFY2(boxes->boxes[0].contains(reason), qPrintable(boxes->boxes[0]));
    QVERIFY2(boxes->boxes[0].contains(QStringLiteral("kept in memory instead, the newest 256 KiB")),
             qPrintable(boxes->boxes[0]));
}

// The cache directory is on disk where the temporary directory may be held in memory; where
// the cache can't hold a file, the temporary directory is next.
void TestReceiveCapture::filesGoToTheCacheDirectoryFirst() {
    SetReceiveCaptureDirectory({});
    // Test mode makes QStandardPaths return test locations instead of the user's own cache
    // directory.
    QStandardPaths::setTestModeEnabled(true);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // The cache directory is tried first and the temporary directory second.
    QCOMPARE(ReceiveCaptureDirectories(), (QStringList{cache, QDir::tempPath()}));
    {
        ReceiveCapture capture(SmallMemory);
        capture.Append(randomBytes(2 * SmallMemory, 12));
        QVERIFY(capture.InTemporaryFile());
        QCOMPARE(openFilesIn(cache).size(), 1);
    }
    // rmdir removes the cache directory the capture made; the file in it had no name, so it is
    // empty.
    QDir(cache).rmdir(cache);

    // A home whose cache can't be made: a regular file stands where the cache would go.
    const QByteArray home = qgetenv("HOME");
    const QByteArray tmpdir = qgetenv("TMPDIR");
    // A regular file standing as HOME, so no cache directory can be created beneath it.
    const QString notADirectory = saveDir->filePath(QStringLiteral("home"));
    {
        QFile f(notADirectory);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    qputenv("HOME", QFile::encodeName(notADirectory));
    // On Unix, QDir::tempPath() follows TMPDIR, so the fallback lands in the spill directory,
    // where it can be counted.
    qputenv("TMPDIR", QFile::encodeName(spillDir->path()));
    {
        ReceiveCapture capture(SmallMemory);
        capture.Append(randomBytes(2 * SmallMemory, 13));
        QVERIFY(capture.InTemporaryFile());
        QCOMPARE(openFilesIn(spillDir->path()).size(), 1);
    }
    qputenv("HOME", home);
    // TMPDIR is unset again if it was unset before, so later tests see the same environment.
    if (tmpdir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", tmpdir);
    QStandardPaths::setTestModeEnabled(false);
    QCoreApplication::processEvents();
    // Falling back from the cache to the temporary directory shows no box.
    QVERIFY(boxes->boxes.isEmpty());
}

QTEST_GUILESS_MAIN(TestReceiveCapture)
#include "tst_receivecapture.moc"
