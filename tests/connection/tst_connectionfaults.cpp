// Faults of the connection pair through the real window, against a scripted loopback peer:
// refused, unanswered, closed and reset connections on either side, alone and while the other
// side's attempt is under way. Each case ends with what the window shows and the exact error
// boxes, then a Connect that must work. Also many connect and disconnect cycles with the
// process's descriptors and memory flat.
#include "app/Unit1.h"
#include "protocol/PortSettings.h"
#include "support/FakeDeviceServer.h"
#include "support/HeldResolver.h"
#include "support/ManualReconnectTimer.h"

#include <QAction>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

using namespace std::chrono_literals;
using Side = FakeDeviceServer::Side;

// Short enough to wait for; the control's well beyond the data's, so that when both time out
// the order is known, and so that an unanswered control attempt is still under way while a
// row acts on the data connection.
constexpr std::chrono::milliseconds dataTimeout = 300ms;
constexpr std::chrono::milliseconds controlTimeout = 1000ms;

const QString idle = seen(true, false, false, false, "No Connection");
const QString pending = seen(false, false, false, false, "No Connection");
const QString bothUp = seen(false, true, true, true, "Connected");
const QString dataUp = seen(false, true, true, false, "Connected");
const QString controlUp = seen(false, false, false, true, "No Connection");

QString dataError(int code) {
    return seen(true, false, false, false, QStringLiteral("Error %1 on Data Connection").arg(code));
}
QString controlError(int code) {
    return seen(true, false, false, false, QStringLiteral("Error: %1").arg(code));
}

const QString refusedBox = QStringLiteral("Socket error 10061 (connection refused) during connect");
const QString timedOutBox =
    QStringLiteral("Socket error 10060 (connection timed out) during connect");
const QString resetBox =
    QStringLiteral("Socket error 10054 (connection reset by peer) during receive");

// The record the server answers with, and how the five boxes show it.
const QStringList recordTexts{"9600", "even", "7", "2", "RTS/CTS"};
QByteArray recordBytes() {
    TPortSettingsRecord record;
    EncodePortSettings(record, {recordTexts[0].toStdString(), recordTexts[1].toStdString(),
                                recordTexts[2].toStdString(), recordTexts[3].toStdString(),
                                recordTexts[4].toStdString()});
    return QByteArray(reinterpret_cast<const char*>(record.Bytes.data()),
                      qsizetype(record.Bytes.size()));
}

QStringList boxTexts(const TForm1& form) {
    QStringList t;
    for (const QComboBox* box :
         {form.co_baudrate, form.co_parity, form.co_databits, form.co_stopbits, form.co_handshake})
        t << box->currentText();
    return t;
}

// Runs the event loop until done() holds, with no polling interval, so a short exchange
// costs only its own time; false after 5 s.
bool waitUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(5000);
    QTimer heartbeat; // wakes the loop so the deadline is seen
    heartbeat.start(20);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif
#else
constexpr bool addressSanitizer = false;
#endif

// What answers on a side's port.
enum class Peer { Good, Refused, Unanswered };
// When the second side's look-up is answered: once the first side's outcome is in, or only
// after the action, so that its attempt is under way while the action runs.
enum class Second { AfterFirst, Held };
enum class Action { None, Disconnect, CloseData, CloseControl, ResetData, ResetControl };

} // namespace

Q_DECLARE_METATYPE(Peer)
Q_DECLARE_METATYPE(Second)
Q_DECLARE_METATYPE(Action)

class TestConnectionFaults : public QObject {
    Q_OBJECT
private slots:
    void init() {
        PortSettings = TPortSettingsRecord{};
        server = std::make_unique<FakeDeviceServer>();
        errors = std::make_unique<ErrorRecorder>();
        form = makeTestWindow(*server);
        form->ClientSocket1->SetConnectTimeout(dataTimeout);
        form->ClientSocket2->SetConnectTimeout(controlTimeout);
    }

    void cleanup() {
        reconnectTimer = nullptr;
        form.reset();
        errors.reset();
        server.reset();
    }

