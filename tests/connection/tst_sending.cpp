// Sending through the window against a fake device server on loopback: the bound on the send
// queue, what a closed connection left unsent, the bound on Send Data, and Send File….
#include "app/Unit1.h"
#include "model/CountText.h"
#include "model/SendLedger.h"
#include "support/FakeDeviceServer.h"
#include "widgets/dialogs/FileDialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

using Side = FakeDeviceServer::Side;

// Answers the open dialog with a path of the test's choosing while it exists.
class OpenChooserStub {
public:
    OpenChooserStub() {
        SetOpenFileChooser([this](QWidget*, const FileDialogRequest& request) {
            captions << request.caption;
            requests << request;
            return answer;
        });
    }
    ~OpenChooserStub() { SetOpenFileChooser({}); }
    OpenChooserStub(const OpenChooserStub&) = delete;
    OpenChooserStub& operator=(const OpenChooserStub&) = delete;

    QString answer;
    QStringList captions;
    QList<FileDialogRequest> requests;
};

QAction* actionNamed(QMenu* menu, const QString& objectName) {
    for (QAction* a : menu->actions()) {
        if (a->objectName() == objectName)
            return a;
    }
    return nullptr;
}

// True once the peer's side of the connection has been reset or closed, even while it reads
// nothing (Qt does not look at a socket whose read buffer is full).
bool peerSeesEnd(QTcpSocket* socket) {
    if (!socket || socket->socketDescriptor() < 0)
        return true;
    pollfd p{int(socket->socketDescriptor()), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP));
}

// Watches a named pipe from a thread of its own for a reader. A reader's open waits until a
// writer opens the pipe; the watch's own open, which never waits, succeeds only while a reader
// is there, and releases it. Stop() ends the watch and tells whether a reader came.
class PipeReaderWatch {
public:
    explicit PipeReaderWatch(const QString& path)
        : path_(QFile::encodeName(path))
        , thread_([this] { run(); }) {}
    ~PipeReaderWatch() { Stop(); }
    PipeReaderWatch(const PipeReaderWatch&) = delete;
    PipeReaderWatch& operator=(const PipeReaderWatch&) = delete;

    bool Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return readerCame_;
    }

private:
    void run() {
        while (!stop_) {
            const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                readerCame_ = true;
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    QByteArray path_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> readerCame_{false};
    std::thread thread_;
};

} // namespace

class TestSending : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void sendRefusedAtTheQueueBound();
    void unsentBytesReported_data();
    void unsentBytesReported();
    void longPasteRefused_data();
    void longPasteRefused();
    void typingStopsAtTheBound();
    void sendFileMenu();
    void sendFileBytesAsOnDisk_data();
    void sendFileBytesAsOnDisk();
    void sendFileProgressAndLinesMeanwhile();
    void sendFileCancelled_data();
    void sendFileCancelled();
    void disconnectResetsWhatTheSystemStillHolds();
    void sendFileUnreadable_data();
    void sendFileUnreadable();
    void ledger_data();
    void ledger();

private:
    void connectWindow();
    void sendLine(const QString& text, bool crlf);
    // Pauses the peer and sends numbered long lines until at least queued bytes wait in the
    // client; returns what was sent.
    QByteArray fillQueue(qint64 queued);
    QString writeFile(const QString& name, const QByteArray& bytes);
    void startSendFile(const QString& path);

    std::unique_ptr<QTemporaryDir> files;
    std::unique_ptr<FakeDeviceServer> server;
    std::unique_ptr<TForm1> window;
    std::unique_ptr<ErrorRecorder> boxes;
    std::unique_ptr<OpenChooserStub> chooser;
};

void TestSending::init() {
    files = std::make_unique<QTemporaryDir>();
    boxes = std::make_unique<ErrorRecorder>();
    chooser = std::make_unique<OpenChooserStub>();
    server = std::make_unique<FakeDeviceServer>();
    window = makeTestWindow(*server);
    window->show();
    connectWindow();
}

void TestSending::cleanup() {
    window.reset();
    // Boxes still posted belong to this test, not the next.
    flushPosted();
    server.reset();
    chooser.reset();
    boxes.reset();
    files.reset();
}

