/*
 * Drives the TForm1 window through its buttons and fields against a FakeDeviceServer on loopback.
 * The tests check the exact bytes the server gets for a line, how received bytes show in
 * mm_receive, and what happens under back-pressure and a flood. init connects before each test.
 * receivedUpToMarker sends a known marker and waits for it, so all bytes sent earlier have
 * arrived, then strips it. An ErrorRecorder collects message boxes, and most tests assert that
 * none appeared.
 */
#include "app/Unit1.h"
#include "connection/ReceiveAppender.h"
#include "support/FakeDeviceServer.h"

#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;

// The terminal through the window, against a fake device server on loopback.
class TestTerminal : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void bytesOnTheWire_data();
    void bytesOnTheWire();
    void pastedLongLineGoesOutWhole();
    void characterWithNo8BitForm_data();
    void characterWithNo8BitForm();
    void receivedPiecesInOrder();
    void userTypedTextStays();
    void disconnectKeepsReconnectClears();
    void nothingLostWhilePeerStopsReading();
    void floodWithoutLineBreaksKeepsTheLoopRunning();

private:
    void connectWindow();
    void send(const QString& text, bool crlf);
    // Sends a marker and waits until the server has it, so everything sent before has arrived.
    QByteArray receivedUpToMarker();

    std::unique_ptr<FakeDeviceServer> server;
    std::unique_ptr<TForm1> window;
    std::unique_ptr<ErrorRecorder> boxes;
};

void TestTerminal::init() {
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
}

void TestTerminal::connectWindow() {
    // Counting accepted connections before the click lets a reconnect be told apart from the first
    // connection.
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
    // The fallback text cannot equal any expected wire bytes, so a timeout fails the comparison
    // with a readable value.
    if (!QTest::qWaitFor([&] { return server->dataReceived().endsWith(marker); }, 5000))
        return "<the marker never arrived>";
    return server->dataReceived().chopped(marker.size());
}

void TestTerminal::bytesOnTheWire_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("crlf");
    QTest::addColumn<QByteArray>("wire");

    QString high;
    QByteArray highBytes;
    // Each code point from 0x80 to 0xFF is expected on the wire as the single byte of the same
    // value.
    for (int b = 0x80; b <= 0xFF; ++b) {
        high += QChar(char16_t(b));
        highBytes += char(b);
    }
    QTest::newRow("empty") << QString() << false << QByteArray();
    // An empty line with CRLF checked still sends the two line-break bytes.
    QTest::newRow("empty + CRLF") << QString() << true << QByteArray("\x0D\x0A");
    QTest::newRow("AT + CRLF") << QStringLiteral("AT") << true << QByteArray("\x41\x54\x0D\x0A");
    QTest::newRow("AT") << QStringLiteral("AT") << false << QByteArray("AT");
    QTest::newRow("0x80..0xFF") << high << false << highBytes;
    // Far beyond a line edit's default limit of 32,767 characters.
    QByteArray longLine;
    // The digits 0 to 9 repeat until the line is 100000 bytes long.
    for (int i = 0; longLine.size() < 100000; ++i)
        longLine += QByteArray::number(i % 10);
    QTest::newRow("100,000 characters + CRLF")
        << QString::fromLatin1(longLine) << true << longLine + "\r\n";
    // The byte literal is split after 0xDF, because "\xDFe" would read the e as part of the hex
    // escape.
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
    // The field now holds the marker text that receivedUpToMarker put there, which shows that
    // sending does not clear it.
    QCOMPARE(window->ed_send->text(), QStringLiteral("<end of test>"));
    QVERIFY(boxes->boxes.isEmpty());
    QVERIFY(window->mm_receive->toPlainText().isEmpty()); // nothing echoed

    // ed_send keeps its text: the same line goes again.
    server->clearReceived(FakeDeviceServer::Data);
    send(text, crlf);
    QCOMPARE(window->ed_send->text(), text);
    send(text, crlf);
    QCOMPARE(receivedUpToMarker(), wire + wire);
}

void TestTerminal::pastedLongLineGoesOutWhole() {
    QByteArray line;
    for (int i = 0; line.size() < 100000; ++i)
        line += char('a' + i % 26);
    // Going through the clipboard tests a paste, which the line edit's maximum length could cut
    // short, rather than setText.
    QGuiApplication::clipboard()->setText(QString::fromLatin1(line));
    window->ed_send->clear();
    window->ed_send->paste();
    QCOMPARE(window->ed_send->text().size(), line.size());
    window->cb_CRLF->setChecked(false);
    window->bt_send->click();
    QCOMPARE(receivedUpToMarker(), line);
    QVERIFY(boxes->boxes.isEmpty());
}

void TestTerminal::characterWithNo8BitForm_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("named");
    QTest::newRow("omega") << QStringLiteral(u"A\u03A9B") << QStringLiteral("U+03A9");
    QTest::newRow("euro sign") << QStringLiteral(u"5 \u20AC") << QStringLiteral("U+20AC");
    // U+1F600 is a surrogate pair in the QString; the message must name the whole code point, not
    // its halves.
    QTest::newRow("outside the BMP") << QStringLiteral(u"x\U0001F600") << QStringLiteral("U+1F600");
}

