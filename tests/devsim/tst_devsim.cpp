/*
 * Runs the device simulator through its real sockets and checks what comes back. Each test starts
 * a TDeviceServer on ports the system picks, with an echo line, a pseudo-terminal or a serial port
 * behind it. It then connects plain QTcpSocket clients or the client's own TClientSocket, and
 * checks the bytes returned and the lines the server logs. On the control port one opening byte
 * brings back the current 30-byte record, and after that each 30-byte record is answered with one
 * 30-byte record. startServer must run before openControl or any use of server_; cleanup runs
 * after every test, tears server and line down and empties log_, which most checks count in. The
 * last tests start the built program as a process and read its output and exit code.
 */
#include "DeviceRecord.h"
#include "DeviceServer.h"
#include "LogLimiter.h"
#include "SerialLine.h"

#include "RecordCases.h"
#include "platform/ClientSocket.h"
#include "platform/ErrorReporter.h"
#include "support/TestSockets.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#ifndef Q_OS_WIN
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

// Milliseconds allowed for every wait in this file: connecting, reading, spies, and each QTRY_
// macro that is given it.
constexpr int Timeout = 20000;

// Joins the five texts back into the spaced form that Texts reads, so a decoded record compares
// with one string; a baud rate with no value prints as "-", giving e.g. "- none 8 1 none".
QString Spaced(const TPortSettingsTexts& t) {
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(QString::fromStdString(t.Baudrate.value_or("-")), QString::fromStdString(t.Parity),
             QString::fromStdString(t.Databits), QString::fromStdString(t.Stopbits),
             QString::fromStdString(t.Handshake));
}

// Reads exactly n bytes unless the time runs out first.
QByteArray ReadBytes(QIODevice& device, qint64 n) {
    QByteArray out;
    // One deadline for the whole read rather than one per wait, so a trickle of bytes cannot
    // stretch the call past Timeout.
    const QDeadlineTimer deadline(Timeout);
    // The result is shorter than n only when the deadline ran out; callers compare its size or
    // contents to catch that.
    while (out.size() < n && !deadline.hasExpired()) {
        if (device.bytesAvailable() == 0) {
            // The wait is entered only while nothing is buffered, and its time is at least 1 ms,
            // so a deadline that has just run out still passes a positive wait time.
            QSignalSpy spy(&device, &QIODevice::readyRead);
            if (device.bytesAvailable() == 0)
                spy.wait(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
        }
        // Asks only for what is still missing, so bytes beyond n stay in the device for the next
        // call; with n = 30 and 12 bytes already read, at most 18 more are taken.
        out += device.read(n - out.size());
    }
    return out;
}

bool WaitConnected(QTcpSocket& socket) {
    // A socket that connected while the caller was busy has no connected signal left to catch,
    // hence this early return.
    if (socket.state() == QAbstractSocket::ConnectedState)
        return true;
    QSignalSpy spy(&socket, &QTcpSocket::connected);
    // The state check covers a connection that completed during the wait without the spy recording
    // it.
    return spy.wait(Timeout) || socket.state() == QAbstractSocket::ConnectedState;
}

// Only starts connecting and returns at once; tests that need the link up call WaitConnected, and
// those that expect a refusal watch errorOccurred instead.
std::unique_ptr<QTcpSocket> Connect(quint16 port) {
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, port);
    return socket;
}

#ifndef Q_OS_WIN
// Reads what is waiting on a non-blocking descriptor.
QByteArray ReadFd(int fd) {
    QByteArray out;
    char buffer[4096];
    ssize_t n;
    // Stops when read returns 0 or -1; on a descriptor opened with O_NONBLOCK an empty buffer
    // gives -1, so this never blocks and may return nothing.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    return out;
}
#endif

// Returns 256 * times bytes running 0 to 255 over and over, so AllByteValues(4) is 1024 bytes; it
// shows every byte value, zero included, passes through unchanged.
QByteArray AllByteValues(int times) {
    QByteArray bytes;
    for (int t = 0; t < times; ++t)
        for (int b = 0; b < 256; ++b)
            bytes.append(static_cast<char>(b));
    return bytes;
}

} // namespace

// One QtTest case; QTest runs the private slots in the order they are declared, and a slot with a
// _data partner runs once per row, with cleanup after each run.
class TestDevSim : public QObject {
    Q_OBJECT

    QStringList log_;
    // The line the current server was built on; held here so it is released only after server_, as
    // cleanup does.
    std::unique_ptr<TSerialLine> line_;
    // The server under test, set by startServer; most tests work through the reference startServer
    // returns.
    std::unique_ptr<TDeviceServer> server_;

    // Builds a fresh server on the given line for the current test, replacing any earlier one, and
    // returns it listening.
    TDeviceServer& startServer(std::unique_ptr<TSerialLine> line = std::make_unique<TEchoLine>(),
                               const std::function<void(TDevSimConfig&)>& adjust = {}) {
        line_ = std::move(line);
        TDevSimConfig config;
        // Port 0 lets the system pick free ports, read back through DataPort and ControlPort, so
        // no test depends on a fixed port.
        config.DataPort = 0;
        config.ControlPort = 0;
        // Verbose makes the server log each control exchange with its bytes, which openingRequest
        // counts.
        config.Verbose = true;
        // adjust runs after the defaults are set, so a test can override any of them, such as the
        // refusal delays or the log clock.
        if (adjust)
            adjust(config);
        server_ = std::make_unique<TDeviceServer>(config, *line_,
                                                  [this](const QString& l) { log_ << l; });
        QString error;
        // qFatal ends the whole run, not just this test, since nothing can go on without a
        // listening server.
        if (!server_->Listen(error))
            qFatal("cannot listen: %s", qPrintable(error));
        return *server_;
    }

    // A control client that has sent the opening request and read the first record.
    std::unique_ptr<QTcpSocket> openControl(TPortSettingsRecord* first = nullptr) {
        // Returns nullptr rather than failing by itself, so each caller ends with QVERIFY(client);
        // the server's ControlBytesReceived already counts the opening byte after this.
        auto socket = Connect(server_->ControlPort());
        if (!WaitConnected(*socket))
            return nullptr;
        // A single zero byte is the opening request that draws no warning (see openingRequest).
        socket->write(QByteArray(1, '\0'));
        const QByteArray reply = ReadBytes(*socket, 30);
        // Anything other than exactly 30 bytes within Timeout counts as failure.
        if (reply.size() != 30)
            return nullptr;
        // The record handed back is what tests edit into set commands, so the device bytes they
        // send are the server's own.
        if (first)
            *first = RecordOf(reply);
        return socket;
    }

    // Counts log lines that contain needle anywhere in them, so a short needle like "warning"
    // counts every kind of warning at once.
    int logCount(const QString& needle) const {
        return static_cast<int>(std::count_if(
            log_.cbegin(), log_.cend(), [&](const QString& l) { return l.contains(needle); }));
    }

    TPortSettingsRecord expectedAnswer(const QString& settings) const {
        // The tests expect a set command's answer to equal the starting record with the new
        // settings encoded and the command set to CommandReport.
        TPortSettingsRecord expected = InitialDeviceRecord(TLineSettings{});
        EncodePortSettings(expected, Texts(settings));
        expected.SetCommand(CommandReport);
        return expected;
    }

private slots:
    // Prints the server's collected log only when the test that just ran failed, so passing runs
    // stay quiet.
    void cleanup() {
        if (QTest::currentTestFailed()) {
            for (const QString& line : std::as_const(log_))
                qInfo("server: %s", qPrintable(line));
        }
        // The server goes before the line it was built on, the reverse of the order startServer
        // made them in.
        server_.reset();
        line_.reset();
        // Emptied so that the next test's logCount sees only its own lines.
        log_.clear();
    }

