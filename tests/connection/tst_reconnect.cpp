// Reconnect Automatically through the real window, against the fake device server, with the
// waits run by a timer the test fires by hand: the growing waits after each kind of loss, failed
// attempts, the waits starting over after a long connection, what the window shows while
// waiting, what stops it, and that nothing of it happens while the item is off or the user asked
// for the loss. No error box while it is on.
#include "app/Unit1.h"
#include "support/FakeDeviceServer.h"
#include "support/HeldResolver.h"
#include "support/ManualReconnectTimer.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

using namespace std::chrono_literals;
using Side = FakeDeviceServer::Side;

enum class Partway { ControlRefused, ControlClosed, LookupFails };

const QString idle = seen(true, false, false, false, "No Connection");
const QString bothUp = seen(false, true, true, true, "Connected");

// While waiting: Connect and Disconnect on, the text of the loss and when the next attempt comes.
QString waitingFor(const QString& loss, int seconds) {
    return seen(true, true, false, false,
                loss + QStringLiteral("; reconnecting in %1 s").arg(seconds));
}

const QList<int> growingWaits{1, 2, 4, 8, 16, 30, 30};

enum class Loss { CloseData, CloseControl, ResetData, ResetControl };

bool isReset(Loss loss) {
    return loss == Loss::ResetData || loss == Loss::ResetControl;
}

// The status text a loss leaves. Wine reads a peer's reset as an orderly close
// (WineReadsResetAsClose), so there a reset leaves the text of a close.
QString lossText(Loss loss, const QString& text) {
    return RunningUnderWine() && isReset(loss) ? QStringLiteral("No Connection") : text;
}

} // namespace

Q_DECLARE_METATYPE(Loss)
Q_DECLARE_METATYPE(Partway)

class TestReconnect : public QObject {
    Q_OBJECT
private slots:
    void init() {
        server = std::make_unique<FakeDeviceServer>();
        errors = std::make_unique<ErrorRecorder>();
        form = makeTestWindow(*server);
        auto manual = std::make_unique<ManualReconnectTimer>();
        timer = manual.get();
        form->SetReconnectTimer(std::move(manual));
    }

    void cleanup() {
        form.reset();
        errors.reset();
        server.reset();
    }

    // A checkable item after Traffic…, set apart by a separator, off at the start.
    void menuItem() {
        const std::unique_ptr<QMenu> menu(form->CreateReceiveContextMenu());
        const QList<QAction*> actions = menu->actions();
        QCOMPARE(actions.last(), form->ac_reconnect);
        QVERIFY(actions.at(actions.size() - 2)->isSeparator());
        QCOMPARE(actions.at(actions.size() - 3), form->ac_traffic);
        QCOMPARE(form->ac_reconnect->text(), QStringLiteral("Reconnect Automatically"));
        QVERIFY(form->ac_reconnect->isCheckable());
        QVERIFY(!form->ac_reconnect->isChecked());
        QVERIFY(form->ac_reconnect->isEnabled());
    }

    // The window's own timer: the first wait is a real second on the event loop, not nothing.
    void ownTimerWaitsASecond() {
        const std::unique_ptr<TForm1> own = makeTestWindow(*server);
        own->ac_reconnect->trigger();
        click(own->bt_connect);
        QTRY_COMPARE(seen(*own), bothUp);
        QTRY_VERIFY(server->isConnected(Side::Control));
        QTRY_VERIFY(!server->controlReceived().isEmpty());
        QElapsedTimer waited;
        server->close(Side::Data);
        QTRY_COMPARE(seen(*own), waitingFor("No Connection", 1));
        waited.start();
        QVERIFY(own->ReconnectWaiting());
        QTRY_COMPARE(server->acceptedCount(Side::Data), 2);
        QVERIFY2(waited.elapsed() >= 500, qPrintable(QString::number(waited.elapsed())));
        QTRY_COMPARE(seen(*own), bothUp);
        QVERIFY(!own->ReconnectWaiting());
    }