void TestSending::connectWindow() {
    const int before = server->acceptedCount(Side::Data);
    const qsizetype requests = server->controlReceived().size();
    window->bt_connect->click();
    QTRY_VERIFY(window->bt_send->isEnabled());
    QTRY_COMPARE(server->acceptedCount(Side::Data), before + 1);
    // The opening request has been read, so closing the control side is an orderly close.
    QTRY_VERIFY(server->controlReceived().size() > requests);
}

void TestSending::sendLine(const QString& text, bool crlf) {
    window->ed_send->setText(text);
    window->cb_CRLF->setChecked(crlf);
    window->bt_send->click();
}

QByteArray TestSending::fillQueue(qint64 queued) {
    server->pause(Side::Data);
    QByteArray sent;
    for (int i = 0; window->ClientSocket1->Socket()->PendingOutput() < queued; ++i) {
        if (sent.size() > 256 * 1024 * 1024)
            return "<the peer kept taking bytes>";
        const QByteArray line = QByteArray::number(i).rightJustified(8, '0') +
                                QByteArray(TForm1::SendLineCharacters - 8, char('a' + i % 26));
        sendLine(QString::fromLatin1(line), true);
        sent += line + "\r\n";
    }
    return sent;
}

QString TestSending::writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = files->filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestSending::startSendFile(const QString& path) {
    chooser->answer = path;
    const std::unique_ptr<QMenu> menu(window->CreateSendContextMenu());
    QAction* sendFile = actionNamed(menu.get(), QStringLiteral("ac_sendFile"));
    QVERIFY(sendFile);
    QVERIFY(sendFile->isEnabled());
    sendFile->trigger();
}

// Lines are queued up to the bound, exactly; the one that would pass it is refused whole with
// a box that says how much is waiting, and nothing of it reaches the device.
void TestSending::sendRefusedAtTheQueueBound() {
    TCustomWinSocket* socket = window->ClientSocket1->Socket();
    const qint64 longest = TForm1::SendLineCharacters + 2;
    QByteArray sent = fillQueue(TForm1::SendQueueBytes - longest + 1);
    QVERIFY(boxes->boxes.isEmpty());
    QVERIFY(socket->PendingOutput() <= TForm1::SendQueueBytes);

    const qint64 waiting = socket->PendingOutput();
    sendLine(QString(TForm1::SendLineCharacters, QLatin1Char('R')), true);
    flushPosted();
    QCOMPARE(boxes->boxes.size(), 1);
    QVERIFY2(boxes->boxes[0].startsWith(QStringLiteral("Nothing of this line was sent: %1 bytes "
                                                       "are still waiting for the device server")
                                            .arg(CountText(waiting))),
             qPrintable(boxes->boxes[0]));
    QCOMPARE(socket->PendingOutput(), waiting);

    // What still fits is taken, to the byte.
    const qint64 room = TForm1::SendQueueBytes - waiting;
    QVERIFY(room >= 2 && room < longest);
    const QByteArray last(room - 2, 'L');
    sendLine(QString::fromLatin1(last), true);
    sent += last + "\r\n";
    QCOMPARE(socket->PendingOutput(), TForm1::SendQueueBytes);
    sendLine(QStringLiteral("x"), false);
    flushPosted();
    QCOMPARE(boxes->boxes.size(), 2);
    QVERIFY(
        boxes->boxes[1].contains(CountText(TForm1::SendQueueBytes) + QStringLiteral(" bytes are")));

    server->resume(Side::Data);
    QTRY_COMPARE_WITH_TIMEOUT(server->dataReceived().size(), sent.size(), 30000);
    QVERIFY(server->dataReceived() == sent);
    QCOMPARE(window->StatusText(), QStringLiteral("Connected"));
}

void TestSending::unsentBytesReported_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("status");
    QTest::newRow("Disconnect") << "disconnect"
                                << "No Connection";
    QTest::newRow("peer closes the control connection") << "control"
                                                        << "No Connection";
    QTest::newRow("peer resets the data connection") << "reset"
                                                     << "Error 10054 on Data Connection";
}