    // The masks below pick the bits that are the device's own rather than settings;
    // deviceBytesWarned flips bits on both sides of that split.
    void initialRecordHoldsDeviceBytesAndSettings() {
        const TPortSettingsRecord record = InitialDeviceRecord(TLineSettings{});
        QCOMPARE(QByteArray(BytesOf(record).left(9)), QByteArray("OSTRELDEV"));
        for (std::size_t i = 0; i < TPortSettingsRecord::Size; ++i) {
            // Byte 27 is the one byte the check lets be zero.
            if (i != 27)
                QVERIFY2(record.Bytes[i] != 0, qPrintable(QString::number(i)));
        }
        QCOMPARE(record.Command(), CommandReport);
        QCOMPARE(Spaced(DecodePortSettings(record)), QStringLiteral("9600 none 8 1 none"));
        QCOMPARE(record.BaudCode() & 0xE0, 0xA0);
        QCOMPARE(record.LineControl() & 0xE0, 0x40);
        QCOMPARE(record.HandshakeFlags() & HandshakeKeepMask, 0x8200);
    }

    // Every opening byte gets the record back; only bytes other than 0x00 are logged as a warning.
    void openingRequest_data() {
        QTest::addColumn<char>("request");
        QTest::addColumn<bool>("warned");
        QTest::newRow("0x00") << '\0' << false;
        QTest::newRow("0x41") << 'A' << true;
        QTest::newRow("0x02") << '\x02' << true;
    }

    void openingRequest() {
        QFETCH(char, request);
        QFETCH(bool, warned);
        TDeviceServer& server = startServer();
        auto client = Connect(server.ControlPort());
        QVERIFY(WaitConnected(*client));
        client->write(QByteArray(1, request));
        const QByteArray reply = ReadBytes(*client, 30);
        // The reply is both what the server holds and the starting record, since nothing has been
        // set yet.
        QCOMPARE(reply, BytesOf(server.Record()));
        QCOMPARE(RecordOf(reply), InitialDeviceRecord(TLineSettings{}));
        QCOMPARE(logCount(QStringLiteral("warning: opening request")), warned ? 1 : 0);
        // The fixture runs verbose: both directions are dumped.
        QCOMPARE(logCount(QStringLiteral("control <- 1 bytes: ") +
                          QString::fromLatin1(QByteArray(1, request).toHex())),
                 1);
        // Only the head of the outgoing dump is matched: the needle stops after ten bytes, so the
        // rest of the line does not matter to it.
        QCOMPARE(logCount(QStringLiteral("control -> 30 bytes: 4f 53 54 52 45 4c 44 45 56 a3")), 1);

        // One answer only: the next bytes are the answer to this set command.
        TPortSettingsRecord set = RecordOf(reply);
        // Had the opening byte drawn a second answer, that extra record would be read here instead
        // and decode to the starting settings, so the comparison would fail.
        EncodePortSettings(set, Texts(QStringLiteral("115200 even 7 2 RTS/CTS")));
        client->write(BytesOf(set));
        QCOMPARE(Spaced(DecodePortSettings(RecordOf(ReadBytes(*client, 30)))),
                 QStringLiteral("115200 even 7 2 RTS/CTS"));
    }

    // Rows cover every parity, 7 and 8 data bits, 1 and 2 stop bits, each handshake, and baud
    // rates from 50 to 230400, 153600 included.
    void setCommand_data() {
        QTest::addColumn<QString>("settings");
        QTest::newRow("9600 none 8 1 none") << QStringLiteral("9600 none 8 1 none");
        QTest::newRow("115200 even 7 2 RTS/CTS") << QStringLiteral("115200 even 7 2 RTS/CTS");
        QTest::newRow("19200 odd 8 1 XON/XOFF") << QStringLiteral("19200 odd 8 1 XON/XOFF");
        QTest::newRow("230400 none 7 2 none") << QStringLiteral("230400 none 7 2 none");
        QTest::newRow("153600 odd 7 1 RTS/CTS") << QStringLiteral("153600 odd 7 1 RTS/CTS");
        QTest::newRow("50 even 8 2 XON/XOFF") << QStringLiteral("50 even 8 2 XON/XOFF");
    }

    void setCommand() {
        QFETCH(QString, settings);
        TDeviceServer& server = startServer();
        TPortSettingsRecord record;
        auto client = openControl(&record);
        QVERIFY(client);

        // record came from the server's opening reply, so only its settings change here and its
        // device bytes stay the server's.
        EncodePortSettings(record, Texts(settings));
        client->write(BytesOf(record));
        const TPortSettingsRecord answer = RecordOf(ReadBytes(*client, 30));

        QCOMPARE(Spaced(DecodePortSettings(answer)), settings);
        // Beyond the decoded texts, the whole answer must match byte for byte, device bytes and
        // command included.
        QCOMPARE(answer, expectedAnswer(settings));
        QCOMPARE(answer, server.Record());
        // Describe of the server's settings gives back the same spaced text, so its state and its
        // answer agree.
        QCOMPARE(Describe(server.Settings()), settings);
        QCOMPARE(logCount(QStringLiteral("control: applied ") + settings), 1);
        QCOMPARE(logCount(QStringLiteral("warning")), 0);
    }

    // Rows split the stream at record boundaries and inside records; the server must gather 30
    // bytes per record whatever the pieces are.
    void recordsInPieces_data() {
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<QList<int>>("pieces");
        const QStringList one = {QStringLiteral("115200 even 7 2 RTS/CTS")};
        const QStringList two = {QStringLiteral("115200 even 7 2 RTS/CTS"),
                                 QStringLiteral("2400 odd 8 1 XON/XOFF")};
        // Thirty writes of one byte each.
        QTest::newRow("1 byte at a time") << one << QList<int>(30, 1);
        QTest::newRow("10+20") << one << QList<int>{10, 20};
        QTest::newRow("29+1") << one << QList<int>{29, 1};
        // Both records in one write: two answers must come, in order.
        QTest::newRow("two records at once") << two << QList<int>{60};
        QTest::newRow("two records as 45+15") << two << QList<int>{45, 15};
        // The first byte alone, then the rest of the first record with all but the last byte of
        // the second, then that last byte.
        QTest::newRow("two records as 1+58+1") << two << QList<int>{1, 58, 1};
    }

    void recordsInPieces() {
        QFETCH(QStringList, settings);
        QFETCH(QList<int>, pieces);
        TDeviceServer& server = startServer();
        TPortSettingsRecord record;
        auto client = openControl(&record);
        QVERIFY(client);

        QByteArray stream;
        for (const QString& s : settings) {
            // record is re-encoded each time round, so two settings give two records with the same
            // device bytes, one after the other in stream.
            EncodePortSettings(record, Texts(s));
            stream += BytesOf(record);
        }
        // After openControl this is 1, the opening byte, so sent - 1 is the offset into stream:
        // with pieces 10+20 the first starts at 0 and the second at 10.
        qint64 sent = server.ControlBytesReceived();
        // Waiting for the server's count after each write keeps pieces from merging in the socket,
        // so the server really receives them apart.
        for (const int size : pieces) {
            client->write(stream.mid(sent - 1, size));
            sent += size;
            // Each piece reaches the server on its own.
            QTRY_COMPARE_WITH_TIMEOUT(server.ControlBytesReceived(), sent, Timeout);
        }
        // Answers are read only after every piece is sent, one 30-byte record per setting, in
        // order.
        for (const QString& s : settings)
            QCOMPARE(Spaced(DecodePortSettings(RecordOf(ReadBytes(*client, 30)))), s);

        // Nothing more came: the next answer is the one to this set command.
        EncodePortSettings(record, Texts(QStringLiteral("75 odd 8 2 none")));
        client->write(BytesOf(record));
        QCOMPARE(Spaced(DecodePortSettings(RecordOf(ReadBytes(*client, 30)))),
                 QStringLiteral("75 odd 8 2 none"));
        QCOMPARE(logCount(QStringLiteral("warning")), 0);
    }

    // Each row is a command byte the server must not take as a set command.
    void nonSetRecord_data() {
        QTest::addColumn<int>("command");
        QTest::newRow("0") << 0;
        QTest::newRow("1") << 1;
        QTest::newRow("3") << 3;
        QTest::newRow("0xff") << 0xff;
    }

