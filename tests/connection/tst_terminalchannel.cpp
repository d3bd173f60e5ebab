#include "app/Unit1.h"
#include "model/CountText.h"
#include "model/ReceiveCapture.h"
#include "support/CodePageCases.h"
#include "support/FakeDeviceServer.h"
#include "widgets/ReceiveAppender.h"
#include "widgets/dialogs/FileDialogs.h"
#include "widgets/traffic/TrafficWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Answers the save dialog with a path of the test's choosing while it exists.
class SaveChooserStub {
public:
    SaveChooserStub() {
        SetSaveFileChooser([this](QWidget*, const FileDialogRequest& request) {
            captions << request.caption;
            requests << request;
            return answer;
        });
    }
    ~SaveChooserStub() { SetSaveFileChooser({}); }
    SaveChooserStub(const SaveChooserStub&) = delete;
    SaveChooserStub& operator=(const SaveChooserStub&) = delete;

    QString answer; // empty: the user cancelled
    QStringList captions;
    QList<FileDialogRequest> requests;
};

// 80 columns and CR LF a line, each line numbered so that a lost or repeated one shows.
QByteArray numberedLines(qsizetype size) {
    QByteArray bytes;
    bytes.reserve(size + 100);
    for (int i = 0; bytes.size() < size; ++i)
        bytes += QByteArray::number(i).rightJustified(10, '0') +
                 QByteArray(70, char('a' + i % 26)) + "\r\n";
    return bytes;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot read the file>");
}

// The document's own text, lines joined with LF (toPlainText would change some characters).
QString documentText(const QPlainTextEdit* view) {
    QStringList lines;
    for (QTextBlock b = view->document()->firstBlock(); b.isValid(); b = b.next())
        lines << b.text();
    return lines.join(QLatin1Char('\n'));
}

// Runs the event loop until done() holds or timeout passes. Unlike QTRY_*, which sleeps
// between its checks, this keeps the loop running, so a flood goes at its own pace.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(5);
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

QAction* menuAction(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

QAction* saveAction(QMenu* menu) {
    return menuAction(menu, QStringLiteral(u"Save Received Data\u2026"));
}

} // namespace

// The terminal through the window, against a fake device server on loopback.
class TestTerminal : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void bytesOnTheWire_data();
    void bytesOnTheWire();
    void pastedLongLineGoesOutWhole();
    void pastedLinesShowWhatTheySend_data();
    void pastedLinesShowWhatTheySend();
    void pastedLineBreaksCountTowardsTheBound();
    void upAndDownRecallTheLinesSent();
    void characterWithNo8BitForm_data();
    void characterWithNo8BitForm();
    void receivedPiecesInOrder();
    void userTypedTextStays();
    void disconnectKeepsReconnectClears();
    void nothingLostWhilePeerStopsReading();
    void floodWithoutLineBreaksKeepsTheLoopRunning();
    void floodIsReadWithBackPressureAndKeptWhole_data();
    void floodIsReadWithBackPressureAndKeptWhole();
    void peerGoesAwayDuringPause_data();
    void peerGoesAwayDuringPause();
    void pausedReadingLeavesTheRestWorking();
    void fileDialogsAskForFolderNameAndTypes();
    void longPathsInSaveAndSendFile();
    void saveReceivedData();
    void saveSaysHowManyFirstBytesWereDropped();
    void copyHoldsTheDeviceLineBreaks_data();
    void copyHoldsTheDeviceLineBreaks();
    void clearEmptiesTheAreaAndKeepsTheCapture();

private:
    void connectWindow();
    void send(const QString& text, bool crlf);
    // Sends a marker and waits until the server has it, so everything sent before has arrived.
    QByteArray receivedUpToMarker();
    // What the window keeps of the data connection, written out through the capture.
    QByteArray captured();
    // The receive area holds the newest whole lines of what bytes render to, within its bounds.
    void verifyAreaShowsTailOf(const QByteArray& bytes);
    // Calls after every read notification of the data connection, once the window's own
    // handler has run.
    void afterEachRead(std::function<void()> hook);

    std::unique_ptr<QTemporaryDir> files;

    std::unique_ptr<FakeDeviceServer> server;
    std::unique_ptr<TForm1> window;
    std::unique_ptr<ErrorRecorder> boxes;
};

void TestTerminal::init() {
    files = std::make_unique<QTemporaryDir>();
    boxes = std::make_unique<ErrorRecorder>();
    server = std::make_unique<FakeDeviceServer>();
    window = makeTestWindow(*server);
    window->show();
    connectWindow();
}

void TestTerminal::cleanup() {
    window.reset();
    server.reset();
    boxes.reset();
    SetReceiveCaptureDirectory({});
    files.reset();
}

void TestTerminal::connectWindow() {
    const int before = server->acceptedCount(FakeDeviceServer::Data);
    window->bt_connect->click();
    QTRY_VERIFY(window->bt_send->isEnabled());
    QTRY_COMPARE(server->acceptedCount(FakeDeviceServer::Data), before + 1);
}

void TestTerminal::send(const QString& text, bool crlf) {
    window->ed_send->setText(text);
    window->cb_CRLF->setChecked(crlf);
    window->bt_send->click();
}

