// Feeds the receive area with floods and prints throughput, the longest event-loop stall and
// memory growth. Each case runs in a process of its own so memory figures do not mix.
//
//   bench_receive                 all cases
//   bench_receive CASE [MiB]      one case; CASE is one of the names printed by --list

#include "app/Unit1.h"
#include "connection/ReceiveAppender.h"
#include "connection/ReceiveRenderer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextDocument>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

namespace {

constexpr qsizetype PieceBytes = 64 * 1024;

qint64 rssBytes() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// 80 printable characters and CR LF per line.
QByteArray linesOf80(qsizetype total) {
    QByteArray out;
    out.reserve(total);
    for (qsizetype line = 0; out.size() < total; ++line) {
        for (int col = 0; col < 80; ++col)
            out += char(0x20 + (line + col) % 95);
        out += "\r\n";
    }
    out.truncate(total);
    return out;
}

QByteArray noBreaks(qsizetype total) {
    QByteArray out(total, Qt::Uninitialized);
    for (qsizetype i = 0; i < total; ++i)
        out[i] = char(0x21 + i % 94);
    return out;
}

// Records the longest gap between ticks of a 1 ms timer: how long the event loop was busy.
class StallMeter : public QObject {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this,
                [this] { maxGap_ = std::max(maxGap_, clock_.restart()); });
        clock_.start();
        timer_.start(1);
    }
    qint64 maxGapMs() const { return maxGap_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 maxGap_ = 0;
};

// The receive area as the window lays it out.
std::unique_ptr<QPlainTextEdit> receiveArea() {
    auto view = std::make_unique<QPlainTextEdit>();
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->resize(465, 217);
    view->show();
    return view;
}

// Characters the document holds once bytes are all shown (plus its final separator).
qsizetype shownLength(const QByteArray& bytes, qsizetype bound) {
    ReceiveRenderer r(bound);
    qsizetype n = 0;
    for (qsizetype i = 0; i < bytes.size(); i += PieceBytes)
        n += r.Render(QByteArrayView(bytes).sliced(i, std::min(PieceBytes, bytes.size() - i)))
                 .size();
    return n + 1;
}

void waitUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(5);
    loop.exec();
}

struct Figures {
    double seconds = 0;
    qint64 stallMs = 0;
    qint64 rssGrowth = 0;
};

// Appends the bytes in pieces, one piece per pass of the event loop, as read notifications
// would, and waits until the view shows all of them.
Figures viaAppender(const QByteArray& bytes, qsizetype bound) {
    const qsizetype expected = shownLength(bytes, bound);
    const qint64 rss0 = rssBytes();
    auto view = receiveArea();
    ReceiveAppender appender(view.get(), bound);
    QCoreApplication::processEvents();

    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    qsizetype fed = 0;
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, &feeder, [&] {
        appender.Append(bytes.mid(fed, PieceBytes));
        fed += PieceBytes;
        if (fed >= bytes.size())
            feeder.stop();
    });
    feeder.start(0);
    waitUntil([&] { return view->document()->characterCount() >= expected; });
    Figures f;
    f.seconds = clock.nsecsElapsed() / 1e9;
    f.stallMs = stalls.maxGapMs();
    f.rssGrowth = rssBytes() - rss0;
    if (view->document()->characterCount() != expected)
        qFatal("shown %lld characters, expected %lld",
               qlonglong(view->document()->characterCount()), qlonglong(expected));
    return f;
}

