#include "app/Unit1.h"
#include "protocol/PortSettings.h"
#include "support/FakeDeviceServer.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

using Side = FakeDeviceServer::Side;

// A record with non-zero device bytes everywhere, so carried-over bytes can be told apart.
TPortSettingsRecord deviceRecord(std::uint8_t baud, std::uint8_t line, std::uint16_t handshake,
                                 std::uint8_t seed = 0x40) {
    TPortSettingsRecord r;
    for (std::size_t i = 0; i < r.Bytes.size(); ++i)
        r.Bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    r.SetBaudCode(baud);
    r.SetLineControl(line);
    r.SetHandshakeFlags(handshake);
    r.SetCommand(1);
    return r;
}

QByteArray bytesOf(const TPortSettingsRecord& r) {
    return QByteArray(reinterpret_cast<const char*>(r.Bytes.data()), int(r.Bytes.size()));
}

TPortSettingsRecord recordOf(const QByteArray& bytes) {
    TPortSettingsRecord r;
    std::copy_n(bytes.constData(), r.Bytes.size(), r.Bytes.begin());
    return r;
}

// 115200 with the upper code bits set, even parity, 7 data bits, 2 stop bits, RTS/CTS with
// the kept handshake bits set.
const TPortSettingsRecord recordA = deviceRecord(0xE0 | 15, 0xA0 | 0x1E, 0xC391);
// 19200, odd, 8, 1, XON/XOFF.
const TPortSettingsRecord recordB = deviceRecord(0x02, 0x0B, 0x3C0F, 0x11);
// Baud code 4 has no rate; none, 8, 1, none.
const TPortSettingsRecord recordNoRate = deviceRecord(0x04, 0x03, 0x3003, 0x23);
// Code 20 has no rate either; odd, 7, 1, special.
const TPortSettingsRecord recordNoRate2 = deviceRecord(0x14, 0x0A, 0x0001, 0x37);

QByteArray recordsOf(const QList<TPortSettingsRecord>& records) {
    QByteArray bytes;
    for (const TPortSettingsRecord& r : records)
        bytes += bytesOf(r);
    return bytes;
}

// Keeps the fake server's control connection writing as fast as the client takes the bytes:
// whenever less than a chunk is left to write, the next chunk goes in. Every chunk is whole
// records, so a record written after the flood is read whole. The stream alternates between
// recordA and recordB, and so does the newest record at the end of each chunk.
class ControlFlood : public QObject {
public:
    explicit ControlFlood(QTcpSocket* socket)
        : socket_(socket) {
        for (int i = 0; i < 500; ++i) {
            chunks_[0] += bytesOf(recordA) + bytesOf(recordB);
            chunks_[1] += bytesOf(recordB) + bytesOf(recordA);
        }
        chunks_[0] += bytesOf(recordA);
        chunks_[1] += bytesOf(recordB);
        connect(socket_, &QTcpSocket::bytesWritten, this, &ControlFlood::topUp);
        topUp();
    }
    // Writes nothing more; what is already queued still goes out, ending with recordA or
    // recordB.
    void stop() { stopped_ = true; }
    int chunksWritten() const { return written_; }

private:
    void topUp() {
        while (!stopped_ && socket_->state() == QAbstractSocket::ConnectedState &&
               socket_->bytesToWrite() < chunks_[0].size()) {
            socket_->write(chunks_[written_ % 2]);
            ++written_;
        }
    }

    QTcpSocket* socket_;
    QByteArray chunks_[2];
    bool stopped_ = false;
    int written_ = 0;
};

// Counts how many box texts change between two passes of the event loop, at most: a timer of
// 0 ms runs once per pass.
class PassMeter : public QObject {
public:
    explicit PassMeter(const QStringList& history)
        : history_(history) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            most_ = std::max(most_, history_.size() - last_);
            last_ = history_.size();
            ++passes_;
        });
        last_ = history_.size();
        timer_.start(0);
    }
    qsizetype mostChangesInAPass() const { return most_; }
    int passes() const { return passes_; }

private:
    const QStringList& history_;
    QTimer timer_;
    qsizetype last_ = 0;
    qsizetype most_ = 0;
    int passes_ = 0;
};

} // namespace

