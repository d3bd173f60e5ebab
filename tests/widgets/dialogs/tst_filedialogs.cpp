#include "widgets/dialogs/FileDialogs.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Where the file dialogs open and what they suggest, through the replaceable choosers. The
// folder is the run's own, so the order of the steps below is the test.
class TestFileDialogs : public QObject {
    Q_OBJECT
private slots:
    void folderIsDocumentsThenTheLastChoice();
    void timedFileName_data();
    void timedFileName();
};

void TestFileDialogs::folderIsDocumentsThenTheLastChoice() {
    QList<FileDialogRequest> asked;
    QString answer;
    const auto chooser = [&](QWidget*, const FileDialogRequest& request) {
        asked << request;
        return answer;
    };
    SetSaveFileChooser(chooser);
    SetOpenFileChooser(chooser);

    // Not the working folder, the program's own when the Start menu starts it.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QVERIFY(!documents.isEmpty());
    QVERIFY(QDir(documents) != QDir::current());
    QCOMPARE(ChooseSaveFile(nullptr, QStringLiteral("Save"), QStringLiteral("a.bin"),
                            {BinaryFiles, AllFiles}),
             QString());
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].caption, QStringLiteral("Save"));
    QCOMPARE(QDir::cleanPath(asked[0].folder), QDir::cleanPath(documents));
    QCOMPARE(asked[0].name, QStringLiteral("a.bin"));
    QCOMPARE(asked[0].filters, QStringList({QStringLiteral("Binary files (*.bin)"),
                                            QStringLiteral("All files (*)")}));

    // Cancelled: still the documents folder.
    ChooseOpenFile(nullptr, QStringLiteral("Open"), {AllFiles});
    QCOMPARE(QDir::cleanPath(asked[1].folder), QDir::cleanPath(documents));
    QCOMPARE(asked[1].name, QString());

    // Chosen: the next dialog of either kind opens in its folder.
    QTemporaryDir dir;
    answer = dir.filePath(QStringLiteral("sub/chosen.txt"));
    QCOMPARE(ChooseOpenFile(nullptr, QStringLiteral("Open"), {AllFiles}), answer);
    answer.clear();
    ChooseSaveFile(nullptr, QStringLiteral("Save"), QStringLiteral("b.txt"), {TextFiles});
    QCOMPARE(asked[3].folder, dir.filePath(QStringLiteral("sub")));
    QCOMPARE(FileDialogFolder(), dir.filePath(QStringLiteral("sub")));

    SetSaveFileChooser({});
    SetOpenFileChooser({});
}

void TestFileDialogs::timedFileName_data() {
    QTest::addColumn<QDateTime>("at");
    QTest::addColumn<QString>("name");
    QTest::newRow("evening") << QDateTime(QDate(2026, 12, 17), QTime(18, 30, 5))
                             << QStringLiteral("received-2026-12-17-183005.bin");
    QTest::newRow("just after midnight") << QDateTime(QDate(2027, 1, 2), QTime(0, 0, 59))
                                         << QStringLiteral("received-2027-01-02-000059.bin");
}

void TestFileDialogs::timedFileName() {
    QFETCH(QDateTime, at);
    QFETCH(QString, name);
    QCOMPARE(TimedFileName(QStringLiteral("received"), QStringLiteral("bin"), at), name);
}

QTEST_MAIN(TestFileDialogs)
#include "tst_filedialogs.moc"