    void nonSetRecord() {
        QFETCH(int, command);
        TDeviceServer& server = startServer();
        TPortSettingsRecord before;
        auto client = openControl(&before);
        QVERIFY(client);

        // Settings that would change everything if they were taken.
        TPortSettingsRecord record = before;
        EncodePortSettings(record, Texts(QStringLiteral("300 odd 7 2 XON/XOFF")));
        // SetCommand runs after encoding, so the record carries new settings but a command other
        // than set.
        record.SetCommand(static_cast<std::uint8_t>(command));
        client->write(BytesOf(record));
        // The answer is the earlier record, unchanged, and the server keeps that record too.
        QCOMPARE(RecordOf(ReadBytes(*client, 30)), before);
        QCOMPARE(server.Record(), before);
        QCOMPARE(logCount(QStringLiteral("not a set command")), 1);
    }

    // Sends 40000 random records on the control port while the data port echoes 1 MiB; every
    // answer must be a well-formed report and the data must come back whole.
    void garbageBurst() {
        TDeviceServer& server = startServer();
        TPortSettingsRecord initial;
        auto client = openControl(&initial);
        QVERIFY(client);
        // The data side carries on untouched meanwhile.
        auto data = Connect(server.DataPort());
        QVERIFY(WaitConnected(*data));
        const QByteArray payload = AllByteValues(4096);
        data->write(payload);

        constexpr int Records = 40000;
        // 1,200,000 bytes, exactly 40000 records, so the stream ends on a record boundary and
        // every record gets an answer.
        QByteArray garbage(Records * 30, Qt::Uninitialized);
        // A fixed seed makes the garbage the same on each run, so a failure can be repeated.
        QRandomGenerator random(42);
        for (char& c : garbage)
            c = static_cast<char>(random.bounded(256));
        client->write(garbage);
        const QByteArray answers = ReadBytes(*client, garbage.size());
        QCOMPARE(answers.size(), garbage.size());
        int bad = 0;
        for (int i = 0; i < Records; ++i) {
            const TPortSettingsRecord answer = RecordOf(answers.mid(i * 30, 30));
            // An answer is bad if its device bytes differ from the opening record's, its command
            // is not CommandReport, or its baud rate does not decode, whatever the random record
            // carried.
            if (!DeviceByteDifferences(answer, initial).isEmpty() ||
                answer.Command() != CommandReport || !DecodePortSettings(answer).Baudrate)
                ++bad;
        }
        QCOMPARE(bad, 0);
        // The echoed 1 MiB must match byte for byte even though it was read only after all control
        // answers.
        QVERIFY(ReadBytes(*data, payload.size()) == payload);

        // Still in step: a proper set command is taken.
        TPortSettingsRecord record = initial;
        // Only if the stream stayed in 30-byte step does this record arrive whole and give exactly
        // the expected answer.
        EncodePortSettings(record, Texts(QStringLiteral("4800 none 8 1 none")));
        client->write(BytesOf(record));
        QCOMPARE(RecordOf(ReadBytes(*client, 30)),
                 expectedAnswer(QStringLiteral("4800 none 8 1 none")));
    }

    // The first eleven rows flip device bytes or device bits and expect one warning naming that
    // byte; the last three flip setting bits and expect none.
    void deviceBytesWarned_data() {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("flip");
        QTest::addColumn<bool>("warned");
        QTest::newRow("byte 0") << 0 << 0xff << true;
        QTest::newRow("byte 8") << 8 << 0x01 << true;
        QTest::newRow("BaudCode bit 7") << 9 << 0x80 << true;
        QTest::newRow("LineControl bit 5") << 10 << 0x20 << true;
        QTest::newRow("byte 11") << 11 << 0x01 << true;
        QTest::newRow("byte 23") << 23 << 0x10 << true;
        QTest::newRow("byte 25") << 25 << 0x04 << true;
        QTest::newRow("byte 26") << 26 << 0x80 << true;
        // Flipping 0x01 at byte 28 is the flags' bit 8 and 0x80 is bit 15, so byte 28 holds bits 8
        // to 15 of HandshakeFlags.
        QTest::newRow("HandshakeFlags bit 8") << 28 << 0x01 << true;
        QTest::newRow("HandshakeFlags bit 15") << 28 << 0x80 << true;
        QTest::newRow("byte 29") << 29 << 0x01 << true;
        QTest::newRow("BaudCode bit 0 is a setting") << 9 << 0x01 << false;
        QTest::newRow("LineControl bit 2 is a setting") << 10 << 0x04 << false;
        QTest::newRow("HandshakeFlags bit 13 is a setting") << 28 << 0x20 << false;
    }

    void deviceBytesWarned() {
        QFETCH(int, offset);
        QFETCH(int, flip);
        QFETCH(bool, warned);
        TDeviceServer& server = startServer();
        TPortSettingsRecord initial;
        auto client = openControl(&initial);
        QVERIFY(client);

        TPortSettingsRecord record = initial;
        EncodePortSettings(record, Texts(QStringLiteral("9600 none 8 1 none")));
        // XOR turns over exactly the bits of flip at that offset, e.g. 0x80 at byte 9 is BaudCode
        // bit 7.
        record.Bytes[offset] ^= static_cast<std::uint8_t>(flip);
        client->write(BytesOf(record));
        const TPortSettingsRecord answer = RecordOf(ReadBytes(*client, 30));

        const QString warning =
            QStringLiteral("did not bring back the device bytes: byte %1:").arg(offset);
        QCOMPARE(logCount(warning), warned ? 1 : 0);
        QCOMPARE(logCount(QStringLiteral("did not bring back")), warned ? 1 : 0);
        // Our own device bytes stay ours whatever the client sent.
        QVERIFY(DeviceByteDifferences(answer, initial).isEmpty());
        // The server's stored record is the answer, so the flipped bit did not reach its state
        // either.
        QCOMPARE(answer, server.Record());
    }

    // The 16 MiB row keeps the client's read buffer at 64 KiB at first, so the echo backs up and
    // the server must pause its input.
    void echo_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("readLate");
        QTest::newRow("one byte") << QByteArray("x") << false;
        QTest::newRow("every byte value") << AllByteValues(4) << false;
        // Seed 7 is fixed, so the payload is the same on every run.
        QByteArray big(16 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator random(7);
        for (char& c : big)
            c = static_cast<char>(random.bounded(256));
        QTest::newRow("16 MiB, read late") << big << true;
    }

    void echo() {
        QFETCH(QByteArray, payload);
        QFETCH(bool, readLate);
        TDeviceServer& server = startServer();
        auto client = Connect(server.DataPort());
        QVERIFY(WaitConnected(*client));
        // A bounded read buffer stops the client socket taking echo bytes off the wire past 64
        // KiB, which is what fills the server's queue.
        if (readLate)
            client->setReadBufferSize(64 * 1024);
        client->write(payload);
        if (readLate) {
            // With nobody reading, the server stops taking input instead of buffering it all.
            QTRY_VERIFY_WITH_TIMEOUT(server.DataInputPaused(), Timeout);
            // In Qt 0 means no limit, so the client now takes in all it receives and the rest of
            // the echo can come through.
            client->setReadBufferSize(0);
        }
        const QByteArray back = ReadBytes(*client, payload.size());
        QCOMPARE(back.size(), payload.size());
        QVERIFY(back == payload);
        // The server's peak of queued data stays within the line's BufferLimit even for 16 MiB.
        QVERIFY2(server.PeakDataQueued() <= TSerialLine::BufferLimit,
                 qPrintable(QString::number(server.PeakDataQueued())));
    }

    void oneClientAtATime_data() {
        QTest::addColumn<bool>("control");
        QTest::newRow("data port") << false;
        QTest::newRow("control port") << true;
    }