    // Each loss the device server causes is followed by a wait, then an attempt to the same
    // ports that comes up with the receive area cleared; the waits grow to 30 s and stay there.
    // No box; the record has an event for each wait.
    void lossReconnectsAfterGrowingWaits_data() {
        QTest::addColumn<Loss>("loss");
        QTest::addColumn<QString>("text");
        QTest::newRow("data closed") << Loss::CloseData << QStringLiteral("No Connection");
        QTest::newRow("control closed") << Loss::CloseControl << QStringLiteral("No Connection");
        QTest::newRow("data reset")
            << Loss::ResetData << QStringLiteral("Error 10054 on Data Connection");
        QTest::newRow("control reset") << Loss::ResetControl << QStringLiteral("Error: 10054");
    }

    void lossReconnectsAfterGrowingWaits() {
        QFETCH(Loss, loss);
        QFETCH(QString, text);
        text = lossText(loss, text);
        form->ac_reconnect->trigger();
        connectPair();

        QStringList events;
        for (const int wait : growingWaits) {
            form->mm_receive->setPlainText(QStringLiteral("left over"));
            lose(loss);
            QTRY_COMPARE(seen(*form), waitingFor(text, wait));
            QCOMPARE(timer->waits.last(), wait);
            QVERIFY(timer->waiting);
            QVERIFY(!form->ClientSocket1->Active());
            QVERIFY(!form->ClientSocket2->Active());
            events << QStringLiteral("Reconnecting in %1 s").arg(wait);
            QCOMPARE(reconnectEvents(), events);
            flushPosted();
            QCOMPARE(errors->boxes, QStringList());

            const int data = server->acceptedCount(Side::Data);
            const int control = server->acceptedCount(Side::Control);
            timer->fire();
            QCOMPARE(form->StatusText(), text + QStringLiteral("; reconnecting now"));
            QVERIFY(!form->bt_connect->isEnabled());
            awaitPair(data, control);
            QVERIFY(form->mm_receive->toPlainText().isEmpty());
        }
        QCOMPARE(timer->waits, growingWaits);
        QCOMPARE(form->ClientSocket1->Port(), server->dataPort());
        QCOMPARE(form->ClientSocket2->Port(), server->controlPort());
        flushPosted();
        QCOMPARE(errors->boxes, QStringList());
    }

    // An attempt that fails waits the next step and tries again, with no box.
    void failedAttemptsKeepGrowing_data() {
        QTest::addColumn<Side>("refusing");
        QTest::addColumn<QString>("text");
        QTest::newRow("data refused")
            << Side::Data << QStringLiteral("Error 10061 on Data Connection");
        QTest::newRow("control refused") << Side::Control << QStringLiteral("Error: 10061");
    }

    void failedAttemptsKeepGrowing() {
        QFETCH(Side, refusing);
        QFETCH(QString, text);
        form->ac_reconnect->trigger();
        connectPair();
        lose(Loss::CloseData);
        QTRY_COMPARE(seen(*form), waitingFor("No Connection", 1));
        server->stopListening(refusing);

        for (const int wait : growingWaits.mid(1)) {
            timer->fire();
            QTRY_COMPARE(seen(*form), waitingFor(text, wait));
            QVERIFY(!form->ClientSocket1->Active());
            QVERIFY(!form->ClientSocket2->Active());
        }
        QCOMPARE(timer->waits, growingWaits);
        flushPosted();
        QCOMPARE(errors->boxes, QStringList());
    }

    // An attempt that fails on one connection while the other's is still under way gives that
    // one up too, and waits the next step; a name that can't be looked up is a failed attempt
    // like any other, with no box. Nothing of the attempt given up reaches the window.
    void attemptFailingPartway_data() {
        QTest::addColumn<Partway>("partway");
        QTest::addColumn<QString>("text");
        QTest::newRow("control refused, data look-up under way")
            << Partway::ControlRefused << QStringLiteral("Error: 10061");
        QTest::newRow("control closed, data look-up under way")
            << Partway::ControlClosed << QStringLiteral("No Connection");
        QTest::newRow("data look-up fails")
            << Partway::LookupFails << QStringLiteral("No Connection");
    }