    void faults_data() {
        QTest::addColumn<Peer>("dataPeer");
        QTest::addColumn<Peer>("controlPeer");
        QTest::addColumn<Side>("first");
        QTest::addColumn<Second>("second");
        QTest::addColumn<bool>("record");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("boxes");

        const auto G = Peer::Good;
        const auto R = Peer::Refused;
        const auto U = Peer::Unanswered;
        const auto D = Side::Data;
        const auto C = Side::Control;
        const auto after = Second::AfterFirst;
        const auto held = Second::Held;
        const QStringList none;

        // Refused and unanswered, in either order.
        QTest::newRow("data refused, control lookup under way")
            << R << G << D << after << false << Action::None << dataError(10061) << dataError(10061)
            << QStringList{refusedBox};
        QTest::newRow("data refused, control connect unanswered")
            << R << U << C << after << false << Action::None << dataError(10061) << dataError(10061)
            << QStringList{refusedBox};
        QTest::newRow("data refused while control up")
            << R << G << C << after << false << Action::None << dataError(10061) << dataError(10061)
            << QStringList{refusedBox};
        QTest::newRow("control refused while data up")
            << G << R << D << after << false << Action::None << controlError(10061)
            << controlError(10061) << none;
        QTest::newRow("control refused while data attempt under way")
            << G << R << C << after << false << Action::None << dataUp << dataUp << none;
        QTest::newRow("data unanswered while control up")
            << U << G << C << after << false << Action::None << controlUp << dataError(10060)
            << QStringList{timedOutBox};
        QTest::newRow("control unanswered while data up")
            << G << U << D << after << false << Action::None << dataUp << controlError(10060)
            << none;
        QTest::newRow("both unanswered") << U << U << D << after << false << Action::None << pending
                                         << dataError(10060) << QStringList{timedOutBox};

        // Closing the pair while the control attempt is under way.
        QTest::newRow("Disconnect, control connect unanswered")
            << G << U << D << after << false << Action::Disconnect << dataUp << idle << none;
        QTest::newRow("Disconnect, control lookup under way")
            << G << G << D << held << false << Action::Disconnect << dataUp << idle << none;
        QTest::newRow("data peer close, control lookup under way")
            << G << G << D << held << false << Action::CloseData << dataUp << idle << none;
        QTest::newRow("data reset, control lookup under way")
            << G << G << D << held << false << Action::ResetData << dataUp << dataError(10054)
            << QStringList{resetBox};
        QTest::newRow("data reset, control connect unanswered")
            << G << U << D << after << false << Action::ResetData << dataUp << dataError(10054)
            << QStringList{resetBox};

        // Losing the control connection while the data attempt is under way: that attempt
        // goes on and comes up.
        QTest::newRow("control peer close, data lookup under way")
            << G << G << C << held << false << Action::CloseControl << controlUp << dataUp << none;
        QTest::newRow("control reset, data lookup under way")
            << G << G << C << held << false << Action::ResetControl << controlUp << dataUp << none;

        // Either connection closed or reset once both are up, before and after the first
        // record.
        for (const bool record : {false, true}) {
            const char* when = record ? "after the record" : "before the record";
            QTest::addRow("data peer close %s", when)
                << G << G << D << after << record << Action::CloseData << bothUp << idle << none;
            QTest::addRow("data reset %s", when)
                << G << G << D << after << record << Action::ResetData << bothUp << dataError(10054)
                << QStringList{resetBox};
            QTest::addRow("control peer close %s", when)
                << G << G << D << after << record << Action::CloseControl << bothUp << idle << none;
            QTest::addRow("control reset %s", when)
                << G << G << D << after << record << Action::ResetControl << bothUp
                << controlError(10054) << none;
        }
        QTest::newRow("Disconnect after the record")
            << G << G << D << after << true << Action::Disconnect << bothUp << idle << none;
    }