// A device server on loopback that sends the bytes on the data connection, into the window.
Figures viaWindow(const QByteArray& bytes) {
    const qsizetype expected = shownLength(bytes, ReceiveRenderer::MaxLineLength);
    const qint64 rss0 = rssBytes();
    QTcpServer data, control;
    if (!data.listen(QHostAddress::LocalHost, 0) || !control.listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen on loopback");
    QTcpSocket* peer = nullptr;
    QObject::connect(&data, &QTcpServer::newConnection, &data,
                     [&] { peer = data.nextPendingConnection(); });
    QObject::connect(&control, &QTcpServer::newConnection, &control,
                     [&] { control.nextPendingConnection(); });

    auto window = std::make_unique<TForm1>();
    window->show();
    window->ed_ip->setText(QStringLiteral("127.0.0.1"));
    window->ed_dataport->setText(QString::number(data.serverPort()));
    window->ed_controlport->setText(QString::number(control.serverPort()));
    window->bt_connect->click();
    waitUntil([&] { return peer && window->bt_send->isEnabled(); });

    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    // Like a device: the next piece goes out once the socket has taken most of the last ones.
    qsizetype written = 0;
    const auto feed = [&] {
        while (written < bytes.size() && peer->bytesToWrite() < 4 * PieceBytes) {
            peer->write(bytes.mid(written, PieceBytes));
            written += PieceBytes;
        }
    };
    QObject::connect(peer, &QTcpSocket::bytesWritten, peer, feed);
    feed();
    waitUntil([&] { return window->mm_receive->document()->characterCount() >= expected; });
    Figures f;
    f.seconds = clock.nsecsElapsed() / 1e9;
    f.stallMs = stalls.maxGapMs();
    f.rssGrowth = rssBytes() - rss0;
    if (window->mm_receive->document()->characterCount() != expected)
        qFatal("shown %lld characters, expected %lld",
               qlonglong(window->mm_receive->document()->characterCount()), qlonglong(expected));
    return f;
}

struct Case {
    const char* name;
    const char* what;
    int defaultMiB;
    std::function<Figures(qsizetype bytes)> run;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"lines", "appender, 80-column lines", 16,
         [](qsizetype n) { return viaAppender(linesOf80(n), ReceiveRenderer::MaxLineLength); }},
        {"nobreak", "appender, no line break (display break every 1024)", 16,
         [](qsizetype n) { return viaAppender(noBreaks(n), ReceiveRenderer::MaxLineLength); }},
        {"nobreak256", "appender, no line break, display break every 256", 16,
         [](qsizetype n) { return viaAppender(noBreaks(n), 256); }},
        {"nobreak4096", "appender, no line break, display break every 4096", 16,
         [](qsizetype n) { return viaAppender(noBreaks(n), 4096); }},
        {"nobreak16384", "appender, no line break, display break every 16384", 4,
         [](qsizetype n) { return viaAppender(noBreaks(n), 16384); }},
        {"window-lines", "loopback socket into the window, 80-column lines", 16,
         [](qsizetype n) { return viaWindow(linesOf80(n)); }},
        {"window-nobreak", "loopback socket into the window, no line break", 16,
         [](qsizetype n) { return viaWindow(noBreaks(n)); }},
    };
    return all;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);

    if (args.value(0) == QLatin1String("--list")) {
        for (const Case& c : cases())
            std::printf("%-16s %s\n", c.name, c.what);
        return 0;
    }
    if (!args.isEmpty()) {
        for (const Case& c : cases()) {
            if (args[0] != QLatin1String(c.name))
                continue;
            const int mib = args.size() > 1 ? args[1].toInt() : c.defaultMiB;
            const qsizetype n = qsizetype(mib) * 1024 * 1024;
            const Figures f = c.run(n);
            std::printf("%-16s %4d MiB %8.2f s %8.1f MB/s %7lld ms %8.1f MB   %s\n", c.name, mib,
                        f.seconds, n / 1e6 / f.seconds, qlonglong(f.stallMs), f.rssGrowth / 1e6,
                        c.what);
            return 0;
        }
        std::fprintf(stderr, "unknown case; try --list\n");
        return 2;
    }

    std::printf("%-16s %8s %10s %13s %10s %11s\n", "case", "size", "time", "throughput", "stall",
                "RSS growth");
    std::fflush(stdout);
    int failures = 0;
    for (const Case& c : cases()) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(c.name)});
        child.waitForFinished(-1);
        failures += child.exitCode() != 0;
    }
    return failures == 0 ? 0 : 1;
}
