/*
 * Exercises the file layer that works directly on the operating system: an unnamed scratch file
 * read and written at offsets, a file that replaces its target only on Commit, OpenUserFile
 * accepting only regular files, ReasonText trimming system messages, and SystemFilePath building
 * the path handed to the system. Each test works in its own QTemporaryDir, and several tests then
 * list that folder to show that no stray file is left. Data rows may contain the placeholder
 * '{dir}', which the test replaces with the temporary folder, so a row can name paths that exist
 * only at run time. A failure is checked through the reason string that each call fills: it must
 * be non-empty and, where the row gives one, contain an expected phrase.
 */
#include "platform/ReasonText.h"
#include "platform/SystemFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

// The system's own file calls beneath the capture and Save, on whichever system this runs.
class TestSystemFile : public QObject {
    Q_OBJECT
private slots:
    void unnamedFileHoldsBytesAndLeavesNothing();
    void unnamedFileInMissingDirectoryNamesTheReason();
    void replacingFileTakesThePlaceOnlyWhenCommitted_data();
    void replacingFileTakesThePlaceOnlyWhenCommitted();
    void replacingFileRefusesWhatIsNoFile_data();
    void replacingFileRefusesWhatIsNoFile();
    void userFileOpensOnlyFiles_data();
    void userFileOpensOnlyFiles();
    void reasonText_data();
    void reasonText();
    void systemFilePath_data();
    void systemFilePath();
};

void TestSystemFile::unnamedFileHoldsBytesAndLeavesNothing() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString reason;
    {
        // The file lives only within this block, so the listing after the block can show what its
        // destruction leaves.
        UnnamedFile file;
        QVERIFY2(file.Create(dir.path(), &reason), qPrintable(reason));
        const QByteArray first(100000, 'a');
        QCOMPARE(file.WriteAt(0, first, &reason), qint64(first.size()));
        // Writing at offset 100000, just past the 100000 'a's, makes the file 100004 bytes long.
        QCOMPARE(file.WriteAt(100000, "tail", &reason), qint64(4));
        // Written back to front, read at offsets: the positions are the file's, not a cursor.
        QCOMPARE(file.WriteAt(10, "0123456789", &reason), qint64(10));
        char buffer[16] = {};
        // Fourteen bytes from offset 8 span two 'a's, the ten digits written at 10, and two more
        // 'a's, which shows the later write replaced bytes 10 to 19 in place.
        QCOMPARE(file.ReadAt(8, buffer, 14, &reason), qint64(14));
        QCOMPARE(QByteArray(buffer, 14), QByteArray("aa0123456789aa"));
        // A request for 16 bytes at 99998 gets only the 6 bytes left before the end: 'aa' and
        // 'tail'.
        QCOMPARE(file.ReadAt(99998, buffer, 16, &reason), qint64(6));
        QCOMPARE(QByteArray(buffer, 6), QByteArray("aatail"));
        // A read at exactly the end returns 0 rather than failing.
        QCOMPARE(file.ReadAt(100004, buffer, 16, &reason), qint64(0));
        // No other program (or handle) gets at it by name: no name is left to open, or the
        // file is held without sharing.
        for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden)) {
            QFile other(dir.filePath(name));
            QVERIFY2(!other.open(QIODevice::ReadOnly), qPrintable(name));
        }
    }
    // Once the destructor has run, the folder is empty, hidden entries included.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestSystemFile::unnamedFileInMissingDirectoryNamesTheReason() {
    QTemporaryDir dir;
    UnnamedFile file;
    QString reason;
    // Create fails when the folder does not exist, leaves the object closed and fills the reason.
    QVERIFY(!file.Create(dir.filePath(QStringLiteral("missing")), &reason));
    QVERIFY(!file.IsOpen());
    QVERIFY(!reason.trimmed().isEmpty());
}

void TestSystemFile::replacingFileTakesThePlaceOnlyWhenCommitted_data() {
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("commit");
    // These four rows cover every combination of an existing target with committing or not.
    QTest::newRow("new file") << false << true;
    QTest::newRow("existing file") << true << true;
    QTest::newRow("new file, not committed") << false << false;
    QTest::newRow("existing file, not committed") << true << false;
}

void TestSystemFile::replacingFileTakesThePlaceOnlyWhenCommitted() {
    QFETCH(bool, existing);
    QFETCH(bool, commit);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("saved.bin"));
    if (existing) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // An existing target starts with known contents, so a run that does not commit can be
        // shown to leave them intact.
        old.write("old contents");
    }
    QString reason;
    {
        ReplacingFile file;
        QVERIFY2(file.Open(path, &reason), qPrintable(reason));
        // The bytes include a NUL and a CR LF, so the length is given explicitly as 11, and any
        // line-ending translation would show up in the comparison.
        QVERIFY2(file.Write(QByteArray("new\0bytes\r\n", 11), &reason), qPrintable(reason));
        // Until committed, the target is as it was.
        QCOMPARE(QFileInfo::exists(path), existing);
        // Without Commit, the object is destroyed uncommitted at the end of the block, and the
        // checks below show that the target is left as it was.
        if (commit)
            QVERIFY2(file.Commit(&reason), qPrintable(reason));
    }
    QFile result(path);
    if (commit) {
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(result.readAll(), QByteArray("new\0bytes\r\n", 11));
    } else if (existing) {
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(result.readAll(), QByteArray("old contents"));
    } else {
        // A new target that was never committed does not appear at all.
        QVERIFY(!result.exists());
    }
    // Nothing else is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(),
             commit || existing ? 1 : 0);
}

