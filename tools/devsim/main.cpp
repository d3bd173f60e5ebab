// ostrel-devsim: a serial-to-network device server for trying the client out and for the
// end-to-end tests. Logs go to standard error; the bound ports (and the pseudo-terminal's
// path) to standard output, so a caller can use port 0 and read what it got.

#include "DeviceServer.h"
#include "Platform.h"
#include "SerialLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

// 2 is for bad command lines and 3 for failing to listen; any other failure gives 1.
enum ExitCode { ExitOk = 0, ExitFailure = 1, ExitUsage = 2, ExitCannotListen = 3 };

// Each line is flushed at once, so a caller reading through a pipe sees it without delay.
void Log(const QString& line) {
    std::fprintf(stderr, "ostrel-devsim: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Standard output carries only the lines a caller parses (bound ports, pseudo-terminal path), kept
// apart from the log.
void Print(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

QString Endpoint(const QHostAddress& address, quint16 port) {
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(address.toString()).arg(port);
    return QStringLiteral("%1:%2").arg(address.toString()).arg(port);
}

// Empty or non-numeric text fails toUInt, and values above 65535 are refused. For example, "70000"
// fails and "0" passes.
bool ParsePort(const QString& text, quint16& port) {
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value > 65535)
        return false;
    port = static_cast<quint16>(value);
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrel-devsim"));
    PrepareProcess();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A simulated serial-to-network device server for the Ostrel Terminal Client.\n"
        "The data port carries the serial line's bytes; the control port reports and takes\n"
        "the line settings as 30-byte records. One client per port at a time.\n"
        "The serial line is an echo unless --pty or --serial says otherwise."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Listen on <address> (numeric IPv4 or IPv6; default 127.0.0.1). Anyone "
                       "who can reach it reaches the serial line."),
        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption dataPortOption(
        QStringLiteral("data-port"),
        QStringLiteral("TCP port of the data connection (default 8000; 0 picks a free one)."),
        QStringLiteral("port"), QStringLiteral("8000"));
    const QCommandLineOption controlPortOption(
        QStringLiteral("control-port"),
        QStringLiteral("TCP port of the control connection (default 9094; 0 picks a free one)."),
        QStringLiteral("port"), QStringLiteral("9094"));
    const QCommandLineOption ptyOption(
        QStringLiteral("pty"),
        QStringLiteral("Wire the data connection to a new pseudo-terminal and print its path; "
                       "settings go to its termios.") +
            PtyNote());
    const QCommandLineOption serialOption(
        QStringLiteral("serial"),
        QStringLiteral("Wire the data connection to the serial port <device> (%1); settings go "
                       "to the port.")
            .arg(SerialPortExample()),
        QStringLiteral("device"));
    const QCommandLineOption verboseOption(
        QStringLiteral("verbose"), QStringLiteral("Also log a hex dump of the control traffic."));
    parser.addOptions(
        {listenOption, dataPortOption, controlPortOption, ptyOption, serialOption, verboseOption});

    // Every command-line error is logged the same way and exits with ExitUsage.
    const auto usage = [](const QString& message) {
        Log(QStringLiteral("error: %1 (see --help)").arg(message));
        return ExitUsage;
    };
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText());
    // Printed here, not by showHelp(): on Windows that opens a message box when the console is
    // not a window of its own (as under Wine, or with the streams redirected by a shell).
    if (parser.isSet(helpOption)) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
        return ExitOk;
    }
    // The tool takes no positional arguments; only the first extra one is named.
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("unexpected argument '%1'")
                         .arg(parser.positionalArguments().constFirst()));
    TDevSimConfig config;
    config.Verbose = parser.isSet(verboseOption);
    if (!config.Address.setAddress(parser.value(listenOption)))
        return usage(QStringLiteral("--listen takes a numeric address, not '%1'")
                         .arg(parser.value(listenOption)));
    if (!ParsePort(parser.value(dataPortOption), config.DataPort))
        return usage(QStringLiteral("--data-port takes 0 to 65535, not '%1'")
                         .arg(parser.value(dataPortOption)));
    if (!ParsePort(parser.value(controlPortOption), config.ControlPort))
        return usage(QStringLiteral("--control-port takes 0 to 65535, not '%1'")
                         .arg(parser.value(controlPortOption)));
    // Two zeros are allowed, since each port then gets its own free port.
    if (config.DataPort != 0 && config.DataPort == config.ControlPort)
        return usage(QStringLiteral("the data and control ports must differ"));
    if (parser.isSet(ptyOption) && parser.isSet(serialOption))
        return usage(QStringLiteral("--pty and --serial exclude each other"));

    QString error;
    // Set up before any line is opened; if it fails, the program exits with 1 without touching a
    // device.
    if (!WatchStopRequests(app, Log, error)) {
        Log(QStringLiteral("error: %1").arg(error));
        return ExitFailure;
    }

    // Declared before server, so it is destroyed after it; server holds a reference to it.
    std::unique_ptr<TSerialLine> line;
    if (parser.isSet(ptyOption)) {
        auto pty = std::make_unique<TPtyLine>();
        if (!pty->Open(config.Initial, error)) {
            Log(QStringLiteral("error: %1").arg(error));
            return ExitFailure;
        }
        // The path goes to standard output for a caller to open, and is logged as well.
        Print(QStringLiteral("pty: %1").arg(pty->SlavePath()));
        Log(QStringLiteral("serial line: pseudo-terminal %1").arg(pty->SlavePath()));
        line = std::move(pty);
    } else if (parser.isSet(serialOption)) {
        auto serial = std::make_unique<TSerialPortLine>(parser.value(serialOption));
        // Open gets Log, so later serial-port warnings reach standard error.
        if (!serial->Open(config.Initial, Log, error)) {
            Log(QStringLiteral("error: %1").arg(error));
            return ExitFailure;
        }
        Log(QStringLiteral("serial line: %1").arg(parser.value(serialOption)));
        line = std::move(serial);
    } else {
        // Without --pty or --serial the line echoes, and nothing can fail to open.
        line = std::make_unique<TEchoLine>();
        Log(QStringLiteral("serial line: echo"));
    }

    if (!config.Address.isLoopback())
        Log(QStringLiteral("warning: listening on %1, not on loopback: anyone who can reach "
                           "this address reaches the serial line, with no password")
                .arg(config.Address.toString()));

    // The server uses the line by reference and logs through Log.
    TDeviceServer server(config, *line, Log);
    if (!server.Listen(error)) {
        Log(QStringLiteral("error: %1").arg(error));
        return ExitCannotListen;
    }
    // The ports are read back from the server, so a requested 0 prints the port actually bound.
    Print(QStringLiteral("listening: data %1 control %2")
              .arg(Endpoint(config.Address, server.DataPort()),
                   Endpoint(config.Address, server.ControlPort())));
    Log(QStringLiteral("settings: %1").arg(Describe(server.Settings())));

    const int result = app.exec();
    // Flushed after the event loop ends, before the final "stopped" line.
    server.FlushLog();
    Log(QStringLiteral("stopped"));
    StopRequestsDone();
    // Any non-zero event-loop result becomes ExitFailure.
    return result == 0 ? ExitOk : ExitFailure;
}