QByteArray TestTerminal::receivedUpToMarker() {
    static const QByteArray marker = "<end of test>";
    send(QString::fromLatin1(marker), false);
    if (!QTest::qWaitFor([&] { return server->dataReceived().endsWith(marker); }, 5000))
        return "<the marker never arrived>";
    return server->dataReceived().chopped(marker.size());
}

QByteArray TestTerminal::captured() {
    const QString path = files->filePath(QStringLiteral("captured.bin"));
    QString reason;
    if (!window->GetReceiveCapture().SaveTo(path, &reason))
        return "<cannot save: " + reason.toLatin1() + ">";
    return readFile(path);
}

void TestTerminal::verifyAreaShowsTailOf(const QByteArray& bytes) {
    ReceiveRenderer renderer;
    QString all;
    for (qsizetype at = 0; at < bytes.size(); at += ReceiveAppender::SliceBytes)
        all += renderer.Render(QByteArrayView(bytes).sliced(
            at, std::min(ReceiveAppender::SliceBytes, bytes.size() - at)));
    const QString kept = documentText(window->mm_receive);
    const QTextDocument* doc = window->mm_receive->document();
    const ReceiveScrollback bounds;
    QCOMPARE_LE(doc->blockCount(), bounds.maxLines + bounds.SlackLines());
    QCOMPARE_LE(doc->characterCount(), bounds.maxCharacters + bounds.SlackCharacters());
    QVERIFY2(all.endsWith(kept), "the area does not end with the newest bytes");
    QVERIFY(kept.size() == all.size() || all.at(all.size() - kept.size() - 1) == QChar('\n'));
}

void TestTerminal::afterEachRead(std::function<void()> hook) {
    const TClientSocket::TSocketNotifyEvent handler = window->ClientSocket1->OnRead;
    window->ClientSocket1->OnRead = [handler, hook](QObject* sender, TCustomWinSocket* socket) {
        handler(sender, socket);
        hook();
    };
}

void TestTerminal::bytesOnTheWire_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("crlf");
    QTest::addColumn<QByteArray>("wire");

    QString high;
    QByteArray highBytes;
    // Each byte with a character in the window's code page, as that character.
    for (int b = 0x80; b <= 0xFF; ++b) {
        const char16_t c =
            TestCodePageIs1252 && b <= 0x9F ? Windows1252High[std::size_t(b - 0x80)] : char16_t(b);
        if (c == 0)
            continue;
        high += QChar(c);
        highBytes += char(b);
    }
    QTest::newRow("empty") << QString() << false << QByteArray();
    QTest::newRow("empty + CRLF") << QString() << true << QByteArray("\x0D\x0A");
    QTest::newRow("AT + CRLF") << QStringLiteral("AT") << true << QByteArray("\x41\x54\x0D\x0A");
    QTest::newRow("AT") << QStringLiteral("AT") << false << QByteArray("AT");
    QTest::newRow("0x80..0xFF") << high << false << highBytes;
    // The longest line Send Data takes, beyond a line edit's default limit of 32,767 characters.
    QByteArray longLine;
    for (int i = 0; longLine.size() < TForm1::SendLineCharacters; ++i)
        longLine += QByteArray::number(i % 10);
    QTest::newRow("longest line + CRLF")
        << QString::fromLatin1(longLine) << true << longLine + "\r\n";
    if (TestCodePageIs1252)
        QTest::newRow("euro sign in Windows-1252")
            << QStringLiteral(u"5 \u20AC") << false << QByteArray("5 \x80");
    QTest::newRow("Latin-1 letters + CRLF") << QStringLiteral(u"Grüße, café") << true
                                            << QByteArray("Gr\xFC\xDF"
                                                          "e, caf\xE9\r\n");
}

void TestTerminal::bytesOnTheWire() {
    QFETCH(QString, text);
    QFETCH(bool, crlf);
    QFETCH(QByteArray, wire);

    send(text, crlf);
    QCOMPARE(receivedUpToMarker(), wire);
    QCOMPARE(window->ed_send->text(), QStringLiteral("<end of test>"));
    QVERIFY(boxes->boxes.isEmpty());
    QVERIFY(window->mm_receive->toPlainText().isEmpty()); // nothing echoed

    // ed_send keeps its text (a character that would not be seen shown by its form, as 0x85 is
    // in Latin-1): the same line goes again.
    server->clearReceived(FakeDeviceServer::Data);
    send(text, crlf);
    const QString shown = window->ed_send->text();
    window->bt_send->click();
    QCOMPARE(window->ed_send->text(), shown);
    QCOMPARE(receivedUpToMarker(), wire + wire);
}

void TestTerminal::pastedLongLineGoesOutWhole() {
    QByteArray line;
    for (int i = 0; line.size() < TForm1::SendLineCharacters; ++i)
        line += char('a' + i % 26);
    QGuiApplication::clipboard()->setText(QString::fromLatin1(line));
    window->ed_send->clear();
    window->ed_send->paste();
    QCOMPARE(window->ed_send->text().size(), line.size());
    window->cb_CRLF->setChecked(false);
    window->bt_send->click();
    QCOMPARE(receivedUpToMarker(), line);
    QVERIFY(boxes->boxes.isEmpty());
}

