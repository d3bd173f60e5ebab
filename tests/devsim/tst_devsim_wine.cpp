// The Windows simulator, ostrel-devsim.exe under Wine, seen from Linux: the client's own socket
// layer on loopback against its echo and settings, Ctrl+C, its errors, and --serial COMn
// bridging a pseudo-terminal of this test, which Wine takes as COMn from the prefix's
// dosdevices/comn link. Run by the Windows build's tests, which name the program, the Wine
// runner and the prefix in OSTREL_DEVSIM_EXE, OSTREL_WINE_RUN and OSTREL_WINE_PREFIX.

#include "DeviceRecord.h"

#include "RecordCases.h"
#include "platform/ClientSocket.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int Timeout = 60000;

TPortSettingsRecord Answer(const QString& settings) {
    TPortSettingsRecord expected = InitialDeviceRecord(TLineSettings{});
    EncodePortSettings(expected, Texts(settings));
    expected.SetCommand(CommandReport);
    return expected;
}

QByteArray ReadBytes(QIODevice& device, qint64 n) {
    QByteArray out;
    const QDeadlineTimer deadline(Timeout);
    while (out.size() < n && !deadline.hasExpired()) {
        if (device.bytesAvailable() == 0) {
            QSignalSpy spy(&device, &QIODevice::readyRead);
            if (device.bytesAvailable() == 0)
                spy.wait(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
        }
        out += device.read(n - out.size());
    }
    return out;
}

QByteArray ReadFd(int fd) {
    QByteArray out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    return out;
}

QByteArray AllByteValues(int times) {
    QByteArray bytes;
    for (int t = 0; t < times; ++t)
        for (int b = 0; b < 256; ++b)
            bytes.append(static_cast<char>(b));
    return bytes;
}

// A pseudo-terminal whose slave is raw and stays open here, so that the master reads no
// hang-up while Wine has it closed; Wine finds it as COMn through the prefix's link.
struct TPty {
    int Master = -1;
    int Slave = -1;
    QString Link;

    ~TPty() {
        if (!Link.isEmpty())
            QFile::remove(Link);
        if (Slave >= 0)
            ::close(Slave);
        if (Master >= 0)
            ::close(Master);
    }

    bool open(const QString& dosDevice) {
        Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        char name[128] = {};
        if (Master < 0 || ::grantpt(Master) != 0 || ::unlockpt(Master) != 0 ||
            ::ptsname_r(Master, name, sizeof name) != 0)
            return false;
        Slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        if (Slave < 0 || ::tcgetattr(Slave, &tio) != 0)
            return false;
        ::cfmakeraw(&tio);
        if (::tcsetattr(Slave, TCSANOW, &tio) != 0)
            return false;
        Link = QDir(qEnvironmentVariable("OSTREL_WINE_PREFIX"))
                   .filePath(QStringLiteral("dosdevices/") + dosDevice);
        QFile::remove(Link);
        return QFile::link(QString::fromLocal8Bit(name), Link);
    }
};

} // namespace

class TestDevSimWine : public QObject {
    Q_OBJECT

    // One run of the Windows program; its output collected as it comes.
    struct TSimulator {
        std::unique_ptr<QProcess> Process = std::make_unique<QProcess>();
        QByteArray Out;
        QByteArray Err;
        quint16 DataPort = 0;
        quint16 ControlPort = 0;
    };