void TestTerminal::characterWithNo8BitForm() {
    QFETCH(QString, text);
    QFETCH(QString, named);

    send(text, true);
    QTRY_COMPARE(boxes->boxes.size(), 1);
    QVERIFY2(boxes->boxes[0].contains(named), qPrintable(boxes->boxes[0]));
    QVERIFY(boxes->boxes[0].contains(QStringLiteral("nothing was sent")));
    // Nothing before the marker arrived, so the rejected line sent no partial bytes.
    QCOMPARE(receivedUpToMarker(), QByteArray());
    QCOMPARE(boxes->boxes.size(), 1);
}

void TestTerminal::receivedPiecesInOrder() {
    QSignalSpy sent(server.get(), &FakeDeviceServer::piecesSent);
    // The CR at the end of one piece and the LF at the start of the next are 20 ms apart, yet must
    // make one line break; 0x01 must show as a visible symbol.
    server->sendPieces(FakeDeviceServer::Data, {"one", "two\r", "\nthree", "\x01", "four\n"}, 20ms);
    QVERIFY(sent.wait());
    QTRY_COMPARE(window->mm_receive->toPlainText(), QStringLiteral(u"onetwo\nthree␁four\n"));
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
    // The server stops reading, so the client's socket backs up.
    server->pause(FakeDeviceServer::Data);
    TCustomWinSocket* socket = window->ClientSocket1->Socket();
    QByteArray expected;
    // Until the kernel's buffers are full and several MiB wait in the client's own queue.
    const qint64 queuedEnough = 4 * 1024 * 1024;
    // The loop sends at least 8 MiB and goes on until 4 MiB wait in the client's queue. Each line
    // is 16010 bytes: 8 digits, 16000 letters and CRLF.
    for (int i = 0; expected.size() < 8 * 1024 * 1024 || socket->PendingOutput() < queuedEnough;
         ++i) {
        // The 128 MiB cap turns a peer that never backs up into a failure instead of an endless
        // loop.
        QVERIFY2(expected.size() < 128 * 1024 * 1024, "the peer kept taking bytes");
        // Each line differs, so a lost, repeated or reordered one shows.
        const QString line =
            QString::number(i).rightJustified(8, '0') + QString(16000, QChar('a' + i % 26));
        send(line, true);
        expected += line.toLatin1() + "\r\n";
        if (i % 16 == 0)
            QCoreApplication::processEvents(); // let the socket write what the system takes
    }
    // A full queue must not make the client drop the connection.
    QVERIFY(window->ClientSocket1->Socket()->Connected());

    server->resume(FakeDeviceServer::Data);
    QTRY_COMPARE_WITH_TIMEOUT(server->dataReceived().size(), expected.size(), 30000);
    QVERIFY(server->dataReceived() == expected);
    // Once the server reads again, the client's queue must empty completely.
    QCOMPARE(window->ClientSocket1->Socket()->PendingOutput(), 0);
    QVERIFY(boxes->boxes.isEmpty());
}

void TestTerminal::floodWithoutLineBreaksKeepsTheLoopRunning() {
    // 16 MiB of printable bytes from 0x21 to 0x7E with no line break at all.
    QByteArray flood(16 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < flood.size(); ++i)
        flood[i] = char(0x21 + i % 94);
    // Every byte shown, one display break per full line, and the document's final separator.
    const qsizetype bound = ReceiveRenderer::MaxLineLength;
    // For example, with a bound of 1000 and 2500 bytes: 2500 + 2499/1000 + 1 = 2503 characters,
    // which is two inserted breaks plus the final separator.
    const qsizetype shown = flood.size() + (flood.size() - 1) / bound + 1;

    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    // A 5 ms ticker records the longest gap between its ticks; a gap over 1000 ms means the event
    // loop was blocked.
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this,
            [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    sinceTick.start();
    ticker.start(5);

    server->send(FakeDeviceServer::Data, flood);
    QTextDocument* doc = window->mm_receive->document();
    QTRY_COMPARE_WITH_TIMEOUT(doc->characterCount(), shown, 120000);
    QVERIFY2(longestGap < 1000, qPrintable(QStringLiteral("stalled %1 ms").arg(longestGap)));

    const QStringList lines = window->mm_receive->toPlainText().split('\n');
    // Lines are the flood size divided by the bound, rounded up: three for the 2500-byte example.
    QCOMPARE(lines.size(), (flood.size() + bound - 1) / bound);
    // Joined again, the lines equal the flood, so breaks were only inserted and no byte was lost
    // or changed.
    QCOMPARE(lines.join(QString()), QString::fromLatin1(flood));
}

QTEST_MAIN(TestTerminal)
#include "tst_terminal.moc"