class TestSettingsChannel : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeDeviceServer> server;
    std::unique_ptr<ErrorRecorder> errors;
    std::unique_ptr<TForm1> window;
    QStringList history; // every text the five boxes took, in order

    QList<QComboBox*> boxes() const {
        return {window->co_baudrate, window->co_parity, window->co_databits, window->co_stopbits,
                window->co_handshake};
    }

    QStringList texts() const {
        QStringList t;
        for (QComboBox* box : boxes())
            t << box->currentText();
        return t;
    }

    // Connected, recordA received, and the boxes set to chosen (from the baud box down).
    void connectAndChoose(const QStringList& chosen) {
        connectWindow();
        if (QTest::currentTestFailed())
            return;
        server->send(FakeDeviceServer::Control, bytesOf(recordA));
        QTRY_VERIFY(PortSettings == recordA);
        for (int i = 0; i < chosen.size(); ++i)
            boxes()[i]->setEditText(chosen[i]);
    }

    void connectWindow() {
        const int before = server->acceptedCount(FakeDeviceServer::Control);
        window->bt_connect->click();
        QTRY_COMPARE(server->acceptedCount(FakeDeviceServer::Control), before + 1);
        QTRY_VERIFY(window->bt_set->isEnabled());
        QTRY_VERIFY(server->isConnected(FakeDeviceServer::Data));
    }