    void oneClientAtATime() {
        QFETCH(bool, control);
        TDeviceServer& server = startServer();
        const quint16 port = control ? server.ControlPort() : server.DataPort();
        // On the control port a working client gets the server's 30-byte record for a zero byte;
        // on the data port the probe comes back as sent.
        const auto works = [&](QTcpSocket& socket) {
            const QByteArray probe = control ? QByteArray(1, '\0') : QByteArray("probe");
            socket.write(probe);
            const QByteArray reply = ReadBytes(socket, control ? 30 : probe.size());
            return control ? reply == BytesOf(server.Record()) : reply == probe;
        };

        auto first = Connect(port);
        QVERIFY(WaitConnected(*first));
        QVERIFY(works(*first));

        // The second one is reset (secondClientIsReset has the details): it ends in an error.
        auto second = Connect(port);
        // The second socket must end in an error and in UnconnectedState, not stay connected.
        QSignalSpy failed(second.get(), &QTcpSocket::errorOccurred);
        QVERIFY(failed.wait(Timeout));
        QTRY_COMPARE_WITH_TIMEOUT(second->state(), QAbstractSocket::UnconnectedState, Timeout);
        QCOMPARE(logCount(QStringLiteral(": refused 127.0.0.1:")), 1);
        if (control) {
            // The first client is still the one talking: a set command goes through.
            TPortSettingsRecord record = server.Record();
            EncodePortSettings(record, Texts(QStringLiteral("600 none 8 1 none")));
            first->write(BytesOf(record));
            QCOMPARE(Spaced(DecodePortSettings(RecordOf(ReadBytes(*first, 30)))),
                     QStringLiteral("600 none 8 1 none"));
        } else {
            QVERIFY(works(*first));
        }

        // Once the first leaves and the server logs it, a third client is served on the same port.
        first->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral(" disconnected")), 1, Timeout);
        auto third = Connect(port);
        QVERIFY(WaitConnected(*third));
        QVERIFY(works(*third));
        // Still one refusal: the third client was not refused.
        QCOMPARE(logCount(QStringLiteral("refused")), 1);
    }

    // A quick Disconnect and Connect: the new connection can arrive before the server has seen
    // the old one close. It is busy then, but by the time the reset would be due the port is
    // free, and the new client is served instead.
    void reconnectBeforeTheLastClientLeft_data() {
        QTest::addColumn<bool>("control");
        QTest::newRow("data port") << false;
        QTest::newRow("control port") << true;
    }

    void reconnectBeforeTheLastClientLeft() {
        QFETCH(bool, control);
        // A 2-second refusal delay leaves time for the first client to leave before the second
        // one's reset is due.
        TDeviceServer& server = startServer(std::make_unique<TEchoLine>(), [](TDevSimConfig& c) {
            c.DataRefusalDelay = std::chrono::milliseconds(2000);
            c.ControlRefusalDelay = std::chrono::milliseconds(2000);
        });
        const quint16 port = control ? server.ControlPort() : server.DataPort();
        auto first = Connect(port);
        QVERIFY(WaitConnected(*first));
        // Waiting for the log makes sure the server took the first client before the second
        // arrives.
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral(" connected")), 1, Timeout);

        auto second = Connect(port);
        QVERIFY(WaitConnected(*second));
        QSignalSpy failed(second.get(), &QTcpSocket::errorOccurred);
        // The second is logged as refused but not yet reset; its reset waits out the 2 s delay.
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("refused")), 1, Timeout);
        // Sent while it waits: it reaches the device once the client is served.
        const QByteArray probe = control ? QByteArray(1, '\0') : QByteArray("first words");
        second->write(probe);
        // Leaving now, well inside the 2 s, frees the port before the reset comes.
        first->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral(" disconnected")), 1, Timeout);

        const QByteArray reply = ReadBytes(*second, control ? 30 : probe.size());
        QCOMPARE(reply, control ? BytesOf(server.Record()) : probe);
        // The second client is logged as connected under its own local port, once.
        QCOMPARE(logCount(QStringLiteral("client 127.0.0.1:%1 connected").arg(second->localPort())),
                 1);
        QCOMPARE(second->state(), QAbstractSocket::ConnectedState);
        // No error ever reached the second socket: it was served, not reset.
        QCOMPARE(failed.size(), 0);
        QCOMPARE(logCount(QStringLiteral("refused")), 1);
    }

    // A client whose close the simulator was never told of, as happens under Wine, is found by
    // the check and let go; the next one is served. Here the notice is lost by turning off the
    // simulator's read notifier for the client. Without the check the port stays held.
    void clientCheckFindsAnUnreportedClose_data() {
        QTest::addColumn<bool>("control");
        QTest::addColumn<bool>("check");
        QTest::newRow("data port") << false << true;
        QTest::newRow("control port") << true << true;
        QTest::newRow("control port, no check") << true << false;
    }

    void clientCheckFindsAnUnreportedClose() {
        QFETCH(bool, control);
        QFETCH(bool, check);
        // ClientCheck of 20 ms turns the check on and 0 turns it off; with refusals held 1 s the
        // check has many turns to free the port before the second client's reset.
        TDeviceServer& server = startServer(std::make_unique<TEchoLine>(), [&](TDevSimConfig& c) {
            c.ClientCheck = std::chrono::milliseconds(check ? 20 : 0);
            c.DataRefusalDelay = std::chrono::milliseconds(1000);
            c.ControlRefusalDelay = std::chrono::milliseconds(1000);
        });
        const quint16 port = control ? server.ControlPort() : server.DataPort();
        const QByteArray probe = control ? QByteArray(1, '\0') : QByteArray("probe");
        // Expected reply size: 30 for the control record, 5 for the echoed "probe".
        const qint64 answer = control ? 30 : probe.size();

        auto first = Connect(port);
        QVERIFY(WaitConnected(*first));
        first->write(probe);
        QCOMPARE(ReadBytes(*first, answer).size(), answer);
        // The server's own socket for the first client; findChildren searches its children
        // recursively, so every read notifier under it is turned off.
        QTcpSocket* held = control ? server.ControlClient() : server.DataClient();
        QVERIFY(held);
        for (QSocketNotifier* n : held->findChildren<QSocketNotifier*>())
            if (n->type() == QSocketNotifier::Read)
                n->setEnabled(false);
        // Kept before disconnecting, since the log line for the first client's end names this
        // port.
        const quint16 firstPort = first->localPort();
        first->disconnectFromHost();

        auto second = Connect(port);
        QVERIFY(WaitConnected(*second));
        second->write(probe);
        // Refused, it is reset once its wait for the port runs out.
        QTRY_VERIFY_WITH_TIMEOUT(second->bytesAvailable() >= answer ||
                                     second->state() != QAbstractSocket::ConnectedState,
                                 Timeout);
        // With the check the port was freed and the full reply came; without it the second client
        // was reset with nothing read.
        const QByteArray reply = second->readAll();
        if (!check) {
            QVERIFY(reply.isEmpty());
            // Without the check the first client is never logged as gone.
            QCOMPARE(logCount(QStringLiteral(" disconnected")), 0);
            return;
        }
        QCOMPARE(reply.size(), answer);
        QCOMPARE(logCount(QStringLiteral("client 127.0.0.1:%1 disconnected").arg(firstPort)), 1);
        QCOMPARE(logCount(QStringLiteral("client 127.0.0.1:%1 connected").arg(second->localPort())),
                 1);
    }

    // A client that holds a port and never sends keeps it; the next one must be told why, in
    // the terms the client shows: its connection is reset (10054) rather than closed in order,
    // which would read as a plain disconnect.
    void secondClientIsReset_data() {
        QTest::addColumn<bool>("control");
        QTest::newRow("data port") << false;
        QTest::newRow("control port") << true;
    }

    void secondClientIsReset() {
        QFETCH(bool, control);
        // Short delays, 20 ms on data and 50 ms on control, so the resets come quickly.
        TDeviceServer& server = startServer(std::make_unique<TEchoLine>(), [](TDevSimConfig& c) {
            c.DataRefusalDelay = std::chrono::milliseconds(20);
            c.ControlRefusalDelay = std::chrono::milliseconds(50);
        });
        const quint16 port = control ? server.ControlPort() : server.DataPort();
        auto holder = Connect(port);
        QVERIFY(WaitConnected(*holder));
        // The holder must be the server's logged client before the second one arrives.
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral(" connected")), 1, Timeout);

        QStringList boxes;
        // Error boxes the platform would show are collected in boxes; the scope guard puts the
        // default reporter back when the test leaves, early returns from failed checks included.
        SetErrorReporter([&boxes](const QString& message) { boxes << message; });
        const auto restore = qScopeGuard([] { SetErrorReporter({}); });
        // TClientSocket is the client's own socket layer, so the error and disconnect events it
        // raises are the ones the client would see.
        TClientSocket second;
        QList<int> errors;
        int disconnects = 0;
        second.OnDisconnect = [&](QObject*, TCustomWinSocket*) { ++disconnects; };
        second.OnError = [&](QObject*, TCustomWinSocket*, TErrorEvent, int& code) {
            errors << code;
        };
        second.SetHost(QStringLiteral("127.0.0.1"));
        second.SetPort(port);
        second.SetActive(true);
        // Waits for the first sign of either kind; only the error is the expected one.
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty() || disconnects > 0, Timeout);
        // Under Wine the checks below are expected to fail; Abort stops the test at that first
        // failure.
        if (RunningUnderWine())
            QEXPECT_FAIL("", WineReadsResetAsClose, Abort);
        QCOMPARE(errors, QList<int>{10054});
        // The code stays set in the handler, so the platform's box follows, naming it.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, Timeout);
        QVERIFY2(boxes[0].contains(QStringLiteral("10054")), qPrintable(boxes[0]));
        // The reset must not also be reported as an orderly close.
        QCOMPARE(disconnects, 0);
        QVERIFY(!second.Active());

        QCOMPARE(logCount(QStringLiteral("refused")), 1);
        // The refusal line names the side, data or control, before the refused client's address.
        QCOMPARE(logCount(QStringLiteral("%1: refused 127.0.0.1:")
                              .arg(QLatin1String(control ? "control" : "data"))),
                 1);
        // The refusal explains itself with the holder's address and port.
        QCOMPARE(logCount(QStringLiteral("with a reset: 127.0.0.1:%1 is connected; one client at "
                                         "a time")
                              .arg(holder->localPort())),
                 1);

        // The one that holds the port goes on undisturbed.
        const QByteArray probe = control ? QByteArray(1, '\0') : QByteArray("still here");
        // The holder still works after the refusal: the record for the control probe, the echo for
        // the data one.
        holder->write(probe);
        QCOMPARE(ReadBytes(*holder, control ? 30 : probe.size()),
                 control ? BytesOf(server.Record()) : probe);
    }

    // Connections that wait for their reset hold descriptors: a flood of them is reset at once.
    void refusalsWaitingAreBounded() {
        if (RunningUnderWine())
            QSKIP("Under Wine a client reset as soon as it is accepted hears of it neither as a "
                  "reset nor as a close; the bound itself is the same code on every system");
        // A one-hour delay means no refused client is reset by its timer during the test; only the
        // bound can reset one.
        TDeviceServer& server = startServer(std::make_unique<TEchoLine>(), [](TDevSimConfig& c) {
            c.DataRefusalDelay = std::chrono::hours(1);
            // Every line its own second, so that the log shows every refusal.
            c.LogClock = [t = TLogLimiter::Clock::time_point()]() mutable {
                // mutable lets t keep its value between calls, so each reading is one Window past
                // the last and the limiter never holds a refusal line back.
                return t += TLogLimiter::Window;
            };
        });
        auto holder = Connect(server.DataPort());
        QVERIFY(WaitConnected(*holder));
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral(" connected")), 1, Timeout);

        // The test expects 16 refused connections to be kept waiting and the 4 after them to be
        // reset at once.
        constexpr int Waiting = 16;
        constexpr int Extra = 4;
        std::vector<std::unique_ptr<TClientSocket>> clients;
        QList<int> errors;
        for (int i = 0; i < Waiting + Extra; ++i) {
            auto client = std::make_unique<TClientSocket>();
            client->OnError = [&](QObject*, TCustomWinSocket*, TErrorEvent, int& code) {
                errors << code;
                // Setting code to 0 here, unlike in secondClientIsReset where it stays set and a
                // box follows.
                code = 0;
            };
            client->SetHost(QStringLiteral("127.0.0.1"));
            client->SetPort(server.DataPort());
            client->SetActive(true);
            // One at a time, so that the server takes them in this order.
            QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("refused")), i + 1, Timeout);
            // Each client is kept alive here, so its connection stays open for the checks below.
            clients.push_back(std::move(client));
        }
        // Exactly four 10054 errors, one for each extra client and none for the first 16.
        QTRY_COMPARE_WITH_TIMEOUT(errors, QList<int>(Extra, 10054), Timeout);
        // The first 16 stay active: the server keeps them waiting instead of resetting them.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(clients.cbegin(), clients.cbegin() + Waiting,
                                             [](const auto& c) { return c->Active(); }),
                                 Timeout);
        // Checked after the first 16 are seen active, by which time the extra 4 have had their
        // errors.
        QVERIFY(std::none_of(clients.cbegin() + Waiting, clients.cend(),
                             [](const auto& c) { return c->Active(); }));
    }

    // What a client that opens both ports sees when another holds them: the data port's reset,
    // with the control connection closed by the client before its own reset is due.
    void secondPairSeesDataReset() {
        // Both ports are held first, by two plain sockets, so the pair below is refused on each.
        TDeviceServer& server = startServer();
        auto holdData = Connect(server.DataPort());
        auto holdControl = Connect(server.ControlPort());
        QVERIFY(WaitConnected(*holdData) && WaitConnected(*holdControl));
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral(" connected")), 2, Timeout);

        TClientSocket data;
        TClientSocket controlSocket;
        QStringList events;
        bool dataLost = false;
        // As the window does: losing the data connection ends the control one, connected or
        // still on its way.
        data.OnError = [&](QObject*, TCustomWinSocket*, TErrorEvent, int& code) {
            events << QStringLiteral("data error %1").arg(code);
            code = 0;
            dataLost = true;
            // Ends the control connection from inside the data error handler, whichever state it
            // is in.
            controlSocket.SetActive(false);
        };
        controlSocket.OnConnect = [&](QObject*, TCustomWinSocket*) {
            // A control connection that completes after the data one was lost is closed at once.
            if (dataLost)
                controlSocket.SetActive(false);
        };
        controlSocket.OnError = [&](QObject*, TCustomWinSocket*, TErrorEvent, int& code) {
            events << QStringLiteral("control error %1").arg(code);
            code = 0;
        };
        controlSocket.OnDisconnect = [&](QObject*, TCustomWinSocket*) {
            events << QStringLiteral("control closed");
        };
        for (TClientSocket* s : {&data, &controlSocket})
            s->SetHost(QStringLiteral("127.0.0.1"));
        data.SetPort(server.DataPort());
        controlSocket.SetPort(server.ControlPort());
        data.SetActive(true);
        // The expected events hold no "data closed": the data connection must end only in its
        // error.
        data.OnDisconnect = [&](QObject*, TCustomWinSocket*) { events << "data closed"; };
        controlSocket.SetActive(true);
        QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), Timeout);
        if (RunningUnderWine())
            QEXPECT_FAIL("", WineReadsResetAsClose, Abort);
        // The data error comes first, before anything from the control side.
        QCOMPARE(events.first(), QStringLiteral("data error 10054"));
        // The control connection then closes from the client's side with no control error, since
        // it was closed before its own reset.
        QTRY_COMPARE_WITH_TIMEOUT(events, QStringList({"data error 10054", "control closed"}),
                                  Timeout);
        QCOMPARE(logCount(QStringLiteral("data: refused")), 1);
        // The server still logs the control connection as refused, which may come after the client
        // closed it.
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("control: refused")), 1, Timeout);
    }

    void logLimiter() {
        using namespace std::chrono_literals;
        // The limiter's clock is this variable, moved by hand, so windows end only where the test
        // says.
        TLogLimiter::Clock::time_point now{};
        QStringList out;
        TLogLimiter limiter([&out](const QString& l) { out << l; }, [&now] { return now; });
        for (int i = 0; i < 8; ++i)
            limiter.Log(QStringLiteral("a"), QStringLiteral("a%1").arg(i));
        limiter.Log(QStringLiteral("b"), QStringLiteral("b0"));
        // Of a0 to a7 five pass and three are held; b is a kind of its own and passes at once.
        QCOMPARE(out, QStringList({"a0", "a1", "a2", "a3", "a4", "b0"}));
        // Holding is true while left-out lines have not yet been reported.
        QVERIFY(limiter.Holding());

        // Nothing is reported before the window is over.
        now += TLogLimiter::Window - 1ms;
        // Flush inside the window reports nothing, and a8 is held too, making 4 left out.
        limiter.Flush();
        limiter.Log(QStringLiteral("a"), QStringLiteral("a8"));
        QCOMPARE(out.size(), 6);

        // Then the count comes before the next line of the kind, which starts a new window.
        now += 1ms;
        // At the window's end the next a line first brings out the count of 4 (a5 to a8), then
        // itself, and starts a new window.
        limiter.Log(QStringLiteral("a"), QStringLiteral("a9"));
        QCOMPARE(out.mid(6), QStringList({"4 more lines of the kind \"a\" left out (at most 5 of "
                                          "each kind are logged a second)",
                                          "a9"}));
        QVERIFY(!limiter.Holding());
        // a9 is already one line of the new window, so a10 to a13 pass and a14, a15 are held: 6 +
        // 2 + 4 = 12 lines out.
        for (int i = 10; i < 16; ++i)
            limiter.Log(QStringLiteral("a"), QStringLiteral("a%1").arg(i));
        QCOMPARE(out.size(), 12);
        // ... or from Flush once it is over; Flush(true) reports at once.
        limiter.Flush(true);
        // Flush(true) brings out the count of 2 even though the window is not over.
        QCOMPARE(out.size(), 13);
        QVERIFY(out.last().startsWith(QStringLiteral("2 more lines of the kind \"a\"")));
        QVERIFY(!limiter.Holding());
    }

    // A flood of garbage on the control port: every record is answered, but the log gets a few
    // lines of each kind and then their counts, not one line per record.
    void garbageLogIsBounded() {
        // The test moves this clock itself, so no window ends while the flood is being read.
        TLogLimiter::Clock::time_point now{};
        TDeviceServer& server =
            startServer(std::make_unique<TEchoLine>(), [&now](TDevSimConfig& c) {
                // Not verbose, so byte dumps do not swell the log size bounded below.
                c.Verbose = false;
                c.LogClock = [&now] { return now; };
            });
        auto client = openControl();
        QVERIFY(client);
        // Only lines after the opening exchange count against the bound.
        const qsizetype before = log_.size();

        constexpr int Records = 4000;
        QByteArray garbage(Records * 30, Qt::Uninitialized);
        QRandomGenerator random(11);
        for (char& c : garbage)
            c = static_cast<char>(random.bounded(256));
        int sets = 0;
        int firstNonSet = -1;
        for (int i = 0; i < Records; ++i) {
            // Byte 24 of each record is the command compared with CommandSet; sets are counted in
            // advance, and the first other command is kept to check the first line of its kind.
            const auto command = static_cast<std::uint8_t>(garbage[i * 30 + 24]);
            if (command == CommandSet)
                ++sets;
            else if (firstNonSet < 0)
                firstNonSet = command;
        }
        // With random bytes about one record in 256 has the set command, some 15 of 4000; there
        // must be more than Burst so that some set lines are left out.
        QVERIFY(sets > TLogLimiter::Burst);
        client->write(garbage);
        QCOMPARE(ReadBytes(*client, garbage.size()).size(), garbage.size());

        const QString notSet = QStringLiteral("is not a set command; answering");
        // While the clock stands still each kind gets exactly Burst lines.
        QCOMPARE(logCount(notSet), TLogLimiter::Burst);
        QCOMPARE(logCount(QStringLiteral("control: set command: ")), TLogLimiter::Burst);
        QCOMPARE(logCount(QStringLiteral("control: applied ")), TLogLimiter::Burst);
        // The whole flood adds at most eight times Burst lines across all kinds.
        QVERIFY2(log_.size() - before <= 8 * TLogLimiter::Burst,
                 qPrintable(QString::number(log_.size() - before)));
        // The first of a kind is always there.
        const auto first = std::find_if(log_.cbegin() + before, log_.cend(),
                                        [&](const QString& l) { return l.contains(notSet); });
        QVERIFY(first != log_.cend());
        QCOMPARE(*first, QStringLiteral("control: record with command %1 is not a set command; "
                                        "answering with the current record")
                             .arg(firstNonSet));
        // No counts yet: the window has not ended.
        QCOMPARE(logCount(QStringLiteral("left out")), 0);

        // A second later the counts come out: before the next line of the kind, and for the
        // others from the server's own timer.
        now += TLogLimiter::Window;
        // The server's own record carries CommandReport, so sending it back draws one more line of
        // the non-set kind, with the count before it.
        TPortSettingsRecord report = server.Record();
        client->write(BytesOf(report));
        QCOMPARE(ReadBytes(*client, 30).size(), 30);
        // Left out of that kind: every record that was not a set, less the Burst that were logged,
        // i.e. 4000 - sets - Burst.
        QCOMPARE(logCount(QStringLiteral("%1 more lines of the kind \"control: record that is not "
                                         "a set command\" left out")
                              .arg(Records - sets - TLogLimiter::Burst)),
                 1);
        QCOMPARE(logCount(notSet), TLogLimiter::Burst + 1);
        // No more set lines come, so that kind's count must come from the server's own timer,
        // hence the waiting check.
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("%1 more lines of the kind \"control: "
                                                          "set command\" left out")
                                               .arg(sets - TLogLimiter::Burst)),
                                  1, Timeout);
    }

    void clientVanishesMidRecord() {
        TDeviceServer& server = startServer();
        TPortSettingsRecord initial;
        auto first = openControl(&initial);
        QVERIFY(first);
        TPortSettingsRecord record = initial;
        EncodePortSettings(record, Texts(QStringLiteral("300 odd 7 2 XON/XOFF")));
        // 17 of 30 bytes; with the opening byte the server's count then reads 18.
        first->write(BytesOf(record).left(17));
        QTRY_COMPARE_WITH_TIMEOUT(server.ControlBytesReceived(), 18, Timeout);
        // abort drops the connection at once, leaving the server with a part record.
        first->abort();
        // The server logs the 17 bytes it threw away with the client.
        QTRY_COMPARE_WITH_TIMEOUT(logCount(QStringLiteral("dropped 17 bytes")), 1, Timeout);
        // The part record was not applied.
        QCOMPARE(server.Record(), initial);

        // The next client starts from a clean stream.
        auto second = openControl();
        QVERIFY(second);
        // Were the 17 old bytes still buffered, this record would be read out of step and the
        // answer would differ.
        second->write(BytesOf(record));
        QCOMPARE(RecordOf(ReadBytes(*second, 30)),
                 expectedAnswer(QStringLiteral("300 odd 7 2 XON/XOFF")));
    }

    // Pseudo-terminals are POSIX only; on Windows tst_devsim_wine puts one behind a COM port.