    // Starts the simulator on free ports with extra arguments; true once it listens (false
    // if it ends first).
    bool start(TSimulator& sim, const QStringList& extra) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OSTREL_WINE_PASS_OUTPUT"), QStringLiteral("1"));
        sim.Process->setProcessEnvironment(env);
        QProcess* p = sim.Process.get();
        connect(p, &QProcess::readyReadStandardOutput, this,
                [&sim, p] { sim.Out += p->readAllStandardOutput(); });
        connect(p, &QProcess::readyReadStandardError, this,
                [&sim, p] { sim.Err += p->readAllStandardError(); });
        p->start(qEnvironmentVariable("OSTREL_WINE_RUN"),
                 QStringList{qEnvironmentVariable("OSTREL_DEVSIM_EXE"),
                             QStringLiteral("--data-port"), QStringLiteral("0"),
                             QStringLiteral("--control-port"), QStringLiteral("0")} +
                     extra);
        if (!p->waitForStarted(Timeout))
            return false;
        const QRegularExpression listening(QStringLiteral(
            "listening: data 127\\.0\\.0\\.1:(\\d+) control 127\\.0\\.0\\.1:(\\d+)\\r?\\n"));
        QRegularExpressionMatch m;
        (void)QTest::qWaitFor(
            [&] {
                m = listening.match(QString::fromLatin1(sim.Out));
                return m.hasMatch() || p->state() == QProcess::NotRunning;
            },
            Timeout);
        if (!m.hasMatch())
            return false;
        sim.DataPort = static_cast<quint16>(m.captured(1).toUInt());
        sim.ControlPort = static_cast<quint16>(m.captured(2).toUInt());
        return true;
    }

    // Waits for the program to end by itself; its exit code, or -1.
    int finished(TSimulator& sim) {
        if (sim.Process->state() != QProcess::NotRunning) {
            QSignalSpy done(sim.Process.get(), &QProcess::finished);
            if (!done.wait(Timeout))
                return -1;
        }
        sim.Err += sim.Process->readAllStandardError();
        return sim.Process->exitStatus() == QProcess::NormalExit ? sim.Process->exitCode() : -1;
    }

    // Ctrl+C, as Wine delivers it from SIGINT: the program logs why and ends with 0.
    void stopWithCtrlC(TSimulator& sim) {
        QVERIFY(::kill(static_cast<pid_t>(sim.Process->processId()), SIGINT) == 0);
        QCOMPARE(finished(sim), 0);
        const QString err = QString::fromLocal8Bit(sim.Err);
        QVERIFY2(err.contains(QStringLiteral("ostrel-devsim: stopping on Ctrl+C")),
                 qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("ostrel-devsim: stopped")), qPrintable(err));
    }

    std::unique_ptr<QTcpSocket> openControl(quint16 port, TPortSettingsRecord* first) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        if (!socket->waitForConnected(Timeout))
            return nullptr;
        socket->write(QByteArray(1, '\0'));
        const QByteArray reply = ReadBytes(*socket, 30);
        if (reply.size() != 30)
            return nullptr;
        *first = RecordOf(reply);
        return socket;
    }

