// The client's window against the simulated device server, run as its own process on
// loopback with ports of its choosing.

#include "app/Unit1.h"
#include "protocol/PortSettings.h"
#include "support/FakeDeviceServer.h"
#include "support/TestSockets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

class TestEndToEnd : public QObject {
    Q_OBJECT

    QProcess devsim;
    QByteArray log; // the simulator's standard error
    quint16 dataPort = 0;
    quint16 controlPort = 0;
    // Pairs of connections the tests have made to the simulator so far.
    int clientsMade = 0;

    QStringList settings(const TForm1& w) const {
        return {w.co_baudrate->currentText(), w.co_parity->currentText(),
                w.co_databits->currentText(), w.co_stopbits->currentText(),
                w.co_handshake->currentText()};
    }

    // True once the simulator has logged every client the tests made, on both ports, as come
    // and gone again; the simulator resets newcomers while it still holds an earlier client.
    // Its log comes through a pipe and may lag behind the connections, so what it has not
    // logged yet is counted too.
    bool noClientHeld() const {
        const QString text = QString::fromLatin1(log);
        for (const char* side : {"data", "control"}) {
            const QString prefix = QLatin1String(side) + QStringLiteral(": client \\S+ ");
            if (text.count(QRegularExpression(prefix + QStringLiteral("connected"))) !=
                    clientsMade ||
                text.count(QRegularExpression(prefix + QStringLiteral("(disconnected|left:)"))) !=
                    clientsMade)
                return false;
        }
        return true;
    }

private slots:
    void initTestCase() {
        connect(&devsim, &QProcess::readyReadStandardError, this,
                [this] { log += devsim.readAllStandardError(); });
        devsim.start(QStringLiteral(OSTREL_DEVSIM_PATH),
                     {"--listen", "127.0.0.1", "--data-port", "0", "--control-port", "0"});
        QVERIFY2(devsim.waitForStarted(), qPrintable(devsim.errorString()));

        QByteArray out;
        const QRegularExpression listening(
            R"(listening: data 127\.0\.0\.1:(\d+) control 127\.0\.0\.1:(\d+))");
        QRegularExpressionMatch m;
        QTRY_VERIFY2_WITH_TIMEOUT((out += devsim.readAllStandardOutput(),
                                   m = listening.match(QString::fromLatin1(out)), m.hasMatch()),
                                  log.constData(), 10000);
        dataPort = m.captured(1).toUShort();
        controlPort = m.captured(2).toUShort();
        QVERIFY(dataPort != 0 && controlPort != 0);
    }

