/*
 * Drives the main window against a FakeDeviceServer on loopback and checks the settings exchange
 * on the control connection. On connect the client sends one zero byte. Every whole 30-byte record
 * the server sends is decoded into the five combo boxes and kept in the global PortSettings. Set
 * encodes the boxes into that stored record and sends it back, which makes 31 bytes on the wire
 * counting the opening zero. Each test starts from an empty PortSettings and a fresh server, error
 * recorder and window, and returns early when connectWindow failed.
 */
#include "app/Unit1.h"
#include "protocol/PortSettings.h"
#include "support/FakeDeviceServer.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

using Side = FakeDeviceServer::Side;

// A record with non-zero device bytes everywhere, so carried-over bytes can be told apart.
TPortSettingsRecord deviceRecord(std::uint8_t baud, std::uint8_t line, std::uint16_t handshake,
                                 std::uint8_t seed = 0x40) {
    // Each byte is seed + 7i kept to 8 bits, and the decoded fields are then overwritten. With
    // seed 0x40, byte 29 is 0x40 + 203 = 0x10B, stored as 0x0B; a different seed gives different
    // carried-over bytes.
    TPortSettingsRecord r;
    for (std::size_t i = 0; i < r.Bytes.size(); ++i)
        r.Bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    r.SetBaudCode(baud);
    r.SetLineControl(line);
    r.SetHandshakeFlags(handshake);
    // Command 1, as received from the device; the tests expect Set to replace it with CommandSet.
    r.SetCommand(1);
    return r;
}

QByteArray bytesOf(const TPortSettingsRecord& r) {
    return QByteArray(reinterpret_cast<const char*>(r.Bytes.data()), int(r.Bytes.size()));
}

// Reads exactly Bytes.size() bytes, so the caller must pass at least a whole record, as the mid(1)
// of a 31-byte capture does.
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

    // Current texts in the order of boxes(): rate, parity, data bits, stop bits, handshake.
    QStringList texts() const {
        QStringList t;
        for (QComboBox* box : boxes())
            t << box->currentText();
        return t;
    }

    // Waits for a new control connection, an enabled Set button and a connected data side. A QTRY
    // failure ends only this helper, so callers check currentTestFailed afterwards.
    void connectWindow() {
        const int before = server->acceptedCount(FakeDeviceServer::Control);
        window->bt_connect->click();
        QTRY_COMPARE(server->acceptedCount(FakeDeviceServer::Control), before + 1);
        QTRY_VERIFY(window->bt_set->isEnabled());
        QTRY_VERIFY(server->isConnected(FakeDeviceServer::Data));
    }