// A paste of several lines shows its line breaks, and every other character that would not be
// seen, by their forms, and sends exactly the bytes it shows: the pasted ones. On Windows the
// clipboard's text comes with LF alone, and its line breaks are CR LF again.
void TestTerminal::pastedLinesShowWhatTheySend_data() {
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("wire");
    if (TestCodePageIs1252)
        QTest::newRow("LF alone, as Windows' clipboard gives it")
            << QStringLiteral("line one\nline two") << QStringLiteral(u"line one‹CR›‹LF›line two")
            << QByteArray("line one\r\nline two");
    else
        QTest::newRow("LF alone") << QStringLiteral("line one\nline two")
                                  << QStringLiteral(u"line one‹LF›line two")
                                  << QByteArray("line one\nline two");
    QTest::newRow("CR LF, and at the end")
        << QStringLiteral("AT\r\nATZ\r\n") << QStringLiteral(u"AT‹CR›‹LF›ATZ‹CR›‹LF›")
        << QByteArray("AT\r\nATZ\r\n");
    QTest::newRow("CR alone") << QStringLiteral("a\rb") << QStringLiteral(u"a‹CR›b")
                              << QByteArray("a\rb");
    QTest::newRow("other control codes; a tab stays")
        << QStringLiteral("x\x07y\tz\x1B") << QStringLiteral(u"x‹BEL›y\tz‹ESC›")
        << QByteArray("x\x07y\tz\x1B");
    QTest::newRow("forms copied from the receive area")
        << QStringLiteral(u"‹ESC›[1m‹NUL›‹81›") << QStringLiteral(u"‹ESC›[1m‹NUL›‹81›")
        << QByteArray("\x1B[1m\0\x81", 6);
    QTest::newRow("no form between guillemets")
        << QStringLiteral(u"‹ESC›‹41›") << QStringLiteral(u"‹ESC›‹41›")
        << (TestCodePageIs1252 ? QByteArray("\x1B\x8B"
                                            "41\x9B")
                               : QByteArray("<refused>"));
}

void TestTerminal::pastedLinesShowWhatTheySend() {
    QFETCH(QString, clipboard);
    QFETCH(QString, shown);
    QFETCH(QByteArray, wire);
    window->cb_CRLF->setChecked(false);
    window->ed_send->setText(QStringLiteral("<"));
    QGuiApplication::clipboard()->setText(clipboard);
    QTest::keySequence(window->ed_send, QKeySequence::Paste);
    QCOMPARE(window->ed_send->text(), QStringLiteral("<") + shown);
    QCOMPARE(window->ed_send->cursorPosition(), 1 + shown.size());
    // One step to undo, and again.
    QTest::keySequence(window->ed_send, QKeySequence::Undo);
    QCOMPARE(window->ed_send->text(), QStringLiteral("<"));
    QTest::keySequence(window->ed_send, QKeySequence::Redo);
    QCOMPARE(window->ed_send->text(), QStringLiteral("<") + shown);
    window->ed_send->setText(window->ed_send->text().mid(1));
    QCOMPARE(window->ed_send->text(), shown);
    window->bt_send->click();
    if (wire == "<refused>") {
        QTRY_COMPARE(boxes->boxes.size(), 1);
        QVERIFY2(boxes->boxes[0].contains(QStringLiteral(u"holds \u201c\u2039\u201d (U+2039)")),
                 qPrintable(boxes->boxes[0]));
        QCOMPARE(receivedUpToMarker(), QByteArray());
        return;
    }
    QCOMPARE(receivedUpToMarker(), wire);
    QVERIFY(boxes->boxes.isEmpty());
}

// A line break takes the characters of its form: a paste that would pass the bound with them is
// refused whole, not cut.
void TestTerminal::pastedLineBreaksCountTowardsTheBound() {
    const qsizetype formLength = QStringLiteral(u"‹CR›").size();
    QString lines;
    while ((lines.size() + 1) * formLength <= TForm1::SendLineCharacters)
        lines += QLatin1Char('\r');
    window->ed_send->clear();
    QGuiApplication::clipboard()->setText(lines + QLatin1Char('\r'));
    QTest::keySequence(window->ed_send, QKeySequence::Paste);
    QTRY_COMPARE(boxes->boxes.size(), 1);
    QVERIFY2(boxes->boxes[0].startsWith(QStringLiteral("Nothing was pasted")),
             qPrintable(boxes->boxes[0]));
    QCOMPARE(window->ed_send->text(), QString());
    QGuiApplication::clipboard()->setText(lines);
    QTest::keySequence(window->ed_send, QKeySequence::Paste);
    QCOMPARE(window->ed_send->text().size(), lines.size() * formLength);
    QCOMPARE(boxes->boxes.size(), 1);
}