    void cleanupTestCase() {
        if (devsim.state() == QProcess::NotRunning)
            return;
#ifdef Q_OS_WIN
        // A console program has no window for terminate() to close; Ctrl+C is tested by
        // tst_devsim_wine.
        devsim.kill();
        QVERIFY(devsim.waitForFinished(10000));
#else
        devsim.terminate();
        QVERIFY(devsim.waitForFinished(10000));
        QCOMPARE(devsim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(devsim.exitCode(), 0);
#endif
    }

    void connectSetSendDisconnect() {
        ErrorRecorder errors;
        TForm1 w;
        w.ed_ip->setText("127.0.0.1");
        w.ed_dataport->setText(QString::number(dataPort));
        w.ed_controlport->setText(QString::number(controlPort));

        w.bt_connect->click();
        QTRY_COMPARE(w.StatusText(), QStringLiteral("Connected"));
        ++clientsMade;
        QTRY_VERIFY(w.bt_set->isEnabled());
        QTRY_COMPARE(settings(w), QStringList({"9600", "none", "8", "1", "none"}));
        const TPortSettingsRecord reported = PortSettings;

        // Set: the simulator applies the settings and answers with what is now in effect.
        const QStringList chosen{"115200", "even", "7", "2", "RTS/CTS"};
        w.co_baudrate->setEditText(chosen[0]);
        w.co_parity->setEditText(chosen[1]);
        w.co_databits->setEditText(chosen[2]);
        w.co_stopbits->setEditText(chosen[3]);
        w.co_handshake->setEditText(chosen[4]);
        w.bt_set->click();
        QTRY_VERIFY(log.contains("115200"));
        QTRY_COMPARE(settings(w), chosen);
        // The device bytes went back as the simulator sent them: it warns otherwise.
        QVERIFY2(!log.contains("warning"), log.constData());
        for (std::size_t i : {0, 4, 8, 11, 17, 23, 25, 26, 29})
            QCOMPARE(PortSettings.Bytes[i], reported.Bytes[i]);

        // A line goes out with CR LF and comes back into the receive area.
        w.ed_send->setText(QString::fromLatin1("hello device \xE9"));
        w.cb_CRLF->setChecked(true);
        w.bt_send->click();
        QTRY_COMPARE(w.mm_receive->toPlainText(), QString::fromLatin1("hello device \xE9\n"));

        w.bt_disconnect->click();
        QCOMPARE(w.StatusText(), QStringLiteral("No Connection"));
        QVERIFY(w.bt_connect->isEnabled());
        QVERIFY(!w.bt_set->isEnabled());
        QVERIFY(errors.boxes.isEmpty());

        // The simulator takes a new client once the old one is gone.
        QTRY_VERIFY2(noClientHeld(), log.constData());
        w.bt_connect->click();
        QTRY_COMPARE(w.StatusText(), QStringLiteral("Connected"));
        ++clientsMade;
        QTRY_COMPARE(w.mm_receive->toPlainText(), QString());
        QTRY_VERIFY(w.bt_set->isEnabled());
        w.bt_disconnect->click();
        QVERIFY(errors.boxes.isEmpty());
    }

    // Another client holds both ports and never sends: the window says why it cannot connect.
    void portsHeldByAnotherClient() {
        QTRY_VERIFY2(noClientHeld(), log.constData());
        QTcpSocket holdData;
        QTcpSocket holdControl;
        holdData.connectToHost(QHostAddress::LocalHost, dataPort);
        holdControl.connectToHost(QHostAddress::LocalHost, controlPort);
        ++clientsMade;
        QTRY_VERIFY2(log.contains(QStringLiteral("data: client 127.0.0.1:%1 connected")
                                      .arg(holdData.localPort())
                                      .toLatin1()),
                     log.constData());
        QTRY_VERIFY2(log.contains(QStringLiteral("control: client 127.0.0.1:%1 connected")
                                      .arg(holdControl.localPort())
                                      .toLatin1()),
                     log.constData());

        ErrorRecorder errors;
        TForm1 w;
        w.ed_ip->setText("127.0.0.1");
        w.ed_dataport->setText(QString::number(dataPort));
        w.ed_controlport->setText(QString::number(controlPort));
        w.bt_connect->click();
        QTRY_VERIFY(w.bt_connect->isEnabled());
        if (RunningUnderWine())
            QEXPECT_FAIL("", WineReadsResetAsClose, Abort);
        QCOMPARE(w.StatusText(), QStringLiteral("Error 10054 on Data Connection"));
        QTRY_COMPARE(errors.boxes.size(), 1);
        QVERIFY2(errors.boxes[0].contains(QStringLiteral("10054")), qPrintable(errors.boxes[0]));
        QVERIFY(w.bt_connect->isEnabled());
        QVERIFY(!w.bt_set->isEnabled());
        QTRY_VERIFY2(log.contains(QStringLiteral("with a reset: 127.0.0.1:%1 is connected")
                                      .arg(holdData.localPort())
                                      .toLatin1()),
                     log.constData());

        // Once the other client has gone, Connect works.
        const quint16 heldData = holdData.localPort();
        const quint16 heldControl = holdControl.localPort();
        holdData.disconnectFromHost();
        holdControl.disconnectFromHost();
        QTRY_VERIFY(log.contains(QStringLiteral("control: client 127.0.0.1:%1 disconnected")
                                     .arg(heldControl)
                                     .toLatin1()));
        QTRY_VERIFY(log.contains(
            QStringLiteral("data: client 127.0.0.1:%1 disconnected").arg(heldData).toLatin1()));
        w.bt_connect->click();
        QTRY_COMPARE(w.StatusText(), QStringLiteral("Connected"));
        ++clientsMade;
        QTRY_VERIFY(w.bt_set->isEnabled());
        w.bt_disconnect->click();
        QCOMPARE(errors.boxes.size(), 1);
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
