/*
 * Tests ReceiveCapture, which keeps appended bytes in memory up to the size given to its
 * constructor and, past that, in a temporary file in the directory set by
 * SetReceiveCaptureDirectory. Before each test, init makes fresh spill and save directories and an
 * ErrorRecorder that collects message boxes. cleanup lets posted boxes arrive before it drops the
 * recorder and the directories. The tests check that SaveTo writes back every byte in order, that
 * the spill file has no name and mode 0600, and that failed spills or saves give a reason and lose
 * nothing. FileSizeLimit makes writes fail on purpose.
 */
#include "connection/ReceiveCapture.h"
#include "platform/ErrorReporter.h"
#include "support/FakeDeviceServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Appends bytes in pieces of varying size, as reads of a socket would come.
void appendInPieces(ReceiveCapture& capture, const QByteArray& bytes) {
    // Steps run 1, 7, 49, 343, 2401, 16807, then 17646 (117649 mod 100003), so piece sizes vary
    // and stay below 100003. Since 7 does not divide 100003, the step never becomes 0 and the loop
    // always advances. The last piece is cut to what is left.
    for (qsizetype at = 0, step = 1; at < bytes.size(); at += step, step = step * 7 % 100'003)
        capture.Append(QByteArrayView(bytes).sliced(at, std::min(step, bytes.size() - at)));
}

// On failure this returns a marker text rather than an empty array, so the empty "nothing" row
// cannot pass when the file is missing.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot read the file>");
}

// The descriptors of this process that refer to files in directory (the capture's files have
// no name left, so the link reads "<directory>/#123 (deleted)" or "<name> (deleted)").
QStringList openFilesIn(const QString& directory) {
    QStringList found;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System lets links whose target no longer exists be listed, which is what the link of a
    // deleted spill file is.
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        // The slash stops a sibling directory whose name merely starts with the same text from
        // matching.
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
        // SIGXFSZ is ignored before the limit is lowered, so an oversized write returns EFBIG
        // instead of killing the test process.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit lowered = previous_;
        // Only the soft limit is lowered and the hard limit is kept, so the destructor can raise
        // it again without privileges.
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        // The limit is restored before the old handler comes back, so no write can cross the
        // lowered limit while SIGXFSZ is fatal again.
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    // A copy would restore the limit and the handler twice.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

// The in-memory part given to every capture here: 65536 bytes.
constexpr qsizetype SmallMemory = 64 * 1024;

} // namespace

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

private:
    std::unique_ptr<QTemporaryDir> spillDir;
    std::unique_ptr<QTemporaryDir> saveDir;
    std::unique_ptr<ErrorRecorder> boxes;
};

void TestReceiveCapture::init() {
    spillDir = std::make_unique<QTemporaryDir>();
    saveDir = std::make_unique<QTemporaryDir>();
    QVERIFY(spillDir->isValid() && saveDir->isValid());
    // The spill directory must be set before any ReceiveCapture is built in the test.
    SetReceiveCaptureDirectory(spillDir->path());
    boxes = std::make_unique<ErrorRecorder>();
}

void TestReceiveCapture::cleanup() {
    // Without this, boxes posted during the test would reach no recorder, or a recorder that is
    // already gone.
    QCoreApplication::processEvents(); // boxes still posted
    boxes.reset();
    // The directory setting is cleared before spillDir deletes the folder it names.
    SetReceiveCaptureDirectory({});
    spillDir.reset();
    saveDir.reset();
}

void TestReceiveCapture::keepsEveryByte_data() {
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("inFile");
    QTest::newRow("nothing") << qsizetype(0) << false;
    QTest::newRow("in memory") << SmallMemory - 1 << false;
    // These rows mark the boundary: exactly 65536 bytes still fit in memory, and 65537 spill to
    // the file.
    QTest::newRow("exactly the memory part") << SmallMemory << false;
    QTest::newRow("one byte more") << SmallMemory + 1 << true;
    QTest::newRow("many times the memory part") << 50 * SmallMemory + 123 << true;
}