// As a shell does: the newest first, the line being typed kept while the user goes up and
// back down. A refused line is not stored, nor a line twice in a row.
void TestTerminal::upAndDownRecallTheLinesSent() {
    for (const char* line : {"one", "two", "three"})
        send(QString::fromLatin1(line), true);
    send(QStringLiteral(u"A\u03A9"), true);
    QTRY_COMPARE(boxes->boxes.size(), 1);
    send(QStringLiteral("three"), false);
    QTRY_COMPARE(server->dataReceived(), QByteArray("one\r\ntwo\r\nthree\r\nthree"));

    window->ed_send->setText(QStringLiteral("typing"));
    const std::pair<Qt::Key, const char*> keys[] = {
        {Qt::Key_Up, "three"},    {Qt::Key_Up, "two"},      {Qt::Key_Up, "one"},
        {Qt::Key_Up, "one"},      {Qt::Key_Down, "two"},    {Qt::Key_Down, "three"},
        {Qt::Key_Down, "typing"}, {Qt::Key_Down, "typing"}, {Qt::Key_Up, "three"}};
    for (const auto& [key, line] : keys) {
        QTest::keyClick(window->ed_send, key);
        QCOMPARE(window->ed_send->text(), QString::fromLatin1(line));
    }
    QCOMPARE(boxes->boxes.size(), 1);
}

void TestTerminal::characterWithNo8BitForm_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("box");
    const QString box =
        QStringLiteral(u"The text to send holds \u201c%1\u201d (U+%2), character "
                       u"%3 of the line, which has no 8-bit form; nothing was sent");
    QTest::newRow("omega") << QStringLiteral(u"A\u03A9B")
                           << box.arg(QStringLiteral(u"\u03A9"), "03A9").arg(2);
    if (!TestCodePageIs1252)
        QTest::newRow("euro sign")
            << QStringLiteral(u"5 \u20AC") << box.arg(QStringLiteral(u"\u20AC"), "20AC").arg(3);
    QTest::newRow("a letter of Latin Extended-A")
        << QStringLiteral(u"\u0100") << box.arg(QStringLiteral(u"\u0100"), "0100").arg(1);
    QTest::newRow("outside the BMP, after another")
        << QStringLiteral(u"\U0001F600x\u20AC")
        << box.arg(QStringLiteral(u"\U0001F600"), "1F600").arg(1);
    QTest::newRow("after one outside the BMP")
        << QStringLiteral(u"\u00E9\U0001F600")
        << box.arg(QStringLiteral(u"\U0001F600"), "1F600").arg(2);
}

void TestTerminal::characterWithNo8BitForm() {
    QFETCH(QString, text);
    QFETCH(QString, box);

    send(text, true);
    QTRY_COMPARE(boxes->boxes.size(), 1);
    QCOMPARE(boxes->boxes[0], box);
    QCOMPARE(receivedUpToMarker(), QByteArray());
    QCOMPARE(boxes->boxes.size(), 1);
}

void TestTerminal::receivedPiecesInOrder() {
    QSignalSpy sent(server.get(), &FakeDeviceServer::piecesSent);
    server->sendPieces(FakeDeviceServer::Data, {"one", "two\r", "\nthree", "\x01", "four\n"}, 20ms);
    QVERIFY(sent.wait());
    QTRY_COMPARE(window->mm_receive->toPlainText(),
                 QStringLiteral(u"onetwo\nthree\u200B‹SOH›\u200Bfour\n"));
}

void TestTerminal::userTypedTextStays() {
    window->mm_receive->setFocus();
    QTest::keyClicks(window->mm_receive, "typed");
    server->send(FakeDeviceServer::Data, "abc");
    QTRY_COMPARE(window->mm_receive->toPlainText(), QStringLiteral("typedabc"));
}

void TestTerminal::disconnectKeepsReconnectClears() {
    server->send(FakeDeviceServer::Data, "last words\r\n");
    QTRY_COMPARE(window->mm_receive->toPlainText(), QStringLiteral("last words\n"));

    window->bt_disconnect->click();
    QTRY_VERIFY(!server->isConnected(FakeDeviceServer::Data));
    QCOMPARE(window->mm_receive->toPlainText(), QStringLiteral("last words\n"));

    connectWindow();
    QCOMPARE(window->mm_receive->toPlainText(), QString());
    server->send(FakeDeviceServer::Data, "\nnew");
    // A fresh stream: the LF is a break of its own.
    QTRY_COMPARE(window->mm_receive->toPlainText(), QStringLiteral("\nnew"));
}

void TestTerminal::nothingLostWhilePeerStopsReading() {
    server->pause(FakeDeviceServer::Data);
    TCustomWinSocket* socket = window->ClientSocket1->Socket();
    QByteArray expected;
    // Until the kernel's buffers are full and several MiB wait in the client's own queue.
    const qint64 queuedEnough = 4 * 1024 * 1024;
    for (int i = 0; expected.size() < 8 * 1024 * 1024 || socket->PendingOutput() < queuedEnough;
         ++i) {
        QVERIFY2(expected.size() < 128 * 1024 * 1024, "the peer kept taking bytes");
        // Each line differs, so a lost, repeated or reordered one shows.
        const QString line =
            QString::number(i).rightJustified(8, '0') + QString(16000, QChar('a' + i % 26));
        send(line, true);
        expected += line.toLatin1() + "\r\n";
        if (i % 16 == 0)
            QCoreApplication::processEvents(); // let the socket write what the system takes
    }
    QVERIFY(window->ClientSocket1->Socket()->Connected());

    server->resume(FakeDeviceServer::Data);
    QTRY_COMPARE_WITH_TIMEOUT(server->dataReceived().size(), expected.size(), 30000);
    QVERIFY(server->dataReceived() == expected);
    QCOMPARE(window->ClientSocket1->Socket()->PendingOutput(), 0);
    QVERIFY(boxes->boxes.isEmpty());
}