private slots:
    void initTestCase() {
        for (const char* name : {"OSTREL_DEVSIM_EXE", "OSTREL_WINE_RUN", "OSTREL_WINE_PREFIX"})
            QVERIFY2(!qEnvironmentVariable(name).isEmpty(),
                     qPrintable(QStringLiteral("%1 is not set (this test is run by the Windows "
                                               "build's tests)")
                                    .arg(QLatin1String(name))));
        // The first run makes the prefix (and would remove a link made before it).
        TSimulator first;
        QVERIFY(!start(first, {QStringLiteral("--help")}));
        QCOMPARE(finished(first), 0);
        QVERIFY(QFileInfo::exists(QDir(qEnvironmentVariable("OSTREL_WINE_PREFIX"))
                                      .filePath(QStringLiteral("dosdevices"))));
    }

    // --help on standard output, as on Linux, though no console window is there (Qt's own
    // help would open a message box then), with Windows' names for serial ports.
    void help() {
        TSimulator sim;
        QVERIFY(!start(sim, {QStringLiteral("--help")}));
        QCOMPARE(finished(sim), 0);
        const QString help = QString::fromLocal8Bit(sim.Out);
        for (const char* text :
             {"--listen <address>", "--data-port <port>", "--control-port <port>",
              "--serial <device>", "(e.g. COM3, COM12 or \\\\.\\COM12)", "--verbose",
              "settings go to its termios. Linux only."})
            QVERIFY2(help.contains(QLatin1String(text)), qPrintable(help));
    }

    // The client's socket layer from Linux against the echo line, the settings exchange, then
    // Ctrl+C.
    void echoAndSettingsFromLinux() {
        TSimulator sim;
        QVERIFY2(start(sim, {}), sim.Err.constData());

        TClientSocket data;
        QByteArray echoed;
        data.OnRead = [&](QObject*, TCustomWinSocket* socket) { echoed += socket->ReceiveText(); };
        data.SetHost(QStringLiteral("127.0.0.1"));
        data.SetPort(sim.DataPort);
        data.SetActive(true);
        QTRY_VERIFY_WITH_TIMEOUT(data.Active(), Timeout);
        const QByteArray sent = AllByteValues(64);
        data.Socket()->SendText(sent);
        QTRY_COMPARE_WITH_TIMEOUT(echoed.size(), sent.size(), Timeout);
        QVERIFY(echoed == sent);

        TPortSettingsRecord record;
        auto control = openControl(sim.ControlPort, &record);
        QVERIFY(control);
        QCOMPARE(record, InitialDeviceRecord(TLineSettings{}));
        EncodePortSettings(record, Texts(QStringLiteral("153600 odd 7 2 XON/XOFF")));
        control->write(BytesOf(record));
        QCOMPARE(RecordOf(ReadBytes(*control, 30)),
                 Answer(QStringLiteral("153600 odd 7 2 XON/XOFF")));

        data.SetActive(false);
        stopWithCtrlC(sim);
    }

    // --serial: bytes both ways, and the settings of a set command in the pseudo-terminal's
    // line settings; parity and 7 data bits stay out (Linux keeps a pseudo-terminal at 8
    // bits, no parity) and the answer and the log say so.
    void serialBridge_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("inEffect");
        QTest::addColumn<uint>("speed");
        QTest::addColumn<QString>("warning");
        QTest::newRow("COM5") << QStringLiteral("COM5") << QStringLiteral("com5")
                              << QStringLiteral("115200 none 8 2 RTS/CTS")
                              << QStringLiteral("115200 none 8 2 RTS/CTS") << uint(B115200)
                              << QString();
        QTest::newRow("COM12, above 9") << QStringLiteral("COM12") << QStringLiteral("com12")
                                        << QStringLiteral("4800 even 8 1 XON/XOFF")
                                        << QStringLiteral("4800 none 8 1 XON/XOFF") << uint(B4800)
                                        << QStringLiteral("serial port COM12 refused parity even: "
                                                          "it keeps none");
        QTest::newRow("\\\\.\\COM13")
            << QStringLiteral("\\\\.\\COM13") << QStringLiteral("com13")
            << QStringLiteral("57600 none 7 1 none") << QStringLiteral("57600 none 8 1 none")
            << uint(B57600) << QStringLiteral("serial port \\\\.\\COM13 refused data bits 7: ");
    }

    void serialBridge() {
        QFETCH(QString, port);
        QFETCH(QString, link);
        QFETCH(QString, sent);
        QFETCH(QString, inEffect);
        QFETCH(uint, speed);
        QFETCH(QString, warning);
        TPty pty;
        QVERIFY(pty.open(link));
        TSimulator sim;
        QVERIFY2(start(sim, {QStringLiteral("--serial"), port}), sim.Err.constData());

        termios tio{};
        QCOMPARE(::tcgetattr(pty.Master, &tio), 0);
        QCOMPARE(uint(::cfgetospeed(&tio)), uint(B9600));

        QTcpSocket data;
        data.connectToHost(QHostAddress::LocalHost, sim.DataPort);
        QVERIFY(data.waitForConnected(Timeout));
        const QByteArray fromDevice = AllByteValues(4);
        QCOMPARE(::write(pty.Master, fromDevice.constData(), fromDevice.size()), fromDevice.size());
        QCOMPARE(ReadBytes(data, fromDevice.size()), fromDevice);
        const QByteArray fromClient = AllByteValues(4);
        data.write(fromClient);
        QByteArray atDevice;
        QTRY_VERIFY_WITH_TIMEOUT((atDevice += ReadFd(pty.Master)).size() >= fromClient.size(),
                                 Timeout);
        QVERIFY(atDevice == fromClient);

        TPortSettingsRecord record;
        auto control = openControl(sim.ControlPort, &record);
        QVERIFY(control);
        EncodePortSettings(record, Texts(sent));
        control->write(BytesOf(record));
        QCOMPARE(RecordOf(ReadBytes(*control, 30)), Answer(inEffect));
        QCOMPARE(::tcgetattr(pty.Master, &tio), 0);
        const TPortSettingsTexts effect = Texts(inEffect);
        QCOMPARE(uint(::cfgetospeed(&tio)), speed);
        QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
        QCOMPARE(bool(tio.c_cflag & PARENB), false);
        QCOMPARE(bool(tio.c_cflag & CSTOPB), effect.Stopbits == "2");
        QCOMPARE(bool(tio.c_cflag & CRTSCTS), effect.Handshake == "RTS/CTS");
        QCOMPARE(bool(tio.c_iflag & IXON), effect.Handshake == "XON/XOFF");
        QCOMPARE(bool(tio.c_iflag & IXOFF), effect.Handshake == "XON/XOFF");
        // Bytes still pass untouched after the change.
        data.write("after\r\n");
        atDevice.clear();
        QTRY_VERIFY_WITH_TIMEOUT((atDevice += ReadFd(pty.Master)).size() >= 7, Timeout);
        QCOMPARE(atDevice, QByteArray("after\r\n"));

        stopWithCtrlC(sim);
        const QString err = QString::fromLocal8Bit(sim.Err);
        QVERIFY2(err.contains(QStringLiteral("serial line: ") + port), qPrintable(err));
        if (warning.isEmpty())
            QVERIFY2(!err.contains(QStringLiteral("warning")), qPrintable(err));
        else
            QVERIFY2(err.contains(warning), qPrintable(err));
    }

    // A port that is not there, and a device that is not a serial port: the system's own text
    // and number, and exit code 1. (A port that another program has open is refused by Windows;
    // Wine opens it again.)
    void serialPortErrors_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("message");
        QTest::newRow("not there")
            << QString() << QStringLiteral("cannot open COM41: \\S.* \\(error 2\\)");
        QTest::newRow("not a serial port")
            << QStringLiteral("/dev/null")
            << QStringLiteral("cannot use COM41 as a serial port: \\S.* \\(error \\d+\\)");
    }

    void serialPortErrors() {
        QFETCH(QString, link);
        QFETCH(QString, message);
        const QString path = QDir(qEnvironmentVariable("OSTREL_WINE_PREFIX"))
                                 .filePath(QStringLiteral("dosdevices/com41"));
        QFile::remove(path);
        const auto removeLink = qScopeGuard([&] { QFile::remove(path); });
        if (!link.isEmpty())
            QVERIFY(QFile::link(link, path));
        TSimulator sim;
        QVERIFY(!start(sim, {QStringLiteral("--serial"), QStringLiteral("COM41")}));
        QCOMPARE(finished(sim), 1);
        const QRegularExpression expected(
            QStringLiteral("ostrel-devsim: error: %1\\r?\\n").arg(message));
        QVERIFY2(expected.match(QString::fromLocal8Bit(sim.Err)).hasMatch(), sim.Err.constData());
        QVERIFY(!sim.Out.contains("listening"));
    }
};

QTEST_GUILESS_MAIN(TestDevSimWine)
#include "tst_devsim_wine.moc"