void TestSystemFile::replacingFileRefusesWhatIsNoFile_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("why");
    // A folder must be refused with a reason that mentions 'directory'. The other rows require
    // only some reason, since its wording depends on the system.
    QTest::newRow("folder") << QStringLiteral("{dir}") << QStringLiteral("directory");
    // "NUL" on Windows, /dev/null elsewhere.
    QTest::newRow("null device") << QProcess::nullDevice() << QString();
    QTest::newRow("missing folder") << QStringLiteral("{dir}/missing/file.bin") << QString();
}

void TestSystemFile::replacingFileRefusesWhatIsNoFile() {
    QFETCH(QString, path);
    QFETCH(QString, why);
    QTemporaryDir dir;
    // Expands the placeholder to this test's temporary folder before opening.
    path.replace(QStringLiteral("{dir}"), dir.path());
    ReplacingFile file;
    QString reason;
    QVERIFY(!file.Open(path, &reason));
    QVERIFY(!reason.trimmed().isEmpty());
    if (!why.isEmpty())
        QVERIFY2(reason.contains(why), qPrintable(reason));
    // A refused Open leaves no scratch file behind in the folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestSystemFile::userFileOpensOnlyFiles_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("why"); // empty: opened
    QTest::addColumn<QByteArray>("after");
    const int read = QIODevice::ReadOnly;
    const int write = QIODevice::WriteOnly;
    // Append writes after the old contents, so the file ends as 'oldnew'.
    const int append = QIODevice::WriteOnly | QIODevice::Append;
    QTest::newRow("read a file") << "{dir}/old.bin" << read << QString() << QByteArray("old");
    QTest::newRow("write a file") << "{dir}/old.bin" << write << QString() << QByteArray("new");
    QTest::newRow("append to a file")
        << "{dir}/old.bin" << append << QString() << QByteArray("oldnew");
    QTest::newRow("write a new file") << "{dir}/new.bin" << write << QString() << QByteArray("new");
    // A '?' expects a failure without checking the wording, because the system's message varies.
    QTest::newRow("read a missing file") << "{dir}/new.bin" << read << "?" << QByteArray();
    // Folders are refused with the same fixed phrase whether opened for reading or for writing.
    QTest::newRow("read a folder") << "{dir}" << read << "it is a directory" << QByteArray();
    QTest::newRow("write a folder") << "{dir}" << write << "it is a directory" << QByteArray();
    // "NUL" on Windows, /dev/null elsewhere.
    QTest::newRow("read the null device") << QProcess::nullDevice() << read << "?" << QByteArray();
    QTest::newRow("write the null device")
        << QProcess::nullDevice() << write << "?" << QByteArray();
#ifdef Q_OS_WIN
    // On Windows, a reserved device name inside a folder and a pipe path must both be refused as
    // devices.
    QTest::newRow("a device name in a folder")
        << "{dir}/com1.txt" << write << "device" << QByteArray();
    QTest::newRow("a pipe") << "\\\\.\\pipe\\ostrel-test" << read << "device" << QByteArray();
#else
    // Opening a named pipe waits for its other end unless it is refused first.
    QTest::newRow("read a named pipe")
        << "{dir}/pipe" << read << "it is not a regular file" << QByteArray();
    QTest::newRow("write a named pipe")
        << "{dir}/pipe" << write << "it is not a regular file" << QByteArray();
#endif
}