// The bytes still queued when the data connection goes are named in the status line, after
// the text the situation always shows; the device server sees both connections end at once.
void TestSending::unsentBytesReported() {
    QFETCH(QString, how);
    QFETCH(QString, status);
    TCustomWinSocket* socket = window->ClientSocket1->Socket();
    fillQueue(2 * 1024 * 1024);
    const qint64 waiting = socket->PendingOutput();
    QTcpSocket* peerData = server->dataSocket();

    if (how == "disconnect") {
        window->bt_disconnect->click();
        // The peer reads nothing, yet learns at once: the connection is reset, not closed
        // behind megabytes it would have to read first.
        QTRY_VERIFY_WITH_TIMEOUT(peerSeesEnd(peerData), 2000);
    } else if (how == "control") {
        server->close(Side::Control);
    } else {
        server->reset(Side::Data);
    }
    QTRY_VERIFY(window->bt_connect->isEnabled());
    // What the system held unsent follows; the device server acknowledged the rest.
    const QRegularExpression text(
        QStringLiteral("^%1; %2 bytes still queued were not sent; ([0-9,]+) bytes sent may not "
                       "have arrived$")
            .arg(QRegularExpression::escape(status), CountText(waiting)));
    QVERIFY2(text.match(window->StatusText()).hasMatch(), qPrintable(window->StatusText()));
    QCOMPARE(socket->PendingOutput(), 0);
    flushPosted();
    if (how == "reset") {
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY(boxes->boxes[0].contains(QStringLiteral("10054")));
    } else {
        QVERIFY(boxes->boxes.isEmpty());
    }

    // A new connection starts with a clean slate.
    connectWindow();
    QCOMPARE(window->StatusText(), QStringLiteral("Connected"));
    window->bt_disconnect->click();
    QCOMPARE(window->StatusText(), QStringLiteral("No Connection"));
}

void TestSending::longPasteRefused_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("held");
    QTest::addColumn<int>("pasted");
    QTest::addColumn<bool>("taken");
    const int bound = TForm1::SendLineCharacters;
    for (const char* how : {"Ctrl+V", "Shift+Insert", "context menu"}) {
        QTest::addRow("%s: the longest line", how) << how << 0 << bound << true;
        QTest::addRow("%s: one character more", how) << how << 0 << bound + 1 << false;
        QTest::addRow("%s: fills the rest exactly", how) << how << 100 << bound - 100 << true;
        QTest::addRow("%s: one more than the rest", how) << how << 100 << bound - 99 << false;
    }
    QTest::newRow("Ctrl+V: 5 MB") << "Ctrl+V" << 0 << 5 * 1000 * 1000 << false;
}

void TestSending::longPasteRefused() {
    QFETCH(QString, how);
    QFETCH(int, held);
    QFETCH(int, pasted);
    QFETCH(bool, taken);
    const QString before(held, QLatin1Char('h'));
    const QString clip(pasted, QLatin1Char('p'));
    window->ed_send->setText(before);
    window->ed_send->setFocus();
    QGuiApplication::clipboard()->setText(clip);
    flushPosted();
    QVERIFY2(boxes->boxes.isEmpty(), qPrintable(boxes->boxes.join(QLatin1Char('|'))));

    if (how == "Ctrl+V") {
        QTest::keyClick(window->ed_send, Qt::Key_V, Qt::ControlModifier);
    } else if (how == "Shift+Insert") {
        QTest::keyClick(window->ed_send, Qt::Key_Insert, Qt::ShiftModifier);
    } else {
        const std::unique_ptr<QMenu> menu(window->CreateSendContextMenu());
        QAction* paste = actionNamed(menu.get(), QStringLiteral("edit-paste"));
        QVERIFY(paste);
        paste->trigger();
    }
    flushPosted();
    if (taken) {
        QCOMPARE(window->ed_send->text(), before + clip);
        QVERIFY2(boxes->boxes.isEmpty(), qPrintable(boxes->boxes.join(QLatin1Char('|'))));
    } else {
        QCOMPARE(window->ed_send->text(), before);
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY2(boxes->boxes[0].startsWith(QStringLiteral("Nothing was pasted: the text has %1 "
                                                           "characters")
                                                .arg(CountText(pasted))),
                 qPrintable(boxes->boxes[0]));
        QVERIFY(boxes->boxes[0].contains(QStringLiteral(u"Send File\u2026")));
    }
}