#ifndef Q_OS_WIN
    void ptyBridge() {
        // The pty line is opened before startServer takes it; its slave path is what the device
        // side opens below.
        auto pty = std::make_unique<TPtyLine>();
        QString error;
        QVERIFY2(pty->Open(TLineSettings{}, error), qPrintable(error));
        const QByteArray path = pty->SlavePath().toLocal8Bit();
        TDeviceServer& server = startServer(std::move(pty));

        // O_NOCTTY keeps the terminal from becoming the test's controlling one; O_NONBLOCK lets
        // ReadFd drain it without blocking.
        const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY2(fd >= 0, path.constData());
        const auto closeFd = qScopeGuard([fd] { ::close(fd); });

        // What the device says while nobody is connected waits for the client.
        QCOMPARE(::write(fd, "early ", 6), 6);
        auto client = Connect(server.DataPort());
        QVERIFY(WaitConnected(*client));

        const QByteArray fromDevice = AllByteValues(8);
        QCOMPARE(::write(fd, fromDevice.constData(), fromDevice.size()), fromDevice.size());
        // The bytes written before anyone connected arrive first, then the later ones, as one
        // stream.
        QCOMPARE(ReadBytes(*client, 6 + fromDevice.size()), "early " + fromDevice);

        const QByteArray fromClient = AllByteValues(8);
        client->write(fromClient);
        QByteArray atDevice;
        // Reads are added up until enough has come, since the pty may pass the bytes on in several
        // parts.
        QTRY_VERIFY_WITH_TIMEOUT((atDevice += ReadFd(fd)).size() >= fromClient.size(), Timeout);
        QVERIFY(atDevice == fromClient);
    }

    // Each row: settings sent, settings the answer reports, the termios speed expected, and
    // whether the terminal warning is logged.
    void ptyTermios_data() {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("inEffect");
        QTest::addColumn<uint>("speed");
        QTest::addColumn<bool>("warned");
        QTest::newRow("115200 8N2 RTS/CTS")
            << QStringLiteral("115200 none 8 2 RTS/CTS")
            << QStringLiteral("115200 none 8 2 RTS/CTS") << uint(B115200) << false;
        QTest::newRow("2400 8N1 XON/XOFF")
            << QStringLiteral("2400 none 8 1 XON/XOFF") << QStringLiteral("2400 none 8 1 XON/XOFF")
            << uint(B2400) << false;
        QTest::newRow("50 8N1 none") << QStringLiteral("50 none 8 1 none")
                                     << QStringLiteral("50 none 8 1 none") << uint(B50) << false;
        // Linux holds a pseudo-terminal at 8 data bits without parity; the answer says so.
        QTest::newRow("even parity")
            << QStringLiteral("38400 even 8 1 none") << QStringLiteral("38400 none 8 1 none")
            << uint(B38400) << true;
        QTest::newRow("7 data bits")
            << QStringLiteral("19200 none 7 2 none") << QStringLiteral("19200 none 8 2 none")
            << uint(B19200) << true;
        // termios has no 153600.
        QTest::newRow("153600") << QStringLiteral("153600 none 8 1 RTS/CTS")
                                << QStringLiteral("9600 none 8 1 RTS/CTS") << uint(B9600) << true;
    }

    void ptyTermios() {
        QFETCH(QString, sent);
        QFETCH(QString, inEffect);
        QFETCH(uint, speed);
        QFETCH(bool, warned);
        auto pty = std::make_unique<TPtyLine>();
        QString error;
        QVERIFY2(pty->Open(TLineSettings{}, error), qPrintable(error));
        const QByteArray path = pty->SlavePath().toLocal8Bit();
        startServer(std::move(pty));
        TPortSettingsRecord record;
        auto client = openControl(&record);
        QVERIFY(client);

        EncodePortSettings(record, Texts(sent));
        client->write(BytesOf(record));
        const TPortSettingsRecord answer = RecordOf(ReadBytes(*client, 30));
        // The answer reports the settings in effect, which may differ from those sent.
        QCOMPARE(Spaced(DecodePortSettings(answer)), inEffect);
        QCOMPARE(answer, expectedAnswer(inEffect));
        // Only rows whose settings the terminal cannot take log the warning.
        QCOMPARE(logCount(QStringLiteral("warning: the terminal")), warned ? 1 : 0);

        // The slave is opened afresh to read back the attributes the server set.
        const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fd >= 0);
        termios tio{};
        const int got = ::tcgetattr(fd, &tio);
        ::close(fd);
        QCOMPARE(got, 0);
        const TPortSettingsTexts effect = Texts(inEffect);
        QCOMPARE(uint(::cfgetospeed(&tio)), speed);
        QCOMPARE(uint(::cfgetispeed(&tio)), speed);
        // 8 data bits and no parity in every row, matching the reported settings.
        QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
        QCOMPARE(bool(tio.c_cflag & PARENB), false);
        QCOMPARE(bool(tio.c_cflag & CSTOPB), effect.Stopbits == "2");
        QCOMPARE(bool(tio.c_cflag & CRTSCTS), effect.Handshake == "RTS/CTS");
        // Both IXON and IXOFF for XON/XOFF, neither otherwise.
        QCOMPARE(tio.c_iflag & (IXON | IXOFF),
                 effect.Handshake == "XON/XOFF" ? tcflag_t(IXON | IXOFF) : tcflag_t(0));
        // Raw: no echo, no line editing, no signals, no output processing.
        QCOMPARE(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), tcflag_t(0));
        QCOMPARE(tio.c_oflag & OPOST, tcflag_t(0));
    }

    // No serial hardware here; a pseudo-terminal's slave is a tty that Qt Serial Port opens.
    void serialPortBridgeOverPty_data() {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("inEffect");
        QTest::addColumn<uint>("speed");
        QTest::addColumn<bool>("warned");
        QTest::newRow("115200 8N2 RTS/CTS")
            << QStringLiteral("115200 none 8 2 RTS/CTS")
            << QStringLiteral("115200 none 8 2 RTS/CTS") << uint(B115200) << false;
        QTest::newRow("parity and 7 bits kept out")
            << QStringLiteral("4800 even 7 1 XON/XOFF") << QStringLiteral("4800 none 8 1 XON/XOFF")
            << uint(B4800) << true;
    }

    void serialPortBridgeOverPty() {
        QFETCH(QString, sent);
        QFETCH(QString, inEffect);
        QFETCH(uint, speed);
        QFETCH(bool, warned);
        // posix_openpt gives the master; grantpt, unlockpt and ptsname_r then give the slave's
        // name, which TSerialPortLine opens as its serial port.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(master >= 0);
        const auto closeMaster = qScopeGuard([master] { ::close(master); });
        char name[128] = {};
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
                ::ptsname_r(master, name, sizeof name) == 0);
        auto serial = std::make_unique<TSerialPortLine>(QString::fromLocal8Bit(name));
        QString error;
        // Open is given a logger that adds to log_, so the serial line's warnings are counted with
        // the server's lines.
        QVERIFY2(serial->Open(
                     TLineSettings{}, [this](const QString& l) { log_ << l; }, error),
                 qPrintable(error));
        TDeviceServer& server = startServer(std::move(serial));

        auto data = Connect(server.DataPort());
        QVERIFY(WaitConnected(*data));
        const QByteArray fromDevice("device says hello\r\n");
        QCOMPARE(::write(master, fromDevice.constData(), fromDevice.size()), fromDevice.size());
        QCOMPARE(ReadBytes(*data, fromDevice.size()), fromDevice);
        const QByteArray fromClient = AllByteValues(2);
        data->write(fromClient);
        QByteArray atDevice;
        QTRY_VERIFY_WITH_TIMEOUT((atDevice += ReadFd(master)).size() >= fromClient.size(), Timeout);
        QVERIFY(atDevice == fromClient);

        TPortSettingsRecord record;
        auto control = openControl(&record);
        QVERIFY(control);
        EncodePortSettings(record, Texts(sent));
        control->write(BytesOf(record));
        QCOMPARE(RecordOf(ReadBytes(*control, 30)), expectedAnswer(inEffect));
        // Warnings from the serial line name the port under /dev/pts/; the row that changes
        // settings must have at least one.
        QCOMPARE(logCount(QStringLiteral("warning: serial port /dev/pts/")) > 0, warned);
        termios tio{};
        // Attributes are read through the master, the same terminal the serial port set up.
        QCOMPARE(::tcgetattr(master, &tio), 0);
        const TPortSettingsTexts effect = Texts(inEffect);
        QCOMPARE(uint(::cfgetospeed(&tio)), speed);
        QCOMPARE(bool(tio.c_cflag & CSTOPB), effect.Stopbits == "2");
        QCOMPARE(bool(tio.c_cflag & CRTSCTS), effect.Handshake == "RTS/CTS");
        // Only IXON is checked here, not IXOFF.
        QCOMPARE(bool(tio.c_iflag & IXON), effect.Handshake == "XON/XOFF");
    }