private slots:
    void init() {
        PortSettings = TPortSettingsRecord{};
        server = std::make_unique<FakeDeviceServer>();
        errors = std::make_unique<ErrorRecorder>();
        window = makeTestWindow(*server);
        history.clear();
        for (QComboBox* box : boxes())
            connect(box, &QComboBox::currentTextChanged, this,
                    [this, box](const QString& t) { history << box->objectName() + "=" + t; });
    }

    void cleanup() {
        window.reset();
        errors.reset();
        server.reset();
    }

    void openingRequestIsOneZeroByteThenRecordShown() {
        connectWindow();
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(server->controlReceived(), QByteArray(1, '\0'));
        QCOMPARE(texts(), QStringList({"?", "?", "?", "?", "?"}));

        server->send(FakeDeviceServer::Control, bytesOf(recordA));
        QTRY_COMPARE(texts(), QStringList({"115200", "even", "7", "2", "RTS/CTS"}));
        QVERIFY(PortSettings == recordA);
        QCOMPARE(server->controlReceived(), QByteArray(1, '\0'));
        QVERIFY(errors->boxes.isEmpty());
    }

    // However TCP cuts a record, the boxes change once, to the whole record's settings.
    void recordInPiecesShownOnlyWhenWhole_data() {
        QTest::addColumn<QList<int>>("cuts");
        QTest::newRow("10 + 20") << QList<int>{10, 20};
        QTest::newRow("29 + 1") << QList<int>{29, 1};
        QList<int> ones;
        for (int i = 0; i < 30; ++i)
            ones << 1;
        QTest::newRow("1 byte at a time") << ones;
    }

    void recordInPiecesShownOnlyWhenWhole() {
        QFETCH(QList<int>, cuts);
        connectWindow();
        if (QTest::currentTestFailed())
            return;
        const QByteArray whole = bytesOf(recordA);
        QList<QByteArray> pieces;
        int at = 0;
        for (int n : cuts) {
            pieces << whole.mid(at, n);
            at += n;
        }
        QSignalSpy sent(server.get(), &FakeDeviceServer::piecesSent);
        server->sendPieces(FakeDeviceServer::Control, pieces, std::chrono::milliseconds(5));
        QVERIFY(sent.wait());
        QTRY_COMPARE(texts(), QStringList({"115200", "even", "7", "2", "RTS/CTS"}));
        QCOMPARE(history, QStringList({"co_baudrate=115200", "co_parity=even", "co_databits=7",
                                       "co_stopbits=2", "co_handshake=RTS/CTS"}));
        QVERIFY(PortSettings == recordA);
    }

    // Both records are taken in order; the boxes are written once, with the second.
    void twoRecordsAtOnceShowTheSecond() {
        connectWindow();
        if (QTest::currentTestFailed())
            return;
        server->send(FakeDeviceServer::Control, bytesOf(recordA) + bytesOf(recordB));
        QTRY_COMPARE(texts(), QStringList({"19200", "odd", "8", "1", "XON/XOFF"}));
        QCOMPARE(history, QStringList({"co_baudrate=19200", "co_parity=odd", "co_databits=8",
                                       "co_stopbits=1", "co_handshake=XON/XOFF"}));
        QVERIFY(PortSettings == recordB);
    }

    // A burst shows as if each record were shown in turn: the line settings of the newest, the
    // rate of the newest record that has one (none: the baud box keeps its text).
    void burstShowsWhatItsRecordsLeave_data() {
        QTest::addColumn<QList<TPortSettingsRecord>>("burst");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<TPortSettingsRecord>("kept");
        QTest::newRow("newest has a rate")
            << QList<TPortSettingsRecord>{recordA, recordNoRate, recordB}
            << QStringList{"19200", "odd", "8", "1", "XON/XOFF"} << recordB;
        QTest::newRow("newest has none")
            << QList<TPortSettingsRecord>{recordA, recordB, recordNoRate}
            << QStringList{"19200", "none", "8", "1", "none"} << recordNoRate;
        QTest::newRow("none has a rate")
            << QList<TPortSettingsRecord>{recordNoRate2, recordNoRate}
            << QStringList{"115200", "none", "8", "1", "none"} << recordNoRate;
        QTest::newRow("a rate, then none")
            << QList<TPortSettingsRecord>{recordB, recordNoRate2}
            << QStringList{"19200", "odd", "7", "1", "special"} << recordNoRate2;
    }

    void burstShowsWhatItsRecordsLeave() {
        QFETCH(QList<TPortSettingsRecord>, burst);
        QFETCH(QStringList, shown);
        QFETCH(TPortSettingsRecord, kept);
        connectWindow();
        if (QTest::currentTestFailed())
            return;
        server->send(FakeDeviceServer::Control, bytesOf(recordA));
        QTRY_COMPARE(texts(), QStringList({"115200", "even", "7", "2", "RTS/CTS"}));

        server->send(FakeDeviceServer::Control, recordsOf(burst));
        QTRY_VERIFY(PortSettings == kept);
        QCOMPARE(texts(), shown);
    }

    // A long burst of whole records, or of bytes that only cut into records, is read in order
    // to its end, and the boxes follow it a few times rather than once per record.
    void floodEndsWithTheNewestRecordShown_data() {
        QTest::addColumn<QByteArray>("flood");
        constexpr int records = 20'000;
        QByteArray alternating;
        for (int i = 0; i < records / 2; ++i)
            alternating += bytesOf(recordA) + bytesOf(recordB);
        QTest::newRow("records") << alternating;
        QTest::newRow("garbage") << randomBytes(records * 30, 14);
    }

    void floodEndsWithTheNewestRecordShown() {
        QFETCH(QByteArray, flood);
        connectWindow();
        if (QTest::currentTestFailed())
            return;
        const TPortSettingsRecord last = deviceRecord(0x03, 0x1B, 0x0091, 0x5A); // 9600 even 8 1
        PassMeter meter(history);
        server->send(FakeDeviceServer::Control, flood + bytesOf(last));
        QTRY_VERIFY_WITH_TIMEOUT(PortSettings == last, 20000);
        QCOMPARE(texts(), QStringList({"9600", "even", "8", "1", "RTS/CTS"}));
        // The five boxes once per pass at most, and a handful of times for the whole burst:
        // not once for each of its 20,000 records.
        QVERIFY2(meter.mostChangesInAPass() <= 5,
                 qPrintable(QString::number(meter.mostChangesInAPass())));
        QVERIFY2(history.size() <= 5 * 20, qPrintable(QString::number(history.size())));
    }

    // During an endless flood the window goes on answering: each pass of the event loop writes
    // the boxes once at most, Send gets its line to the device server, Disconnect closes both
    // connections, and nothing of the flood reaches the boxes after the close but the records
    // already read.
    void sendAndDisconnectWorkDuringAFlood() {
        connectWindow();
        if (QTest::currentTestFailed())
            return;
        ControlFlood flood(server->controlSocket());
        PassMeter meter(history);
        QTRY_VERIFY(history.size() >= 10); // the flood is being read and shown

        window->ed_send->setText(QStringLiteral("during the flood"));
        QMetaObject::invokeMethod(window->bt_send, &QPushButton::click, Qt::QueuedConnection);
        QTRY_VERIFY(server->dataReceived().startsWith("during the flood"));
        QVERIFY(flood.chunksWritten() > 1); // still flooding

        qsizetype atClose = -1; // after the window's own handler, which closes both
        QObject scope;
        connect(window->bt_disconnect, &QPushButton::clicked, &scope,
                [&] { atClose = history.size(); });
        QMetaObject::invokeMethod(window->bt_disconnect, &QPushButton::click, Qt::QueuedConnection);
        QTRY_VERIFY(!server->isConnected(FakeDeviceServer::Data));
        QTRY_VERIFY(!server->isConnected(FakeDeviceServer::Control));
        QCOMPARE(window->StatusText(), QStringLiteral("No Connection"));
        QVERIFY(window->bt_connect->isEnabled());
        QVERIFY2(meter.mostChangesInAPass() <= 5,
                 qPrintable(QString::number(meter.mostChangesInAPass())));

        // What was read before the close may still be shown, once; nothing is read after it.
        QTest::qWait(100);
        QVERIFY2(history.size() - atClose <= 5,
                 qPrintable(QString::number(history.size() - atClose)));
        QVERIFY(errors->boxes.isEmpty());
    }

    // After a flood, the device server's next record is shown and kept like any other.
    void recordAfterAFloodIsShown() {
        connectWindow();
        if (QTest::currentTestFailed())
            return;
        ControlFlood flood(server->controlSocket());
        QTRY_VERIFY(flood.chunksWritten() > 20);
        flood.stop();
        server->send(FakeDeviceServer::Control, bytesOf(recordNoRate));
        QTRY_VERIFY_WITH_TIMEOUT(PortSettings == recordNoRate, 20000);
        // The rate is that of the flood's last record, recordA or recordB.
        const QString rate = (flood.chunksWritten() - 1) % 2 == 0 ? "115200" : "19200";
        QCOMPARE(texts(), QStringList({rate, "none", "8", "1", "none"}));
    }

    void recordOverwritesWhatTheUserPicked() {
        connectWindow();
        if (QTest::currentTestFailed())
            return;
        server->send(FakeDeviceServer::Control, bytesOf(recordA));
        QTRY_COMPARE(window->co_parity->currentText(), QStringLiteral("even"));
        window->co_parity->setEditText("odd");
        window->co_baudrate->setEditText("1234");
        server->send(FakeDeviceServer::Control, bytesOf(recordA));
        QTRY_COMPARE(texts(), QStringList({"115200", "even", "7", "2", "RTS/CTS"}));
    }

    void baudCodeWithoutRateKeepsTheBaudBox() {
        connectWindow();
        if (QTest::currentTestFailed())
            return;
        server->send(FakeDeviceServer::Control, bytesOf(recordA));
        QTRY_COMPARE(window->co_baudrate->currentText(), QStringLiteral("115200"));
        server->send(FakeDeviceServer::Control, bytesOf(deviceRecord(0x04, 0x0B, 0x3003)));
        QTRY_COMPARE(window->co_parity->currentText(), QStringLiteral("odd"));
        QCOMPARE(texts(), QStringList({"115200", "odd", "8", "1", "none"}));
    }

    // Set sends the received record back with only the encoded fields changed.
    void setSendsTheRecordWithTheBoxesSettings_data() {
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<int>("baudCode");
        QTest::newRow("9600 none 8 1 none") << QStringList{"9600", "none", "8", "1", "none"} << 3;
        QTest::newRow("typed 57600 is code 0")
            << QStringList{"57600", "odd", "7", "2", "RTS/CTS"} << 0;
        QTest::newRow("typed with sign and blanks")
            << QStringList{" +300 ", "none", "8", "1", "none"} << 9;
        QTest::newRow("fastest rate") << QStringList{"230400", "even", "7", "2", "XON/XOFF"} << 11;
    }

    void setSendsTheRecordWithTheBoxesSettings() {
        QFETCH(QStringList, chosen);
        QFETCH(int, baudCode);
        connectAndChoose(chosen);
        if (QTest::currentTestFailed())
            return;
        const QStringList shown = texts();

        window->bt_set->click();
        QTRY_COMPARE(server->controlReceived().size(), 31);
        const TPortSettingsRecord sent = recordOf(server->controlReceived().mid(1));

        TPortSettingsRecord expected = recordA;
        EncodePortSettings(expected, {chosen[0].toStdString(), chosen[1].toStdString(),
                                      chosen[2].toStdString(), chosen[3].toStdString(),
                                      chosen[4].toStdString()});
        QVERIFY(sent == expected);
        QCOMPARE(sent.BaudCode() & BaudCodeMask, baudCode);
        QCOMPARE(sent.Command(), CommandSet);
        for (std::size_t i : {0, 5, 8, 11, 20, 23, 25, 26, 29})
            QCOMPARE(sent.Bytes[i], recordA.Bytes[i]);
        QCOMPARE(texts(), shown); // Set leaves the boxes alone
        QVERIFY(errors->boxes.isEmpty());
    }

    void setWithRateThatIsNoIntegerSendsNothing() {
        connectWindow();
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(server->controlReceived().size(), 1);
        window->bt_set->click(); // the baud box still shows "?"
        QTRY_COMPARE(errors->boxes.size(), 1);
        QVERIFY2(errors->boxes.first().contains("'?' is not a valid integer value"),
                 qPrintable(errors->boxes.first()));

        // The next Set is the first thing on the wire after the opening request. With no record
        // yet, every box still shows "?", which is none of their items: each is picked.
        for (QComboBox* box : boxes())
            box->setCurrentIndex(0);
        window->co_baudrate->setEditText("9600");
        window->bt_set->click();
        QTRY_COMPARE(server->controlReceived().size(), 31);
        QCOMPARE(recordOf(server->controlReceived().mid(1)).BaudCode() & BaudCodeMask, 3);
        QCOMPARE(errors->boxes.size(), 1);
    }

    // A rate the device server has no code for is refused with a box naming it and the known
    // rates; a text that is no integer gets the invalid-integer error, which leaves the baud
    // code bits cleared. Either way nothing goes out.
    void setWithRateTheDeviceServerLacksSendsNothing_data() {
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("box");
        QTest::addColumn<bool>("codeCleared");
        const QString known = QStringLiteral(
            "(50, 75, 110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, "
            "153600, 230400); nothing was sent");
        for (const char* rate : {"9601", "0", "-9600", "100", " 110000 "})
            QTest::newRow(rate) << QString::fromLatin1(rate)
                                << QStringLiteral(
                                       "'%1' is not a baud rate the device server knows ")
                                           .arg(QString::fromLatin1(rate)) +
                                       known
                                << false;
        QTest::newRow("96k") << QStringLiteral("96k")
                             << QStringLiteral("'96k' is not a valid integer value") << true;
        QTest::newRow("empty") << QString() << QStringLiteral("'' is not a valid integer value")
                               << true;
    }

    void setWithRateTheDeviceServerLacksSendsNothing() {
        QFETCH(QString, rate);
        QFETCH(QString, box);
        QFETCH(bool, codeCleared);
        connectWindow();
        if (QTest::currentTestFailed())
            return;
        server->send(FakeDeviceServer::Control, bytesOf(recordA));
        QTRY_VERIFY(PortSettings == recordA);
        window->co_baudrate->setEditText(rate);
        window->bt_set->click();
        QTRY_COMPARE(errors->boxes.size(), 1);
        QCOMPARE(errors->boxes.first(), box);
        TPortSettingsRecord kept = recordA;
        if (codeCleared)
            kept.SetBaudCode(recordA.BaudCode() & ~BaudCodeMask);
        QVERIFY(PortSettings == kept);
        QCOMPARE(window->co_baudrate->currentText(), rate);

        // The next Set is the first thing on the wire after the opening request.
        window->co_baudrate->setEditText("9600");
        window->bt_set->click();
        QTRY_COMPARE(server->controlReceived().size(), 31);
        QCOMPARE(recordOf(server->controlReceived().mid(1)).BaudCode() & BaudCodeMask, 3);
        QCOMPARE(errors->boxes.size(), 1);
    }

    // Texts that are none of a box's items would go out as other settings: refused with one
    // box naming the box, the text and the items, and nothing is sent. The boxes are checked
    // from the top down, a rate that is no integer first.
    void setWithTextsTheBoxesLackSendsNothing_data() {
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QString>("box");
        const QStringList good{"9600", "none", "8", "1", "none"};
        const auto with = [&](int i, const QString& text) {
            QStringList chosen = good;
            chosen[i] = text;
            return chosen;
        };
        const QString parity = QStringLiteral(
            "'%1' is not a Parity setting the device server knows (none, odd, even); nothing "
            "was sent");
        const QString handshake =
            QStringLiteral("'%1' is not a Handshake setting the device server knows (none, "
                           "RTS/CTS, XON/XOFF); nothing was sent");
        QTest::newRow("parity None") << with(1, "None") << parity.arg("None");
        QTest::newRow("parity mark") << with(1, "mark") << parity.arg("mark");
        QTest::newRow("parity empty") << with(1, "") << parity.arg("");
        QTest::newRow("databits 9")
            << with(2, "9")
            << QStringLiteral("'9' is not a Databits setting the device server knows (8, 7); "
                              "nothing was sent");
        QTest::newRow("stopbits 3")
            << with(3, "3")
            << QStringLiteral("'3' is not a Stopbits setting the device server knows (2, 1); "
                              "nothing was sent");
        QTest::newRow("handshake rts/cts") << with(4, "rts/cts") << handshake.arg("rts/cts");
        QTest::newRow("handshake trailing blank")
            << with(4, "XON/XOFF ") << handshake.arg("XON/XOFF ");
        QTest::newRow("handshake as decoded: special")
            << with(4, "special") << handshake.arg("special");
        QTest::newRow("handshake outside the code page")
            << with(4, QString(QChar(0x20AC))) << handshake.arg(QString(QChar(0x20AC)));
        QStringList two = with(1, "None");
        two[3] = "3";
        QTest::newRow("the upper box first") << two << parity.arg("None");
        two[0] = "?";
        QTest::newRow("a rate that is no integer first")
            << two << QStringLiteral("'?' is not a valid integer value");
    }

    void setWithTextsTheBoxesLackSendsNothing() {
        QFETCH(QStringList, chosen);
        QFETCH(QString, box);
        connectAndChoose(chosen);
        if (QTest::currentTestFailed())
            return;
        window->bt_set->click();
        QTRY_COMPARE(errors->boxes.size(), 1);
        QCOMPARE(errors->boxes.first(), box);
        if (chosen[0] != QLatin1String("?"))
            QVERIFY(PortSettings == recordA);
        QCOMPARE(texts(), chosen);

        // The next Set is the first thing on the wire after the opening request.
        for (int i = 0; i < chosen.size(); ++i)
            boxes()[i]->setEditText(QStringList{"9600", "none", "8", "1", "none"}[i]);
        window->bt_set->click();
        QTRY_COMPARE(server->controlReceived().size(), 31);
        QCOMPARE(recordOf(server->controlReceived().mid(1)).BaudCode() & BaudCodeMask, 3);
        QCOMPARE(errors->boxes.size(), 1);
    }

    void reconnectKeepsRecordAndBoxes() {
        connectWindow();
        if (QTest::currentTestFailed())
            return;
        server->send(FakeDeviceServer::Control, bytesOf(recordA));
        QTRY_VERIFY(PortSettings == recordA);
        window->bt_disconnect->click();
        QTRY_VERIFY(!server->isConnected(FakeDeviceServer::Control));
        server->clearReceived(FakeDeviceServer::Control);

        connectWindow();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(texts(), QStringList({"115200", "even", "7", "2", "RTS/CTS"}));
        QTRY_COMPARE(server->controlReceived(), QByteArray(1, '\0'));
        window->bt_set->click();
        QTRY_COMPARE(server->controlReceived().size(), 31);
        TPortSettingsRecord expected = recordA;
        EncodePortSettings(expected, {"115200", "even", "7", "2", "RTS/CTS"});
        QVERIFY(recordOf(server->controlReceived().mid(1)) == expected);
    }

    void unfinishedRecordIsDroppedWithItsConnection() {
        connectWindow();
        if (QTest::currentTestFailed())
            return;
        server->send(FakeDeviceServer::Control, bytesOf(recordA).left(10));
        QTRY_COMPARE(server->controlReceived().size(), 1);
        server->close(FakeDeviceServer::Control);
        QTRY_VERIFY(window->bt_connect->isEnabled());

        connectWindow();
        if (QTest::currentTestFailed())
            return;
        server->send(FakeDeviceServer::Control, bytesOf(recordB));
        QTRY_COMPARE(texts(), QStringList({"19200", "odd", "8", "1", "XON/XOFF"}));
        QVERIFY(PortSettings == recordB);
    }
};

QTEST_MAIN(TestSettingsChannel)
#include "tst_settingschannel.moc"