    void faults() {
        QFETCH(Peer, dataPeer);
        QFETCH(Peer, controlPeer);
        QFETCH(Side, first);
        QFETCH(Second, second);
        QFETCH(bool, record);
        QFETCH(Action, action);
        QFETCH(QString, before);
        QFETCH(QString, expected);
        QFETCH(QStringList, boxes);

        // With Reconnect Automatically on, the device server's loss of a pair that was up waits
        // for a new attempt instead, with no box; every other row stays as it is.
        const bool lossOfThePair =
            before == bothUp && action != Action::None && action != Action::Disconnect;
        if (reconnectTimer && lossOfThePair) {
            expected = seen(true, true, false, false,
                            expected.section(QLatin1Char('\''), 1, -2) +
                                QStringLiteral("; reconnecting in 1 s"));
            boxes.clear();
        }

        UnansweredListener unanswered;
        if (!unanswered.valid())
            QSKIP("the kernel answers every handshake on a full backlog");
        const quint16 refused = FakeDeviceServer::refusedPort();
        const Peer peers[2] = {dataPeer, controlPeer};
        auto portOf = [&](Side side) {
            switch (peers[side]) {
            case Peer::Good:
                return server->port(side);
            case Peer::Refused:
                return refused;
            case Peer::Unanswered:
                break;
            }
            return unanswered.port();
        };
        // The outcome of a side's attempt, where one comes at once.
        auto settle = [&](Side side) {
            if (peers[side] == Peer::Good)
                QTRY_VERIFY(server->isConnected(side));
            else if (peers[side] == Peer::Refused)
                QTRY_VERIFY(form->StatusText().startsWith(QLatin1String("Error")));
        };
        server->setOpeningAnswer(record ? recordBytes() : QByteArray());

        {
            HeldResolver resolver;
            form->ed_ip->setText(QStringLiteral("device.test"));
            form->ed_dataport->setText(QString::number(portOf(Side::Data)));
            form->ed_controlport->setText(QString::number(portOf(Side::Control)));
            click(form->bt_connect);
            QCOMPARE(seen(*form), pending);
            QCOMPARE(resolver.requests(), 2);

            const Side other = first == Side::Data ? Side::Control : Side::Data;
            resolver.answerLoopback(int(first));
            settle(first);
            if (QTest::currentTestFailed())
                return;
            if (second == Second::AfterFirst)
                resolver.answerLoopback(int(other));
            if (record)
                QTRY_COMPARE(boxTexts(*form), recordTexts);
            QTRY_COMPARE(seen(*form), before);

            switch (action) {
            case Action::None:
                break;
            case Action::Disconnect:
                click(form->bt_disconnect);
                QCOMPARE(seen(*form), idle);
                break;
            case Action::CloseData:
                server->close(Side::Data);
                break;
            case Action::CloseControl:
                // A peer that closes with the opening request still unread resets the
                // connection instead (the system's rule for unread bytes): it reads it first.
                QTRY_VERIFY(!server->controlReceived().isEmpty());
                server->close(Side::Control);
                break;
            case Action::ResetData:
                server->reset(Side::Data);
                break;
            case Action::ResetControl:
                server->reset(Side::Control);
                break;
            }
            if (action != Action::None && action != Action::Disconnect)
                QTRY_VERIFY(seen(*form) != before);
            // An attempt the window gave up must stay silent even when its look-up answers.
            if (second == Second::Held)
                resolver.answerLoopback(int(other));
        }

        // Only where the reset is what the window reports: a reset whose connection is lost
        // either way ends the same under Wine.
        if (RunningUnderWine() && expected.contains(QLatin1String("10054")))
            QEXPECT_FAIL("", WineReadsResetAsClose, Abort);
        QTRY_COMPARE(seen(*form), expected);
        // Long enough for any attempt still under way to report: an unanswered one times out,
        // a loopback one connects or is refused.
        const bool unansweredPeer = dataPeer == Peer::Unanswered || controlPeer == Peer::Unanswered;
        QTest::qWait(unansweredPeer ? int((controlTimeout + 300ms).count()) : 200);
        flushPosted();
        QCOMPARE(seen(*form), expected);
        QCOMPARE(errors->boxes, boxes);
        if (reconnectTimer)
            QCOMPARE(reconnectTimer->waits, lossOfThePair ? QList<int>{1} : QList<int>());
        const bool dataOpen = form->StatusText() == QLatin1String("Connected");
        const bool controlOpen = form->bt_set->isEnabled();
        QCOMPARE(form->ClientSocket1->Active(), dataOpen);
        QCOMPARE(form->ClientSocket2->Active(), controlOpen);
        if (dataPeer == Peer::Good)
            QTRY_COMPARE(server->isConnected(Side::Data), dataOpen);
        if (controlPeer == Peer::Good)
            QTRY_COMPARE(server->isConnected(Side::Control), controlOpen);

        reconnect();
    }

    // The same rows with Reconnect Automatically on.
    void faultsWithReconnect_data() { faults_data(); }