void TestReceiveCapture::keepsEveryByte() {
    QFETCH(qsizetype, size);
    QFETCH(bool, inFile);
    // The seed is the size, so each row has its own data and repeats it on every run.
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
    QVERIFY(boxes->boxes.isEmpty());
}

void TestReceiveCapture::temporaryFileHasNoNameAndIsPrivate() {
    ReceiveCapture capture(SmallMemory);
    QVERIFY(openFilesIn(spillDir->path()).isEmpty());
    capture.Append(randomBytes(3 * SmallMemory, 7));
    QVERIFY(capture.InTemporaryFile());

    // Hidden is included so that even a dot-file left in the directory counts as a name.
    QVERIFY2(QDir(spillDir->path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             "the temporary file has a name on disk");
    const QStringList open = openFilesIn(spillDir->path());
    QCOMPARE(open.size(), 1);
    QVERIFY2(open[0].endsWith(QStringLiteral(" (deleted)")), qPrintable(open[0]));
    struct stat st {};
    // The part before " -> " is /proc/self/fd/N, and stat follows that link to the unnamed file
    // itself.
    QCOMPARE(::stat(qPrintable(open[0].section(QStringLiteral(" -> "), 0, 0)), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    QVERIFY(S_ISREG(st.st_mode));
    // All 196608 bytes are in the file, not just those past the memory part.
    QCOMPARE(qint64(st.st_size), 3 * SmallMemory);

    capture.Clear();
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
    // The spill directory does not exist, so no temporary file can be made.
    SetReceiveCaptureDirectory(spillDir->filePath(QStringLiteral("no such directory")));
    ReceiveCapture capture(SmallMemory);
    const QByteArray bytes = randomBytes(20 * SmallMemory, 3);
    appendInPieces(capture, bytes);
    QVERIFY(!capture.InTemporaryFile());
    QCOMPARE(capture.Size(), bytes.size());

    QCoreApplication::processEvents();
    // Twenty times the memory part was appended in many pieces, yet only one box is expected.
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
    // Saving from memory adds no further box.
    QCOMPARE(boxes->boxes.size(), 1);
}

void TestReceiveCapture::temporaryFileWriteFailureKeepsBytes() {
    ReceiveCapture capture(SmallMemory);
    const QByteArray bytes = randomBytes(40 * SmallMemory, 4);
    {
        // The limit is 655365 bytes, so the spill fails partway through the 2621440 bytes. The
        // limit ends with this scope, before the checks and SaveTo run.
        const FileSizeLimit limit(10 * SmallMemory + 5);
        appendInPieces(capture, bytes);
    }
    QVERIFY(capture.InTemporaryFile());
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
    QTest::newRow("a pipe") << QStringLiteral("apipe") << QStringLiteral("not a regular file");
}

void TestReceiveCapture::saveFailureSaysWhyAndLeavesNoFile() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QVERIFY(QDir(saveDir->path()).mkdir(QStringLiteral("adir")));
    QCOMPARE(::mkfifo(qPrintable(saveDir->filePath(QStringLiteral("apipe"))), 0600), 0);
    // System lists the FIFO too, so the later comparison shows that no partial or temporary file
    // was left behind.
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
        // The limit is 327680 bytes, well under the 1966080 to be saved, so each save fails
        // midway.
        const FileSizeLimit limit(5 * SmallMemory);
        QVERIFY(!capture.SaveTo(path, &why));
        QVERIFY2(why.contains(QStringLiteral("too large"), Qt::CaseInsensitive), qPrintable(why));
        QVERIFY(!capture.SaveTo(newPath, &why));
    }
    // The old content survives a failed save over it, and the failed new save leaves neither
    // new.bin nor any other entry, hidden ones included.
    QCOMPARE(readFile(path), QByteArray("what was there before"));
    QVERIFY(!QFileInfo::exists(newPath));
    QCOMPARE(
        QDir(saveDir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{QStringLiteral("saved.bin")});

    // With the limit gone, the same capture saves whole.
    QVERIFY2(capture.SaveTo(path, &why), qPrintable(why));
    QVERIFY(readFile(path) == bytes);
}

QTEST_GUILESS_MAIN(TestReceiveCapture)
#include "tst_receivecapture.moc"