void TestSending::typingStopsAtTheBound() {
    const QString full(TForm1::SendLineCharacters - 1, QLatin1Char('t'));
    window->ed_send->setText(full);
    window->ed_send->setFocus();
    window->ed_send->end(false);
    QTest::keyClick(window->ed_send, Qt::Key_A);
    flushPosted();
    QVERIFY(boxes->boxes.isEmpty());
    QTest::keyClick(window->ed_send, Qt::Key_B);
    flushPosted();
    QCOMPARE(window->ed_send->text(), full + QLatin1Char('a'));
    QCOMPARE(boxes->boxes.size(), 1);
    QVERIFY2(boxes->boxes[0].startsWith(QStringLiteral("Send Data is full")),
             qPrintable(boxes->boxes[0]));
    QVERIFY(boxes->boxes[0].contains(QStringLiteral(u"Send File\u2026")));
}

// Qt's standard entries stay, and ours follows them; only while connected and no file goes.
void TestSending::sendFileMenu() {
    std::unique_ptr<QMenu> menu(window->CreateSendContextMenu());
    QAction* sendFile = actionNamed(menu.get(), QStringLiteral("ac_sendFile"));
    QVERIFY(sendFile);
    QCOMPARE(sendFile->text(), QStringLiteral(u"Send File\u2026"));
    QCOMPARE(menu->actions().last(), sendFile);
    QVERIFY(actionNamed(menu.get(), QStringLiteral("edit-paste")));
    QCOMPARE(menu->actions().size(), 11); // Qt's nine, a separator, ours
    QVERIFY(sendFile->shortcut().isEmpty());
    QVERIFY(sendFile->isEnabled());

    // Cancelled: nothing happens.
    sendFile->trigger();
    QCOMPARE(chooser->captions, QStringList{QStringLiteral("Send File")});
    QCOMPARE(window->StatusText(), QStringLiteral("Connected"));

    window->bt_disconnect->click();
    menu.reset(window->CreateSendContextMenu());
    QVERIFY(!actionNamed(menu.get(), QStringLiteral("ac_sendFile"))->isEnabled());
}

void TestSending::sendFileBytesAsOnDisk_data() {
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("empty") << qsizetype(0);
    QTest::newRow("1 byte") << qsizetype(1);
    QTest::newRow("one piece less a byte") << qsizetype(64 * 1024 - 1);
    QTest::newRow("one piece and a byte") << qsizetype(64 * 1024 + 1);
    QTest::newRow("3 MiB") << qsizetype(3 * 1024 * 1024 + 7);
    QTest::newRow("beyond the queue's bound")
        << qsizetype(TForm1::SendQueueBytes + 1024 * 1024 + 3);
}