private slots:
    // PortSettings is global and survives reconnects, so it is reset here; otherwise one test's
    // record would leak into the next.
    void init() {
        PortSettings = TPortSettingsRecord{};
        server = std::make_unique<FakeDeviceServer>();
        errors = std::make_unique<ErrorRecorder>();
        window = makeTestWindow(*server);
        history.clear();
        // Logs every text change with the box's name, so tests can count and order changes instead
        // of only seeing the final texts.
        for (QComboBox* box : boxes())
            connect(box, &QComboBox::currentTextChanged, this,
                    [this, box](const QString& t) { history << box->objectName() + "=" + t; });
    }

    // The window goes first, so it is gone before the recorder that takes its error messages and
    // before the server it connected to.
    void cleanup() {
        window.reset();
        errors.reset();
        server.reset();
    }

    void openingRequestIsOneZeroByteThenRecordShown() {
        connectWindow();
        if (QTest::currentTestFailed())
            return;
        // The opening request is one zero byte, and until a record arrives every box shows "?".
        QTRY_COMPARE(server->controlReceived(), QByteArray(1, '\0'));
        QCOMPARE(texts(), QStringList({"?", "?", "?", "?", "?"}));

        server->send(FakeDeviceServer::Control, bytesOf(recordA));
        QTRY_COMPARE(texts(), QStringList({"115200", "even", "7", "2", "RTS/CTS"}));
        QVERIFY(PortSettings == recordA);
        // Showing a record sends nothing back; the capture still holds only the opening byte.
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
        // piecesSent fires one gap after the last piece, so the wait covers the whole record being
        // written.
        QSignalSpy sent(server.get(), &FakeDeviceServer::piecesSent);
        server->sendPieces(FakeDeviceServer::Control, pieces, std::chrono::milliseconds(5));
        QVERIFY(sent.wait());
        QTRY_COMPARE(texts(), QStringList({"115200", "even", "7", "2", "RTS/CTS"}));
        // Exactly five changes, one per box, prove that no partial record was decoded into the
        // boxes.
        QCOMPARE(history, QStringList({"co_baudrate=115200", "co_parity=even", "co_databits=7",
                                       "co_stopbits=2", "co_handshake=RTS/CTS"}));
        QVERIFY(PortSettings == recordA);
    }

    void twoRecordsAtOnceShownInOrder() {
        connectWindow();
        if (QTest::currentTestFailed())
            return;
        // Both records arrive in one write. The boxes end on B, and the history shows A's rate and
        // parity first, so records are decoded in stream order.
        server->send(FakeDeviceServer::Control, bytesOf(recordA) + bytesOf(recordB));
        QTRY_COMPARE(texts(), QStringList({"19200", "odd", "8", "1", "XON/XOFF"}));
        QCOMPARE(history.first(), QStringLiteral("co_baudrate=115200"));
        QVERIFY(history.contains("co_parity=even"));
        QVERIFY(PortSettings == recordB);
    }

    void recordOverwritesWhatTheUserPicked() {
        connectWindow();
        if (QTest::currentTestFailed())
            return;
        server->send(FakeDeviceServer::Control, bytesOf(recordA));
        QTRY_COMPARE(window->co_parity->currentText(), QStringLiteral("even"));
        // User edits are not kept: an arriving record overwrites every box, even when it equals
        // the last one.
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
        // Baud code 4 has no rate. The other fields still decode (odd, 8, 1, none), but the baud
        // box keeps its earlier 115200.
        server->send(FakeDeviceServer::Control, bytesOf(deviceRecord(0x04, 0x0B, 0x3003)));
        QTRY_COMPARE(window->co_parity->currentText(), QStringLiteral("odd"));
        QCOMPARE(texts(), QStringList({"115200", "odd", "8", "1", "none"}));
    }

    // Set sends the received record back with only the encoded fields changed.
    void setSendsTheRecordWithTheBoxesSettings_data() {
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<int>("baudCode");
        // baudCode is the expected low code bits in the sent record: 9600 gives 3, typed 57600
        // gives 0, " +300 " gives 9 despite sign and blanks, and 230400 gives 11 even beside texts
        // that are not items of their boxes.
        QTest::newRow("9600 none 8 1 none") << QStringList{"9600", "none", "8", "1", "none"} << 3;
        QTest::newRow("typed 57600 is code 0")
            << QStringList{"57600", "odd", "7", "2", "RTS/CTS"} << 0;
        QTest::newRow("typed with sign and blanks")
            << QStringList{" +300 ", "none", "8", "1", "none"} << 9;
        QTest::newRow("texts that are no items")
            << QStringList{"230400", "mark", "6", "1.5", "both"} << 11;
    }

    void setSendsTheRecordWithTheBoxesSettings() {
        QFETCH(QStringList, chosen);
        QFETCH(int, baudCode);
        connectWindow();
        if (QTest::currentTestFailed())
            return;
        server->send(FakeDeviceServer::Control, bytesOf(recordA));
        QTRY_VERIFY(PortSettings == recordA);
        for (int i = 0; i < chosen.size(); ++i)
            boxes()[i]->setEditText(chosen[i]);
        const QStringList shown = texts();

        window->bt_set->click();
        // The 31 bytes are the opening zero and then Set's 30-byte record, which mid(1) cuts out.
        QTRY_COMPARE(server->controlReceived().size(), 31);
        const TPortSettingsRecord sent = recordOf(server->controlReceived().mid(1));

        // The expected record is EncodePortSettings applied to the record last received, so Set
        // must start from that record and change only what encoding changes.
        TPortSettingsRecord expected = recordA;
        EncodePortSettings(expected, {chosen[0].toStdString(), chosen[1].toStdString(),
                                      chosen[2].toStdString(), chosen[3].toStdString(),
                                      chosen[4].toStdString()});
        QVERIFY(sent == expected);
        QCOMPARE(sent.BaudCode() & BaudCodeMask, baudCode);
        QCOMPARE(sent.Command(), CommandSet);
        // These offsets hold device bytes that encoding must leave as recordA had them.
        for (std::size_t i : {0, 5, 8, 11, 20, 23, 25, 26, 29})
            QCOMPARE(sent.Bytes[i], recordA.Bytes[i]);
        QCOMPARE(texts(), shown); // Set leaves the boxes alone
        QVERIFY(errors->boxes.isEmpty());
    }

    void setWithRateThatIsNoIntegerSendsNothing() {
        connectWindow();
        if (QTest::currentTestFailed())
            return;
        // Waits for the opening byte, so a later size of 31 can only come from a single Set.
        QTRY_COMPARE(server->controlReceived().size(), 1);
        window->bt_set->click(); // the baud box still shows "?"
        QTRY_COMPARE(errors->boxes.size(), 1);
        QVERIFY2(errors->boxes.first().contains("'?' is not a valid integer value"),
                 qPrintable(errors->boxes.first()));

        // The next Set is the first thing on the wire after the opening request.
        window->co_baudrate->setEditText("9600");
        window->bt_set->click();
        // Thirty-one bytes after two clicks show the failed Set sent nothing, and no second error
        // box appeared.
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
        // Each refused integer is quoted as typed, including the blanks of " 110000 ", and the
        // list of known rates follows it.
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
        // A text that is no integer leaves PortSettings with its code bits cleared. A refused
        // integer leaves PortSettings exactly as received.
        if (codeCleared)
            kept.SetBaudCode(recordA.BaudCode() & ~BaudCodeMask);
        QVERIFY(PortSettings == kept);
        // The failed Set leaves the box showing the refused text.
        QCOMPARE(window->co_baudrate->currentText(), rate);

        // The next Set is the first thing on the wire after the opening request.
        window->co_baudrate->setEditText("9600");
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
        // The capture is cleared so the second connection's opening byte is seen alone.
        server->clearReceived(FakeDeviceServer::Control);

        connectWindow();
        if (QTest::currentTestFailed())
            return;
        // The boxes keep the last record's texts through the reconnect, and Set encodes them into
        // the recordA kept from the earlier connection.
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
        // Had the 10 earlier bytes been kept, recordB would be read 10 bytes out of step. Seeing
        // recordB whole shows the unfinished record was dropped with its connection.
        server->send(FakeDeviceServer::Control, bytesOf(recordB));
        QTRY_COMPARE(texts(), QStringList({"19200", "odd", "8", "1", "XON/XOFF"}));
        QVERIFY(PortSettings == recordB);
    }
};

QTEST_MAIN(TestSettingsChannel)
#include "tst_settingschannel.moc"