    void attemptFailingPartway() {
        QFETCH(Partway, partway);
        QFETCH(QString, text);
        HeldResolver resolver;
        form->ed_ip->setText(QStringLiteral("device.test"));
        form->ac_reconnect->trigger();
        const int data = server->acceptedCount(Side::Data);
        const int control = server->acceptedCount(Side::Control);
        click(form->bt_connect);
        resolver.answerLoopback(0);
        resolver.answerLoopback(1);
        awaitPair(data, control);
        lose(Loss::ResetData);
        QTRY_COMPARE(seen(*form),
                     waitingFor(lossText(Loss::ResetData, "Error 10054 on Data Connection"), 1));

        timer->fire();
        QCOMPARE(resolver.requests(), 4);
        switch (partway) {
        case Partway::ControlRefused:
            server->stopListening(Side::Control);
            resolver.answerLoopback(3);
            break;
        case Partway::ControlClosed: {
            const qsizetype request = server->controlReceived().size();
            resolver.answerLoopback(3);
            QTRY_COMPARE(server->acceptedCount(Side::Control), control + 2);
            QTRY_VERIFY(server->controlReceived().size() > request);
            server->close(Side::Control);
            break;
        }
        case Partway::LookupFails:
            resolver.answerError(2, 11001);
            break;
        }
        QTRY_COMPARE(seen(*form), waitingFor(text, 2));
        // The look-up of the attempt given up answers late.
        resolver.answerLoopback(partway == Partway::LookupFails ? 3 : 2);
        // Time for a connection that must not come to be accepted and reported.
        QTest::qWait(50);
        flushPosted();
        QCOMPARE(seen(*form), waitingFor(text, 2));
        QVERIFY(!form->ClientSocket1->Active());
        QVERIFY(!form->ClientSocket2->Active());
        QCOMPARE(server->acceptedCount(Side::Data), data + 1);
        QCOMPARE(errors->boxes, QStringList());
        QCOMPARE(timer->waits, (QList<int>{1, 2}));
    }

    // The waits start over once a connection has lasted a minute, not before.
    void longConnectionStartsTheWaitsOver_data() {
        QTest::addColumn<int>("lasted");
        QTest::addColumn<int>("wait");
        QTest::newRow("59 s") << 59 << 4;
        QTest::newRow("60 s") << 60 << 1;
        QTest::newRow("an hour") << 3600 << 1;
    }

    void longConnectionStartsTheWaitsOver() {
        QFETCH(int, lasted);
        QFETCH(int, wait);
        form->ac_reconnect->trigger();
        connectPair();
        for (const int first : {1, 2}) {
            lose(Loss::CloseData);
            QTRY_COMPARE(seen(*form), waitingFor("No Connection", first));
            const int data = server->acceptedCount(Side::Data);
            const int control = server->acceptedCount(Side::Control);
            timer->fire();
            awaitPair(data, control);
        }
        timer->now += std::chrono::seconds(lasted);
        lose(Loss::CloseData);
        QTRY_COMPARE(seen(*form), waitingFor("No Connection", wait));
    }