#endif

    // Each row is a signal number and the name the program must print when it stops on it.
    void executableRunsAndStops_data() {
        QTest::addColumn<int>("signo");
        QTest::addColumn<QString>("name");
#ifdef Q_OS_WIN
        // Ctrl+C reaches a console program only through its console: tst_devsim_wine sends it
        // (Wine turns SIGINT into Ctrl+C); here the program is ended.
        QTest::newRow("ended") << 0 << QString();
#else
        QTest::newRow("SIGTERM") << int(SIGTERM) << QStringLiteral("SIGTERM");
        QTest::newRow("SIGINT") << int(SIGINT) << QStringLiteral("SIGINT");
#endif
    }

    void executableRunsAndStops() {
        QFETCH(int, signo);
        QFETCH(QString, name);
        QProcess process;
        QByteArray out;
        connect(&process, &QProcess::readyReadStandardOutput, this,
                [&] { out += process.readAllStandardOutput(); });
        // OSTREL_DEVSIM_PATH gives the program path; ports 0 make it pick free ones, which it then
        // prints.
        process.start(QStringLiteral(OSTREL_DEVSIM_PATH),
                      {QStringLiteral("--data-port"), QStringLiteral("0"),
                       QStringLiteral("--control-port"), QStringLiteral("0")});
        QVERIFY(process.waitForStarted(Timeout));
        // The ports are read from the program's own listening line; \r? allows Windows line ends.
        const QRegularExpression listening(QStringLiteral(
            "listening: data 127\\.0\\.0\\.1:(\\d+) control 127\\.0\\.0\\.1:(\\d+)\\r?\\n"));
        // Output arrives in pieces through readyReadStandardOutput, so the match is retried until
        // the whole line is there.
        QTRY_VERIFY_WITH_TIMEOUT(listening.match(QString::fromLatin1(out)).hasMatch(), Timeout);
        const auto match = listening.match(QString::fromLatin1(out));
        const auto dataPort = static_cast<quint16>(match.captured(1).toUInt());
        const auto controlPort = static_cast<quint16>(match.captured(2).toUInt());
        // Both ports must be real and different from each other.
        QVERIFY(dataPort != 0 && controlPort != 0 && dataPort != controlPort);

        auto control = Connect(controlPort);
        QVERIFY(WaitConnected(*control));
        control->write(QByteArray(1, '\0'));
        QCOMPARE(RecordOf(ReadBytes(*control, 30)), InitialDeviceRecord(TLineSettings{}));
        // The data connection as the client makes it, through its own socket layer.
        TClientSocket data;
        QByteArray echoed;
        // Everything the data socket receives is added to echoed, however many reads it takes.
        data.OnRead = [&](QObject*, TCustomWinSocket* socket) { echoed += socket->ReceiveText(); };
        data.SetHost(QStringLiteral("127.0.0.1"));
        data.SetPort(dataPort);
        data.SetActive(true);
        QTRY_VERIFY_WITH_TIMEOUT(data.Active(), Timeout);
        // Sent only once Active, so the echo is checked through the same layer the client uses.
        data.Socket()->SendText("hello\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(echoed, QByteArray("hello\r\n"), Timeout);

        QSignalSpy finished(&process, &QProcess::finished);
#ifdef Q_OS_WIN
        Q_UNUSED(signo);
        Q_UNUSED(name);
        // Ended outright, so no exit code is checked; stderr must still show the data client was
        // logged.
        process.kill();
        QVERIFY(finished.wait(Timeout));
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("data: client 127.0.0.1:")), qPrintable(err));
#else
        ::kill(static_cast<pid_t>(process.processId()), signo);
        QVERIFY(finished.wait(Timeout));
        // The signal is handled: the program exits normally with code 0 and names the signal that
        // stopped it.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("stopping on ") + name), qPrintable(err));
        // The control client from above is named in the program's log.
        QVERIFY2(err.contains(QStringLiteral("control: client 127.0.0.1:")), qPrintable(err));