void TestTerminal::floodWithoutLineBreaksKeepsTheLoopRunning() {
    QByteArray flood(16 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < flood.size(); ++i)
        flood[i] = char(0x21 + i % 94);

    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this,
            [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    sinceTick.start();
    ticker.start(5);

    server->send(FakeDeviceServer::Data, flood);
    QVERIFY(runUntil(
        [&] {
            return window->GetReceiveCapture().Size() == flood.size() &&
                   window->GetReceiveAppender().Pending() == 0;
        },
        120s));
    QVERIFY2(longestGap < 1000, qPrintable(QStringLiteral("stalled %1 ms").arg(longestGap)));

    // More than the area keeps: it shows the newest lines, each a full display line.
    const qsizetype bound = ReceiveRenderer::MaxLineLength;
    const QStringList lines = documentText(window->mm_receive).split('\n');
    QVERIFY(lines.size() < (flood.size() + bound - 1) / bound);
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        QCOMPARE(lines[i].size(), bound);
    verifyAreaShowsTailOf(flood);
    QVERIFY(captured() == flood);
}

void TestTerminal::floodIsReadWithBackPressureAndKeptWhole_data() {
    QTest::addColumn<bool>("temporaryFile");
    QTest::addColumn<qsizetype>("size");
    // Random bytes render to about 1.8 characters each, with a line break every 128 bytes:
    // 16 MiB pass both bounds of the area.
    QTest::newRow("kept in a temporary file") << true << qsizetype(16 * 1024 * 1024);
    QTest::newRow("no temporary file can be made") << false << qsizetype(6 * 1024 * 1024);
}

// Many MiB of random bytes: more than the area keeps, and more than the client may hold
// unshown, so reading pauses while the device server's sends back up.
void TestTerminal::floodIsReadWithBackPressureAndKeptWhole() {
    QFETCH(bool, temporaryFile);
    QFETCH(qsizetype, size);
    if (!temporaryFile)
        SetReceiveCaptureDirectory(files->filePath(QStringLiteral("no such directory")));
    const QByteArray flood = randomBytes(size, 9);

    qsizetype largestBacklog = 0;
    int pauses = 0;
    bool wasPaused = false;
    afterEachRead([&] {
        largestBacklog = std::max(largestBacklog, window->GetReceiveAppender().Pending());
        const bool paused = window->ClientSocket1->ReadPaused();
        if (paused && !wasPaused && ++pauses == 1)
            send(QStringLiteral("sent while reading is paused"), true);
        wasPaused = paused;
    });
    server->send(FakeDeviceServer::Data, flood);
    QVERIFY(runUntil(
        [&] {
            return window->GetReceiveCapture().Size() == flood.size() &&
                   window->GetReceiveAppender().Pending() == 0;
        },
        120s));
    SetReceiveCaptureDirectory({});

    QVERIFY2(largestBacklog <= ReceiveAppender::BacklogBytes,
             qPrintable(QString::number(largestBacklog)));
    QVERIFY(!window->ClientSocket1->ReadPaused());
    // Whether the smaller flood outruns the area depends on the build's speed; the large one
    // always does.
    if (temporaryFile) {
        QVERIFY2(pauses > 0, "reading never paused");
        QTRY_COMPARE(server->dataReceived(), QByteArray("sent while reading is paused\r\n"));
    }
    verifyAreaShowsTailOf(flood);
    if (temporaryFile) {
        QVERIFY(window->mm_receive->document()->blockCount() >
                    ReceiveScrollback::DefaultMaxLines * 9 / 10 ||
                window->mm_receive->document()->characterCount() >
                    ReceiveScrollback::DefaultMaxCharacters * 9 / 10);
        QVERIFY(documentText(window->mm_receive).size() < flood.size());
    }
    QCOMPARE(window->GetReceiveCapture().InTemporaryFile(), temporaryFile);
    QVERIFY(captured() == flood);
    QCOMPARE(window->StatusText(), QStringLiteral("Connected"));
    if (temporaryFile) {
        QVERIFY(boxes->boxes.isEmpty());
    } else {
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY2(boxes->boxes[0].contains(QStringLiteral("no such directory")),
                 qPrintable(boxes->boxes[0]));
    }
}

void TestTerminal::peerGoesAwayDuringPause_data() {
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QString>("status");
    QTest::newRow("orderly close") << false << QStringLiteral("No Connection");
    QTest::newRow("reset") << true << QStringLiteral("Error 10054 on Data Connection");
}

// The end of the stream waits behind the bytes the client has not read yet; once it is seen,
// everything before it is on screen before the window says the connection is gone.
void TestTerminal::peerGoesAwayDuringPause() {
    QFETCH(bool, reset);
    QFETCH(QString, status);
    const QByteArray sent = numberedLines(8 * 1024 * 1024);
    bool gone = false;
    afterEachRead([&] {
        if (gone || !window->ClientSocket1->ReadPaused())
            return;
        gone = true;
        if (reset)
            server->reset(FakeDeviceServer::Data);
        else
            server->close(FakeDeviceServer::Data);
    });
    qsizetype pendingAtReport = -1;
    int charactersAtReport = -1;
    qint64 capturedAtReport = -1;
    const auto atReport = [&] {
        pendingAtReport = window->GetReceiveAppender().Pending();
        charactersAtReport = window->mm_receive->document()->characterCount();
        capturedAtReport = window->GetReceiveCapture().Size();
    };
    const TClientSocket::TSocketNotifyEvent onDisconnect = window->ClientSocket1->OnDisconnect;
    window->ClientSocket1->OnDisconnect = [&](QObject* sender, TCustomWinSocket* socket) {
        onDisconnect(sender, socket);
        atReport();
    };
    const TClientSocket::TSocketErrorEvent onError = window->ClientSocket1->OnError;
    window->ClientSocket1->OnError = [&](QObject* sender, TCustomWinSocket* socket,
                                         TErrorEvent event, int& code) {
        onError(sender, socket, event, code);
        atReport();
    };

    server->send(FakeDeviceServer::Data, sent);
    if (reset && RunningUnderWine())
        QEXPECT_FAIL("", WineReadsResetAsClose, Abort);
    QVERIFY2(runUntil([&] { return window->StatusText() == status; }, 120s),
             qPrintable(QStringLiteral("status \"%1\", peer gone %2, %3 bytes captured, %4 "
                                       "pending, reading paused %5")
                            .arg(window->StatusText())
                            .arg(gone)
                            .arg(window->GetReceiveCapture().Size())
                            .arg(window->GetReceiveAppender().Pending())
                            .arg(window->ClientSocket1->ReadPaused())));
    QVERIFY(gone);
    QCOMPARE(pendingAtReport, 0);
    QTest::qWait(50);
    QCOMPARE(window->mm_receive->document()->characterCount(), charactersAtReport);
    QCOMPARE(window->GetReceiveCapture().Size(), capturedAtReport);

    const QByteArray kept = captured();
    if (reset) {
        // What the system had received before the reset, and nothing after a gap.
        QVERIFY(kept.size() > ReceiveAppender::BacklogBytes);
        QVERIFY(sent.startsWith(kept));
        QTRY_COMPARE(boxes->boxes.size(), 1);
        QVERIFY(boxes->boxes[0].contains(QStringLiteral("10054")));
    } else {
        QVERIFY(kept == sent);
        QVERIFY(boxes->boxes.isEmpty());
    }
    verifyAreaShowsTailOf(kept);
}

// A pause touches reading only: sending and closing go on.
void TestTerminal::pausedReadingLeavesTheRestWorking() {
    window->ClientSocket1->SetReadPaused(true);
    server->send(FakeDeviceServer::Data, "held back by the pause");
    QTest::qWait(100);
    QCOMPARE(window->GetReceiveCapture().Size(), 0);
    send(QStringLiteral("AT"), true);
    QCOMPARE(receivedUpToMarker(), QByteArray("AT\r\n"));

    window->bt_disconnect->click();
    QCOMPARE(window->StatusText(), QStringLiteral("No Connection"));
    QTRY_VERIFY(!server->isConnected(FakeDeviceServer::Data));
    QVERIFY(!window->ClientSocket1->ReadPaused());
    QVERIFY(boxes->boxes.isEmpty());
}

// The dialogs open in the run's folder (at first the user's documents folder), which a file
// chosen moves to its own. Saving suggests a name with the date and time; each dialog offers
// the types that fit what it reads or writes.
void TestTerminal::fileDialogsAskForFolderNameAndTypes() {
    SaveChooserStub save;
    QList<FileDialogRequest> opened;
    SetOpenFileChooser([&](QWidget*, const FileDialogRequest& request) {
        opened << request;
        return QString();
    });
    const auto timed = [](const QString& name, const char* base, const char* suffix) {
        const QRegularExpression form(
            QStringLiteral("^%1-(\\d{4}-\\d\\d-\\d\\d-\\d{6})\\.%2$").arg(base, suffix));
        const QRegularExpressionMatch match = form.match(name);
        if (!match.hasMatch())
            return false;
        const QDateTime at =
            QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd-HHmmss"));
        return at.isValid() && qAbs(at.secsTo(QDateTime::currentDateTime())) < 60;
    };

    // The run's folder: the documents folder until a file is chosen (tst_filedialogs).
    const QString before = FileDialogFolder();
    window->ac_saveReceivedData->trigger();
    QCOMPARE(save.requests.size(), 1);
    QCOMPARE(save.requests[0].caption, QStringLiteral("Save Received Data"));
    QCOMPARE(save.requests[0].folder, before);
    QVERIFY2(timed(save.requests[0].name, "received", "bin"), qPrintable(save.requests[0].name));
    QCOMPARE(save.requests[0].filters,
             QStringList({QStringLiteral("Binary files (*.bin)"),
                          QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*)")}));

    // A file saved: the next dialogs open where it went; a cancelled one changes nothing.
    const QString folder = files->filePath(QStringLiteral("saved here"));
    QVERIFY(QDir().mkpath(folder));
    save.answer = folder + QStringLiteral("/capture.bin");
    window->ac_saveReceivedData->trigger();
    QVERIFY(QFile::exists(save.answer));
    for (int i = 0; i < 2; ++i)
        window->ac_sendFile->trigger();
    QCOMPARE(opened.size(), 2);
    for (const FileDialogRequest& request : opened) {
        QCOMPARE(request.caption, QStringLiteral("Send File"));
        QCOMPARE(request.folder, folder);
        QCOMPARE(request.name, QString());
        QCOMPARE(request.filters, QStringList{QStringLiteral("All files (*)")});
    }

    save.answer.clear();
    window->ac_traffic->trigger();
    QVERIFY(window->GetTrafficWindow());
    window->GetTrafficWindow()->bt_export->click();
    QCOMPARE(save.requests.size(), 3);
    const FileDialogRequest& exported = save.requests[2];
    QCOMPARE(exported.caption, QStringLiteral("Export Traffic"));
    QCOMPARE(exported.folder, folder);
    QVERIFY2(timed(exported.name, "traffic", "txt"), qPrintable(exported.name));
    QCOMPARE(exported.filters,
             QStringList({QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*)")}));
    QVERIFY(boxes->boxes.isEmpty());
    SetOpenFileChooser({});
}

// A path longer than Windows' old limit of 260 characters, saved to and sent from.
void TestTerminal::longPathsInSaveAndSendFile() {
    QString folder = files->path();
    while (folder.size() < 300)
        folder += QLatin1Char('/') + QString(40, QLatin1Char('f'));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/received data.bin");
    const QByteArray bytes = randomBytes(100'000, 9);
    server->send(FakeDeviceServer::Data, bytes);
    QVERIFY(runUntil([&] { return window->GetReceiveCapture().Size() == bytes.size(); }, 30s));

    SaveChooserStub save;
    save.answer = path;
    window->ac_saveReceivedData->trigger();
    QVERIFY2(boxes->boxes.isEmpty(), qPrintable(boxes->boxes.join(QLatin1Char('|'))));
    QVERIFY(readFile(path) == bytes);

    server->clearReceived(FakeDeviceServer::Data);
    SetOpenFileChooser([&](QWidget*, const FileDialogRequest&) { return path; });
    window->ac_sendFile->trigger();
    SetOpenFileChooser({});
    QVERIFY2(boxes->boxes.isEmpty(), qPrintable(boxes->boxes.join(QLatin1Char('|'))));
    QVERIFY(runUntil([&] { return server->dataReceived().size() >= bytes.size(); }, 30s));
    QVERIFY(server->dataReceived() == bytes);
}

void TestTerminal::saveReceivedData() {
    SaveChooserStub chooser;
    const QByteArray bytes = randomBytes(6 * 1024 * 1024, 5);
    server->send(FakeDeviceServer::Data, bytes);
    QVERIFY(runUntil([&] { return window->GetReceiveCapture().Size() == bytes.size(); }, 60s));

    // Qt's standard entries stay, and ours follow them: Save, then Traffic… (the reconnect
    // item after it is tested with reconnecting).
    const std::unique_ptr<QMenu> menu(window->CreateReceiveContextMenu());
    QAction* save = saveAction(menu.get());
    QVERIFY(save);
    const qsizetype traffic = menu->actions().indexOf(window->ac_traffic);
    QCOMPARE(traffic, menu->actions().size() - 3);
    QCOMPARE(menu->actions().at(traffic - 1), save);
    QVERIFY(menu->findChild<QAction*>(QStringLiteral("select-all")));

    // Cancelled: nothing happens.
    save->trigger();
    QCOMPARE(chooser.captions, QStringList{QStringLiteral("Save Received Data")});
    QVERIFY(QDir(files->path()).isEmpty());

    // A path that can't be written: one box naming the file and the reason; nothing lost.
    chooser.answer = files->filePath(QStringLiteral("missing/received.bin"));
    save->trigger();
    QTRY_COMPARE(boxes->boxes.size(), 1);
    QVERIFY2(boxes->boxes[0].contains(QDir::toNativeSeparators(chooser.answer)),
             qPrintable(boxes->boxes[0]));
    QVERIFY2(boxes->boxes[0].contains(MissingFolderReason()), qPrintable(boxes->boxes[0]));
    QVERIFY(QDir(files->path()).isEmpty());

    // Saved: the status line says what went where, once, after its own text.
    QCOMPARE(window->StatusText(), QStringLiteral("Connected"));
    for (const QString& name : {QStringLiteral("received.bin"), QStringLiteral("again.bin")}) {
        chooser.answer = files->filePath(name);
        save->trigger();
        QVERIFY(readFile(chooser.answer) == bytes);
        QCOMPARE(window->StatusText(), QStringLiteral("Connected; saved 6,291,456 bytes to \"%1\"")
                                           .arg(QDir::toNativeSeparators(chooser.answer)));
    }
    QCoreApplication::processEvents();
    QCOMPARE(boxes->boxes.size(), 1);

    // A new connection starts a new capture.
    window->bt_disconnect->click();
    connectWindow();
    QCOMPARE(window->GetReceiveCapture().Size(), 0);
}

// With no temporary file the capture keeps the newest 64 MiB; a longer flood loses its first
// bytes, and the save says how many.
void TestTerminal::saveSaysHowManyFirstBytesWereDropped() {
    SetReceiveCaptureDirectory(files->filePath(QStringLiteral("no such directory")));
    const QByteArray flood = numberedLines(ReceiveCapture::FallbackMemoryBytes + 1024 * 1024);
    server->send(FakeDeviceServer::Data, flood);
    QVERIFY(runUntil([&] { return window->GetReceiveCapture().Received() == flood.size(); }, 120s));
    QTRY_COMPARE(boxes->boxes.size(), 1); // no temporary file

    SaveChooserStub chooser;
    chooser.answer = files->filePath(QStringLiteral("received.bin"));
    window->ac_saveReceivedData->trigger();
    const qint64 kept = window->GetReceiveCapture().Size();
    const qint64 dropped = flood.size() - kept;
    QVERIFY(dropped > 0);
    QVERIFY(kept <= ReceiveCapture::FallbackMemoryBytes);
    QVERIFY(readFile(chooser.answer) == flood.sliced(dropped));
    QTRY_COMPARE(boxes->boxes.size(), 2);
    const QString box = boxes->boxes[1];
    QVERIFY2(box.contains(QStringLiteral("Saved the last %1 of %2 bytes received to \"%3\". The "
                                         "first %4 bytes were no longer kept")
                              .arg(CountText(kept), CountText(flood.size()),
                                   QDir::toNativeSeparators(chooser.answer), CountText(dropped))),
             qPrintable(box));
    QVERIFY(window->StatusText().endsWith(
        QStringLiteral("; saved %1 bytes to \"%2\"")
            .arg(CountText(kept), QDir::toNativeSeparators(chooser.answer))));
}

void TestTerminal::copyHoldsTheDeviceLineBreaks_data() {
    QTest::addColumn<QByteArray>("pieces"); // separated by '|'
    QTest::addColumn<QString>("copied");
    QByteArray line(3006, Qt::Uninitialized);
    for (qsizetype i = 0; i < line.size(); ++i)
        line[i] = char('a' + i % 26);
    QTest::newRow("3,006 bytes without a line break") << line << QString::fromLatin1(line);
    QTest::newRow("CR LF, lone CR, lone LF, LF CR")
        << QByteArray("a\r\nb\rc\nd\n\re\r\r\nf") << QStringLiteral("a\r\nb\rc\nd\n\re\r\r\nf");
    QTest::newRow("CR LF split across pieces")
        << QByteArray("a\r|\nb\r|x\r|\r\ny") << QStringLiteral("a\r\nb\rx\r\r\ny");
    QTest::newRow("control bytes beside text")
        << QByteArray("x\x06y\x1B[1m \x81\xA0\t\x15z")
        << QStringLiteral(u"x‹ACK›y‹ESC›[1m ‹81›‹A0›\t‹NAK›z");
}

// What the area copies is what the device sent, but for the forms of control bytes: its line
// breaks as they came, and none of the display's own. Also for a part of the text.
void TestTerminal::copyHoldsTheDeviceLineBreaks() {
    QFETCH(QByteArray, pieces);
    QFETCH(QString, copied);
    const QList<QByteArray> split = pieces.split('|');
    QSignalSpy sent(server.get(), &FakeDeviceServer::piecesSent);
    server->sendPieces(FakeDeviceServer::Data, split, 20ms);
    QVERIFY(sent.wait());
    QTRY_COMPARE(window->GetReceiveCapture().Size(), pieces.size() - (split.size() - 1));
    QTRY_COMPARE(window->GetReceiveAppender().Pending(), 0);
    QPlainTextEdit* area = window->mm_receive;
    area->selectAll();
    area->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
    // All but the first and the last character.
    QTextCursor part(area->document());
    part.setPosition(1);
    part.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    part.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
    area->setTextCursor(part);
    area->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), copied.mid(1, copied.size() - 2));
}

// Clear in the area's menu empties it; what the capture keeps stays, and what arrives next is
// shown and kept after it.
void TestTerminal::clearEmptiesTheAreaAndKeepsTheCapture() {
    server->send(FakeDeviceServer::Data, "before\r");
    QTRY_COMPARE(window->mm_receive->toPlainText(), QStringLiteral("before\n"));
    {
        const std::unique_ptr<QMenu> menu(window->CreateReceiveContextMenu());
        QAction* clear = menuAction(menu.get(), QStringLiteral("Clear"));
        QVERIFY(clear);
        QVERIFY(clear->isEnabled());
        QCOMPARE(menu->actions().indexOf(clear),
                 menu->actions().indexOf(saveAction(menu.get())) - 1);
        clear->trigger();
    }
    QCOMPARE(window->mm_receive->toPlainText(), QString());
    QCOMPARE(window->GetReceiveCapture().Size(), 7);
    {
        const std::unique_ptr<QMenu> menu(window->CreateReceiveContextMenu());
        QVERIFY(!menuAction(menu.get(), QStringLiteral("Clear"))->isEnabled());
    }
    server->send(FakeDeviceServer::Data, "\nafter");
    // The LF ends the CR LF begun before the clear: no empty line.
    QTRY_COMPARE(window->mm_receive->toPlainText(), QStringLiteral("after"));
    QCOMPARE(captured(), QByteArray("before\r\nafter"));
    QVERIFY(boxes->boxes.isEmpty());
}

QTEST_MAIN(TestTerminal)
#include "tst_terminalchannel.moc"