void TestSending::sendFileBytesAsOnDisk() {
    QFETCH(qsizetype, size);
    const QByteArray bytes = randomBytes(size, quint32(size));
    startSendFile(writeFile(QStringLiteral("payload.bin"), bytes));
    const QString done = QStringLiteral("Sent %1 bytes of payload.bin").arg(CountText(size));
    QTRY_COMPARE_WITH_TIMEOUT(window->StatusText(), done, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(server->dataReceived().size(), size, 30000);
    QVERIFY(server->dataReceived() == bytes);
    QVERIFY(!window->SendingFile());
    QVERIFY(boxes->boxes.isEmpty());
}

// While the peer holds back, the status line shows how far the file got, the queue holds at
// most one piece of it, and a line sent meanwhile goes out whole between two pieces.
void TestSending::sendFileProgressAndLinesMeanwhile() {
    const qsizetype size = 24 * 1024 * 1024;
    const QByteArray bytes = randomBytes(size, 77);
    server->pause(Side::Data);
    startSendFile(writeFile(QStringLiteral("big.bin"), bytes));
    QVERIFY(window->SendingFile());
    const QRegularExpression progress(
        QStringLiteral("^Sending big\\.bin: ([0-9,]+) of 25,165,824 bytes \\(([0-9]+)%\\)$"));
    // The system has taken its buffer's worth, and the status line says so while the peer
    // holds still.
    QTRY_VERIFY2(progress.match(window->StatusText()).hasMatch() &&
                     progress.match(window->StatusText()).captured(1) != QStringLiteral("0"),
                 qPrintable(window->StatusText()));
    QVERIFY(window->ClientSocket1->Socket()->PendingOutput() <= 64 * 1024);

    const QByteArray line = "STOP-LINE-sent-during-the-file";
    sendLine(QString::fromLatin1(line), true);
    QVERIFY(boxes->boxes.isEmpty());

    // Progress moves as the peer takes bytes.
    server->resume(Side::Data);
    QTRY_COMPARE_WITH_TIMEOUT(window->StatusText(),
                              QStringLiteral("Sent 25,165,824 bytes of big.bin"), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(server->dataReceived().size(), size + line.size() + 2, 30000);
    const QByteArray received = server->dataReceived();
    const qsizetype at = received.indexOf(line + "\r\n");
    QVERIFY(at > 0 && at < size);
    QCOMPARE(at % (64 * 1024), 0);
    QVERIFY(received.left(at) + received.mid(at + line.size() + 2) == bytes);
}

void TestSending::sendFileCancelled_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("status");
    QTest::newRow("Disconnect") << "disconnect"
                                << "No Connection";
    QTest::newRow("peer resets the data connection") << "reset"
                                                     << "Error 10054 on Data Connection";
}

void TestSending::sendFileCancelled() {
    QFETCH(QString, how);
    QFETCH(QString, status);
    const qsizetype size = 24 * 1024 * 1024;
    server->pause(Side::Data);
    const QString path = writeFile(QStringLiteral("big.bin"), randomBytes(size, 3));
    startSendFile(path);
    QTRY_VERIFY(window->StatusText().startsWith(QStringLiteral("Sending big.bin: ")));
    QTRY_VERIFY(window->ClientSocket1->Socket()->PendingOutput() > 0);

    if (how == "disconnect")
        window->bt_disconnect->click();
    else
        server->reset(Side::Data);
    QTRY_VERIFY(window->bt_connect->isEnabled());
    QVERIFY(!window->SendingFile());
    // The box of a failure tells that a file was going out, whatever operation met it.
    flushPosted();
    if (how == "reset") {
        QCOMPARE(boxes->boxes.size(), 1);
        QVERIFY2(
            boxes->boxes[0].startsWith(QStringLiteral("Socket error 10054 (")) &&
                boxes->boxes[0].endsWith(
                    QStringLiteral(" while sending \"%1\"").arg(QDir::toNativeSeparators(path))),
            qPrintable(boxes->boxes[0]));
    } else {
        QVERIFY(boxes->boxes.isEmpty());
    }
    const QRegularExpression stopped(
        QStringLiteral("^%1; Send File stopped at ([0-9,]+) of 25,165,824 bytes \\(([0-9]+)%\\) "
                       "of big\\.bin; ([0-9,]+) bytes sent may not have arrived$")
            .arg(QRegularExpression::escape(status)));
    const QRegularExpressionMatch m = stopped.match(window->StatusText());
    QVERIFY2(m.hasMatch(), qPrintable(window->StatusText()));
    const qint64 taken = QLocale(QLocale::English).toLongLong(m.captured(1));
    const qint64 held = QLocale(QLocale::English).toLongLong(m.captured(3));
    QVERIFY(taken > 0 && taken < size);
    QCOMPARE(m.captured(2).toInt(), int(taken * 100 / size));
    // The count is what the device server acknowledged: after Disconnect it reads at least
    // that, so a transfer resumed there leaves no hole, and at most what may not have arrived
    // besides. A peer that resets itself throws away what it had not read.
    server->resume(Side::Data);
    QTRY_VERIFY(!server->isConnected(Side::Data));
    if (how == "disconnect")
        QVERIFY2(server->dataReceived().size() >= taken &&
                     server->dataReceived().size() <= taken + held,
                 qPrintable(QString::number(server->dataReceived().size())));
    else
        QVERIFY(server->dataReceived().size() <= taken);
}

// All that waits is in the system's buffers, none in the client's queue: the close resets the
// connection all the same, so a device server that reads nothing learns of it at once (and
// frees its one client slot); the bytes it did not acknowledge are named.
void TestSending::disconnectResetsWhatTheSystemStillHolds() {
    server->pause(Side::Data);
    QByteArray sent;
    for (int i = 0; sent.size() < 512 * 1024; ++i) {
        const QByteArray line = QByteArray::number(i).rightJustified(998, '.');
        sendLine(QString::fromLatin1(line), true);
        sent += line + "\r\n";
    }
    QCOMPARE(window->ClientSocket1->Socket()->PendingOutput(), 0);
    QTcpSocket* peerData = server->dataSocket();
    window->bt_disconnect->click();
    QTRY_VERIFY_WITH_TIMEOUT(peerSeesEnd(peerData), 2000);

    const QRegularExpression text(
        QStringLiteral("^No Connection; ([0-9,]+) bytes sent may not have arrived$"));
    const QRegularExpressionMatch m = text.match(window->StatusText());
    QVERIFY2(m.hasMatch(), qPrintable(window->StatusText()));
    const qint64 held = QLocale(QLocale::English).toLongLong(m.captured(1));
    QVERIFY(held > 0);
    server->resume(Side::Data);
    QTRY_VERIFY(!server->isConnected(Side::Data));
    const qint64 received = server->dataReceived().size();
    QVERIFY2(received >= sent.size() - held && received < sent.size(),
             qPrintable(QString::number(received)));
    QVERIFY(sent.startsWith(server->dataReceived()));
}

void TestSending::sendFileUnreadable_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "no-such-file.bin"
                             << "No such file or directory";
    QTest::newRow("a folder") << "folder"
                              << "is a directory";
    // Opening a named pipe waits for a writer: the window would freeze.
    QTest::newRow("a named pipe") << "pipe"
                                  << "it is not a regular file";
}