    // Disconnect while waiting, or the item turned off, ends the waiting: no attempt follows.
    // Disconnect leaves the window as a Disconnect does; the item turned off leaves it as the
    // loss did with the item off. Disconnect during the attempt gives the attempt up.
    void stopWhileWaiting_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Disconnect") << QStringLiteral("Disconnect") << idle;
        QTest::newRow("item turned off")
            << QStringLiteral("item off")
            << seen(true, false, false, false, "Error 10054 on Data Connection");
        QTest::newRow("Disconnect during the attempt")
            << QStringLiteral("Disconnect during the attempt") << idle;
    }

    void stopWhileWaiting() {
        QFETCH(QString, how);
        QFETCH(QString, expected);
        if (RunningUnderWine())
            expected.replace(QLatin1String("Error 10054 on Data Connection"),
                             QLatin1String("No Connection"));
        form->ac_reconnect->trigger();
        connectPair();
        lose(Loss::ResetData);
        QTRY_COMPARE(seen(*form),
                     waitingFor(lossText(Loss::ResetData, "Error 10054 on Data Connection"), 1));

        const int data = server->acceptedCount(Side::Data);
        if (how == QLatin1String("Disconnect")) {
            click(form->bt_disconnect);
        } else if (how == QLatin1String("item off")) {
            form->ac_reconnect->trigger();
            QVERIFY(!form->ac_reconnect->isChecked());
        } else {
            timer->fire();
            QVERIFY(form->bt_disconnect->isEnabled());
            click(form->bt_disconnect);
        }
        QCOMPARE(seen(*form), expected);
        QVERIFY(!timer->waiting);
        QVERIFY(!form->ReconnectWaiting());
        // Nothing comes up afterwards, nor is anything left open.
        QTRY_VERIFY(!server->isConnected(Side::Data));
        QTRY_VERIFY(!server->isConnected(Side::Control));
        flushPosted();
        QCOMPARE(seen(*form), expected);
        QVERIFY(!form->ClientSocket1->Active());
        QVERIFY(!form->ClientSocket2->Active());
        QCOMPARE(timer->waits, QList<int>{1});
        if (how != QLatin1String("Disconnect during the attempt"))
            QCOMPARE(server->acceptedCount(Side::Data), data);
        QCOMPARE(errors->boxes, QStringList());

        // Connect works as ever, and a later loss starts the waits from the first.
        if (!form->ac_reconnect->isChecked())
            form->ac_reconnect->trigger();
        connectPair();
        lose(Loss::CloseData);
        QTRY_COMPARE(seen(*form), waitingFor("No Connection", 1));
    }

    // The item ticked once the pair is up, or turned off and on again meanwhile: the next loss
    // is one to come back from.
    void tickedWhileUp_data() {
        QTest::addColumn<bool>("offAndOn");
        QTest::newRow("ticked while up") << false;
        QTest::newRow("off and on again while up") << true;
    }

    void tickedWhileUp() {
        QFETCH(bool, offAndOn);
        if (offAndOn)
            form->ac_reconnect->trigger();
        connectPair();
        form->ac_reconnect->trigger();
        if (offAndOn) {
            QVERIFY(!form->ac_reconnect->isChecked());
            form->ac_reconnect->trigger();
        }
        QVERIFY(form->ac_reconnect->isChecked());
        QCOMPARE(seen(*form), bothUp);
        lose(Loss::CloseData);
        QTRY_COMPARE(seen(*form), waitingFor("No Connection", 1));
    }

    // Connect while waiting makes the attempt at once; the waits go on growing after it.
    void connectWhileWaiting() {
        form->ac_reconnect->trigger();
        connectPair();
        lose(Loss::CloseControl);
        QTRY_COMPARE(seen(*form), waitingFor("No Connection", 1));
        const int data = server->acceptedCount(Side::Data);
        const int control = server->acceptedCount(Side::Control);
        click(form->bt_connect);
        QVERIFY(!timer->waiting);
        QCOMPARE(form->StatusText(), QStringLiteral("No Connection; reconnecting now"));
        awaitPair(data, control);
        QCOMPARE(timer->waits, QList<int>{1});

        lose(Loss::CloseData);
        QTRY_COMPARE(seen(*form), waitingFor("No Connection", 2));
        flushPosted();
        QCOMPARE(errors->boxes, QStringList());
    }

    // The rows of the fault matrix where nothing must change: the item off, a loss the user
    // asked for, and a pair that never came up since the user's Connect. No wait starts, the
    // boxes are those of today.
    void noReconnect_data() {
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("boxes");
        const QStringList none;
        const QString resetBox =
            QStringLiteral("Socket error 10054 (connection reset by peer) during receive");
        const QString refusedBox =
            QStringLiteral("Socket error 10061 (connection refused) during connect");
        QTest::newRow("off, data closed") << false << QStringLiteral("close data") << idle << none;
        QTest::newRow("off, control closed")
            << false << QStringLiteral("close control") << idle << none;
        QTest::newRow("off, data reset")
            << false << QStringLiteral("reset data")
            << seen(true, false, false, false, "Error 10054 on Data Connection")
            << QStringList{resetBox};
        QTest::newRow("off, control reset")
            << false << QStringLiteral("reset control")
            << seen(true, false, false, false, "Error: 10054") << none;
        QTest::newRow("on, Disconnect pressed")
            << true << QStringLiteral("Disconnect") << idle << none;
        QTest::newRow("on, data refused at Connect")
            << true << QStringLiteral("data refused")
            << seen(true, false, false, false, "Error 10061 on Data Connection")
            << QStringList{refusedBox};
        QTest::newRow("on, control refused at Connect")
            << true << QStringLiteral("control refused")
            << seen(true, false, false, false, "Error: 10061") << none;
    }

    void noReconnect() {
        QFETCH(bool, on);
        QFETCH(QString, what);
        QFETCH(QString, expected);
        QFETCH(QStringList, boxes);
        if (on)
            form->ac_reconnect->trigger();
        QCOMPARE(form->ac_reconnect->isChecked(), on);

        if (what == QLatin1String("data refused")) {
            form->ed_dataport->setText(QString::number(FakeDeviceServer::refusedPort()));
            click(form->bt_connect);
        } else if (what == QLatin1String("control refused")) {
            // The data connection comes up first, so the refusal meets it up.
            HeldResolver resolver;
            form->ed_ip->setText(QStringLiteral("device.test"));
            form->ed_controlport->setText(QString::number(FakeDeviceServer::refusedPort()));
            click(form->bt_connect);
            resolver.answerLoopback(0);
            QTRY_COMPARE(seen(*form), seen(false, true, true, false, "Connected"));
            resolver.answerLoopback(1);
            QTRY_VERIFY(form->StatusText() != QLatin1String("Connected"));
        } else {
            connectPair();
            if (what == QLatin1String("Disconnect"))
                click(form->bt_disconnect);
            else if (what == QLatin1String("close data"))
                lose(Loss::CloseData);
            else if (what == QLatin1String("close control"))
                lose(Loss::CloseControl);
            else if (what == QLatin1String("reset data"))
                lose(Loss::ResetData);
            else
                lose(Loss::ResetControl);
        }

        if (RunningUnderWine() && what.startsWith(QLatin1String("reset")))
            QEXPECT_FAIL("", WineReadsResetAsClose, Abort);
        QTRY_COMPARE(seen(*form), expected);
        QTRY_COMPARE(errors->boxes.size(), boxes.size());
        QTRY_VERIFY(!server->isConnected(Side::Data));
        QTRY_VERIFY(!server->isConnected(Side::Control));
        flushPosted();
        QCOMPARE(seen(*form), expected);
        QCOMPARE(errors->boxes, boxes);
        QCOMPARE(timer->waits, QList<int>());
        QVERIFY(!timer->waiting);
        QCOMPARE(reconnectEvents(), QStringList());
    }