#endif
    }

    void executableHelpListsEveryOption() {
        QProcess process;
        process.start(QStringLiteral(OSTREL_DEVSIM_PATH), {QStringLiteral("--help")});
        QSignalSpy finished(&process, &QProcess::finished);
        QVERIFY(finished.wait(Timeout));
        QCOMPARE(process.exitCode(), 0);
        const QString help = QString::fromLocal8Bit(process.readAllStandardOutput());
        // Each option must appear in the help with its argument as written here.
        for (const char* option :
             {"--help", "--listen <address>", "--data-port <port>", "--control-port <port>",
              "--pty", "--serial <device>", "--verbose"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
    }

    // Each row is a bad command line and the message the program must print for it.
    void executableRefusesBadOptions_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option")
            << QStringList{QStringLiteral("--baud")} << QStringLiteral("Unknown option 'baud'");
        QTest::newRow("port out of range")
            << QStringList{QStringLiteral("--data-port"), QStringLiteral("65536")}
            << QStringLiteral("--data-port takes 0 to 65535, not '65536'");
        QTest::newRow("a name, not an address")
            << QStringList{QStringLiteral("--listen"), QStringLiteral("localhost")}
            << QStringLiteral("--listen takes a numeric address");
        QTest::newRow("pty and serial")
            << QStringList{QStringLiteral("--pty"), QStringLiteral("--serial"),
                           QStringLiteral("/dev/null")}
            << QStringLiteral("--pty and --serial exclude each other");
    }

    void executableRefusesBadOptions() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QProcess process;
        process.start(QStringLiteral(OSTREL_DEVSIM_PATH), args);
        QSignalSpy finished(&process, &QProcess::finished);
        QVERIFY(finished.wait(Timeout));
        // Exit code 2 for bad options, unlike 3 for a port in use and 1 for --pty on Windows.
        QCOMPARE(process.exitCode(), 2);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(err.contains(message), qPrintable(err));
    }

    void executablePortTaken_data() {
        QTest::addColumn<QString>("side");
        QTest::newRow("data") << QStringLiteral("data");
        QTest::newRow("control") << QStringLiteral("control");
    }

    void executablePortTaken() {
        QFETCH(QString, side);
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        const QString taken = QString::number(holder.serverPort());
        QStringList args = {QStringLiteral("--data-port"), QStringLiteral("0"),
                            QStringLiteral("--control-port"), QStringLiteral("0")};
        // Index 1 holds the data port's value and index 3 the control port's.
        args[side == QLatin1String("data") ? 1 : 3] = taken;
        QProcess process;
        process.start(QStringLiteral(OSTREL_DEVSIM_PATH), args);
        QSignalSpy finished(&process, &QProcess::finished);
        QVERIFY(finished.wait(Timeout));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // 3 means a port could not be taken; the listening line must not have been printed.
        QCOMPARE(process.exitCode(), 3);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(err.contains(
                     QStringLiteral("%1 port %2 on 127.0.0.1 is already in use").arg(side, taken)),
                 qPrintable(err));
        QVERIFY(!process.readAllStandardOutput().contains("listening"));
#ifdef Q_OS_WIN
        // With the system's own number and words.
        QVERIFY2(err.contains(QStringLiteral("; Windows Sockets error 10048: ")), qPrintable(err));
#endif
    }

#ifdef Q_OS_WIN
    void executablePtyIsLinuxOnly() {
        QProcess process;
        process.start(QStringLiteral(OSTREL_DEVSIM_PATH), {QStringLiteral("--pty")});
        QSignalSpy finished(&process, &QProcess::finished);
        QVERIFY(finished.wait(Timeout));
        // --pty is refused with code 1 and a message pointing to --serial.
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("error: --pty is Linux only; on Windows wire a serial "
                                             "port with --serial COMn")),
                 qPrintable(err));
    }
#endif
};

// QTEST_GUILESS_MAIN runs the tests with a QCoreApplication, giving sockets and timers an event
// loop without any GUI.
QTEST_GUILESS_MAIN(TestDevSim)
#include "tst_devsim.moc"