void TestSending::sendFileUnreadable() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QDir(files->path()).mkdir(QStringLiteral("folder"));
    const QString path = files->filePath(name);
    std::unique_ptr<PipeReaderWatch> watch;
    if (name == "pipe") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        watch = std::make_unique<PipeReaderWatch>(path);
    }
    startSendFile(path);
    if (watch)
        QVERIFY2(!watch->Stop(), "Send File opened the pipe and waited for a writer");
    // At once, from the next pass of the event loop.
    flushPosted();
    QCOMPARE(boxes->boxes.size(), 1);
    QVERIFY2(boxes->boxes[0].contains(QDir::toNativeSeparators(path)), qPrintable(boxes->boxes[0]));
    QVERIFY2(boxes->boxes[0].contains(reason), qPrintable(boxes->boxes[0]));
    QVERIFY(!window->SendingFile());
    QTest::qWait(50);
    QCOMPARE(server->dataReceived(), QByteArray());
    QCOMPARE(window->StatusText(), QStringLiteral("Connected"));
}

void TestSending::ledger_data() {
    QTest::addColumn<QString>("steps"); // f<n> file bytes, l<n> line bytes
    QTest::addColumn<qint64>("pending");
    QTest::addColumn<qint64>("fileTaken");
    QTest::addColumn<qint64>("linesPending");
    QTest::newRow("file only, all taken") << "f100" << qint64(0) << qint64(100) << qint64(0);
    QTest::newRow("file only, 30 waiting") << "f100" << qint64(30) << qint64(70) << qint64(0);
    QTest::newRow("line waits behind the file")
        << "f100 l10" << qint64(25) << qint64(85) << qint64(10);
    QTest::newRow("line half taken") << "f100 l10 f50" << qint64(55) << qint64(100) << qint64(5);
    QTest::newRow("line taken, file after it waits")
        << "f100 l10 f50" << qint64(20) << qint64(130) << qint64(0);
    QTest::newRow("nothing taken") << "l5 f50" << qint64(55) << qint64(0) << qint64(5);
}

void TestSending::ledger() {
    QFETCH(QString, steps);
    QFETCH(qint64, pending);
    QFETCH(qint64, fileTaken);
    QFETCH(qint64, linesPending);
    SendLedger ledger;
    for (const QString& step : steps.split(QLatin1Char(' '))) {
        const qint64 n = step.mid(1).toLongLong();
        if (step.startsWith(QLatin1Char('f')))
            ledger.AddFile(n);
        else
            ledger.AddLine(n);
    }
    QCOMPARE(ledger.FileTaken(pending), fileTaken);
    QCOMPARE(ledger.LinesPending(pending), linesPending);
}

QTEST_MAIN(TestSending)
#include "tst_sending.moc"