    void faultsWithReconnect() {
        auto manual = std::make_unique<ManualReconnectTimer>();
        reconnectTimer = manual.get();
        form->SetReconnectTimer(std::move(manual));
        form->ac_reconnect->trigger();
        faults();
    }

    // Many connect and disconnect cycles leave no descriptor behind and do not grow the
    // process's memory.
    void connectDisconnectCycles() {
        server->setOpeningAnswer(recordBytes());
        int cycles = 0;
        auto cycle = [&] {
            const int accepted = server->acceptedCount(Side::Control);
            click(form->bt_connect);
            const bool up = waitUntil([&] {
                return seen(*form) == bothUp && server->acceptedCount(Side::Control) > accepted &&
                       server->isConnected(Side::Data) && server->isConnected(Side::Control) &&
                       form->co_handshake->currentText() == QLatin1String("RTS/CTS");
            });
            form->co_handshake->setEditText(QStringLiteral("?"));
            click(form->bt_disconnect);
            const bool down = waitUntil([&] {
                return !server->isConnected(Side::Data) && !server->isConnected(Side::Control);
            });
            ++cycles;
            return up && down && seen(*form) == idle;
        };

        for (int i = 0; i < 50; ++i)
            QVERIFY2(cycle(),
                     qPrintable(QStringLiteral("cycle %1: %2").arg(cycles).arg(seen(*form))));
        const int fdsBefore = OpenHandles();
        const qint64 rssBefore = ResidentBytes();
        for (int i = 0; i < 1000; ++i)
            QVERIFY2(cycle(),
                     qPrintable(QStringLiteral("cycle %1: %2").arg(cycles).arg(seen(*form))));
        const int fdsAfter = OpenHandles();
        const qint64 rssAfter = ResidentBytes();
        qInfo("1000 cycles: descriptors %d -> %d, resident memory %lld -> %lld KiB", fdsBefore,
              fdsAfter, rssBefore / 1024, rssAfter / 1024);

        QCOMPARE(fdsAfter, fdsBefore);
        QVERIFY(errors->boxes.isEmpty());
        // AddressSanitizer keeps freed memory in quarantine, so there the figure only grows;
        // its leak check at exit covers that build.
        if (!addressSanitizer)
            QVERIFY2(
                rssAfter - rssBefore < 2 * 1024 * 1024,
                qPrintable(QStringLiteral("grew by %1 KiB").arg((rssAfter - rssBefore) / 1024)));
    }

private:
    // From any state: end what is open, then connect both to the server again; the record
    // must be shown anew, and nothing of an earlier attempt may interfere.
    void reconnect() {
        if (form->bt_disconnect->isEnabled())
            click(form->bt_disconnect);
        QVERIFY(form->bt_connect->isEnabled());
        QVERIFY(!form->bt_disconnect->isEnabled());
        QTRY_VERIFY(!server->isConnected(Side::Data));
        QTRY_VERIFY(!server->isConnected(Side::Control));
        const int boxes = int(errors->boxes.size());
        form->ed_ip->setText(QStringLiteral("127.0.0.1"));
        form->ed_dataport->setText(QString::number(server->dataPort()));
        form->ed_controlport->setText(QString::number(server->controlPort()));
        for (QComboBox* box : {form->co_baudrate, form->co_parity, form->co_databits,
                               form->co_stopbits, form->co_handshake})
            box->setEditText(QStringLiteral("?"));
        server->setOpeningAnswer(recordBytes());

        click(form->bt_connect);
        QTRY_COMPARE(seen(*form), bothUp);
        QTRY_COMPARE(boxTexts(*form), recordTexts);
        QTRY_VERIFY(server->isConnected(Side::Data));
        QTRY_VERIFY(server->isConnected(Side::Control));

        click(form->bt_disconnect);
        QCOMPARE(seen(*form), idle);
        QTRY_VERIFY(!server->isConnected(Side::Data));
        QTRY_VERIFY(!server->isConnected(Side::Control));
        flushPosted();
        QCOMPARE(errors->boxes.size(), boxes);
    }

    std::unique_ptr<FakeDeviceServer> server;
    std::unique_ptr<ErrorRecorder> errors;
    std::unique_ptr<TForm1> form;
    // The window's reconnect timer while a row runs with Reconnect Automatically on.
    ManualReconnectTimer* reconnectTimer = nullptr;
};

QTEST_MAIN(TestConnectionFaults)
#include "tst_connectionfaults.moc"