private:
    // Connect pressed; both connections up and the opening request read by the server.
    void connectPair() {
        const int data = server->acceptedCount(Side::Data);
        const int control = server->acceptedCount(Side::Control);
        click(form->bt_connect);
        awaitPair(data, control);
    }

    // Both connections up anew, after data and control earlier ones.
    void awaitPair(int data, int control) {
        const qsizetype request = server->controlReceived().size();
        QTRY_COMPARE(seen(*form), bothUp);
        QTRY_COMPARE(server->acceptedCount(Side::Data), data + 1);
        QTRY_COMPARE(server->acceptedCount(Side::Control), control + 1);
        QTRY_VERIFY(server->isConnected(Side::Data));
        QTRY_VERIFY(server->isConnected(Side::Control));
        // A peer that closes with the opening request unread resets instead.
        QTRY_VERIFY(server->controlReceived().size() > request);
    }

    void lose(Loss loss) {
        switch (loss) {
        case Loss::CloseData:
            server->close(Side::Data);
            break;
        case Loss::CloseControl:
            server->close(Side::Control);
            break;
        case Loss::ResetData:
            server->reset(Side::Data);
            break;
        case Loss::ResetControl:
            server->reset(Side::Control);
            break;
        }
    }

    // The words of the record's reconnect events, oldest first.
    QStringList reconnectEvents() const {
        const TrafficRecord& record = form->GetTrafficRecord();
        QStringList words;
        for (const TrafficChunk& chunk :
             record.Chunks(record.FirstChunk(), qsizetype(record.EndChunk() - record.FirstChunk())))
            if (const auto event = record.Event(chunk);
                event && event->event == TrafficEvent::Reconnecting)
                words << event->words;
        return words;
    }

    std::unique_ptr<FakeDeviceServer> server;
    std::unique_ptr<ErrorRecorder> errors;
    std::unique_ptr<TForm1> form;
    ManualReconnectTimer* timer = nullptr;
};

QTEST_MAIN(TestReconnect)
#include "tst_reconnect.moc"