void TestSystemFile::userFileOpensOnlyFiles() {
    QFETCH(QString, path);
    QFETCH(int, mode);
    QFETCH(QString, why);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    {
        // Every row starts from a fresh folder holding old.bin with the contents 'old'.
        QFile old(dir.filePath(QStringLiteral("old.bin")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
#ifndef Q_OS_WIN
    // The named pipe is created for every row; mkfifo returning 0 means it was made with
    // owner-only read and write.
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe"))).constData(), 0600),
             0);
#endif
    path.replace(QStringLiteral("{dir}"), dir.path());
    QFile file;
    QString reason;
    // The mode column is stored as an int and is turned back into an OpenMode here.
    const bool opened = OpenUserFile(file, path, QIODevice::OpenMode(mode), &reason);
    // A row opens exactly when its why column is empty, and the QFile's own open state must agree
    // with the return value.
    QCOMPARE(opened, why.isEmpty());
    QCOMPARE(file.isOpen(), opened);
    if (!opened) {
        QVERIFY(!reason.trimmed().isEmpty());
        // The reason goes on inside a sentence: no full stop of the system's before its number
        // or at its end.
        QVERIFY2(!reason.contains(QLatin1String(". (")) && !reason.endsWith(QLatin1Char('.')) &&
                     reason == reason.trimmed(),
                 qPrintable(reason));
        if (why != QLatin1String("?"))
            QVERIFY2(reason.contains(why), qPrintable(reason));
        return;
    }
    // An opened file must not be sequential, as pipes and character devices would be.
    QVERIFY(!file.isSequential());
    if (mode == QIODevice::ReadOnly) {
        // A read row must see both the size and the contents given in the after column, here
        // 'old'.
        QCOMPARE(file.size(), qint64(after.size()));
        QCOMPARE(file.readAll(), after);
        return;
    }
    // Each write row adds 'new'. The expected result is 'new' for a plain write or a new file, and
    // 'oldnew' for append.
    QCOMPARE(file.write("new"), qint64(3));
    file.close();
    // The result is read through a separate QFile after close, so it shows what was actually
    // written.
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), after);
}

void TestSystemFile::reasonText_data() {
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("reason");
    // A Windows message loses its single final full stop and its line break.
    QTest::newRow("Windows: sentence and line break")
        << QStringLiteral("Access is denied.\r\n") << QStringLiteral("Access is denied");
    // A full stop inside the text stays, and only the final one is removed.
    QTest::newRow("Windows: two sentences")
        << QStringLiteral("The process cannot access the file. It is in use.\r\n")
        << QStringLiteral("The process cannot access the file. It is in use");
    // A trailing blank is trimmed before the stop is taken off.
    QTest::newRow("a blank after the stop")
        << QStringLiteral("Path not found. ") << QStringLiteral("Path not found");
    QTest::newRow("POSIX: as it is")
        << QStringLiteral("Permission denied") << QStringLiteral("Permission denied");
    // Three stops stay, and so do two in the next row, so only a lone final stop is removed.
    QTest::newRow("an ellipsis stays")
        << QStringLiteral("Unknown error...") << QStringLiteral("Unknown error...");
    QTest::newRow("two stops stay") << QStringLiteral("Odd..\n") << QStringLiteral("Odd..");
    // Empty input gives empty output.
    QTest::newRow("empty") << QString() << QString();
}

void TestSystemFile::reasonText() {
    QFETCH(QString, system);
    QFETCH(QString, reason);
    QCOMPARE(ReasonText(system), reason);
}

// A long path goes to the system in the extended form, which has no limit of MAX_PATH.
void TestSystemFile::systemFilePath_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("system");
    // Thirty repetitions of '/f' make 260 characters of folders, so with the drive and the file
    // name the path passes MAX_PATH (260).
    const QString folders = QStringLiteral("/f").repeated(130);
#ifdef Q_OS_WIN
    const QString nativeFolders = QString(folders).replace(QLatin1Char('/'), QLatin1Char('\\'));
    // A short path only has its slashes turned into back slashes.
    QTest::newRow("short") << QStringLiteral("C:/data/received.bin")
                           << QStringLiteral("C:\\data\\received.bin");
    QTest::newRow("long") << QStringLiteral("C:") + folders + QStringLiteral("/x.bin")
                          << QStringLiteral("\\\\?\\C:") + nativeFolders +
                                 QStringLiteral("\\x.bin");
    // The '.' folder disappears when the path is put into the extended form.
    QTest::newRow("long, with a dot folder and back slashes")
        << QStringLiteral("C:\\.") + nativeFolders + QStringLiteral("\\x.bin")
        << QStringLiteral("\\\\?\\C:") + nativeFolders + QStringLiteral("\\x.bin");
    // A share gets the extended form, with 'UNC' replacing the leading pair of slashes.
    QTest::newRow("long, on a share")
        << QStringLiteral("//server/share") + folders + QStringLiteral("/x.bin")
        << QStringLiteral("\\\\?\\UNC\\server\\share") + nativeFolders + QStringLiteral("\\x.bin");
    // A path already in the extended form comes back unchanged.
    QTest::newRow("already extended")
        << QStringLiteral("\\\\?\\C:\\x.bin") << QStringLiteral("\\\\?\\C:\\x.bin");
#else
    // On other systems a path, long or short, comes back exactly as given.
    QTest::newRow("short") << QStringLiteral("/data/received.bin")
                           << QStringLiteral("/data/received.bin");
    QTest::newRow("long") << folders + QStringLiteral("/x.bin")
                          << folders + QStringLiteral("/x.bin");
#endif
}

void TestSystemFile::systemFilePath() {
    QFETCH(QString, path);
    QFETCH(QString, system);
    QCOMPARE(SystemFilePath(path), system);
}

QTEST_GUILESS_MAIN(TestSystemFile)
#include "tst_systemfile.moc"
