#include "Cases.h"

#include "Meters.h"
#include "Peer.h"
#include "ProcessFigures.h"
#include "app/Unit1.h"
#include "model/ReceiveRenderer.h"
#include "widgets/ReceiveAppender.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

namespace bench {

namespace {

bool endLineShown(const QPlainTextEdit* view) {
    return view->document()->lastBlock().text() == QLatin1String(EndLine);
}

// The window, shown and connected to the peer as a user would connect it.
std::unique_ptr<TForm1> connectedWindow(Peer& peer) {
    auto window = std::make_unique<TForm1>();
    Form1 = window.get();
    window->show();
    window->ed_ip->setText(QStringLiteral("127.0.0.1"));
    window->ed_dataport->setText(QString::number(peer.dataPort));
    window->ed_controlport->setText(QString::number(peer.controlPort));
    window->bt_connect->click();
    if (!waitUntil([&] { return peer.accepted && window->bt_send->isEnabled(); }, 10))
        fail("the window did not connect");
    return window;
}

// A flood into the window until the end line is shown, with the resident size sampled by a
// thread of its own; with pings, "Send" is clicked nine times during the flood and the time
// until the peer has the text is taken. Stops early when a cap is passed.
Figures flood(Kind kind, qint64 total, bool pings, double capSeconds, double capRssMb) {
    Peer peer(kind, total);
    auto window = connectedWindow(peer);
    QCoreApplication::processEvents();
    const double rss0 = rssMb();

    Figures f;
    std::atomic<bool> capped{false};
    std::atomic<bool> done{false};
    std::vector<std::atomic<qint64>> pingPosted(10), pingHandled(10);
    struct Sample {
        qint64 ns;
        double rssMb;
    };
    std::vector<Sample> samples;
    std::thread sampler([&] {
        int nextPing = 1;
        while (!done) {
            const double r = rssMb();
            const qint64 sent = peer.sent;
            if (peer.startNs)
                samples.push_back({nowNs(), r});
            // A user types into the send line and clicks: the event reaches the window when
            // its event loop next gets to it.
            if (pings && nextPing < 10 && sent >= total * nextPing / 10) {
                const int id = nextPing++;
                pingPosted[std::size_t(id)] = nowNs();
                QMetaObject::invokeMethod(
                    window.get(),
                    [&, id] {
                        pingHandled[std::size_t(id)] = nowNs();
                        window->ed_send->setText(
                            QStringLiteral("PING%1").arg(id, 8, 10, QChar('0')));
                        window->bt_send->click();
                    },
                    Qt::QueuedConnection);
            }
            const double seconds = peer.startNs ? (nowNs() - peer.startNs) / 1e9 : 0;
            if (r > capRssMb || seconds > capSeconds) {
                f["capped_at_s"] = seconds;
                f["capped_at_mib"] = sent / double(MiB);
                capped = true;
                peer.stop = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    StallMeter stalls;
    const double cpu0 = processCpuSeconds();
    const long faults0 = minorFaults();
    peer.go = true;
    const bool shown = waitUntil([&] { return capped || endLineShown(window->mm_receive); }, 1e9);
    const qint64 endNs = nowNs();
    // Late pings still count; a second is long past "at once".
    if (pings && shown && !capped)
        waitUntil([&] { return peer.pings().size() >= 9; }, 1);
    done = true;
    sampler.join();

    // The resident size at each quarter of the run, and how much it still grew in its second
    // half: flat once the bounds are reached.
    f["rss_start_mb"] = rss0;
    f["vmhwm_mb"] = peakRssMb();
    if (!samples.empty()) {
        const qint64 t0 = samples.front().ns, span = samples.back().ns - t0;
        double rssAtHalf = 0, maxSecondHalf = 0;
        int quarter = 1;
        for (const Sample& s : samples) {
            while (quarter <= 4 && s.ns - t0 >= span * quarter / 4)
                f["rss_t" + std::to_string(quarter++) + "q_mb"] = s.rssMb;
            if (s.ns - t0 >= span / 2) {
                if (rssAtHalf == 0)
                    rssAtHalf = s.rssMb;
                maxSecondHalf = std::max(maxSecondHalf, s.rssMb);
            }
        }
        f["rss_growth_2nd_half_mb"] = maxSecondHalf - rssAtHalf;
    }
    stalls.addTo(f);
    f["process_cpu_s"] = processCpuSeconds() - cpu0;
    f["page_faults_k"] = (minorFaults() - faults0) / 1e3;
    f["sent_mib"] = peer.sent / double(MiB);
    if (shown && !capped) {
        f["seconds"] = (endNs - peer.startNs) / 1e9;
        f["mb_s"] = total / 1e6 / f["seconds"];
        // What a processor of its own would give the window's thread, if it is the limit.
        f["mb_per_gui_cpu_s"] = total / 1e6 / f["gui_cpu_s"];
    }
    if (pings) {
        const auto arrived = peer.pings();
        double worstPosted = 0, worstHandled = 0;
        int missing = 0;
        for (int id = 1; id < 10; ++id) {
            const auto it = arrived.find(id);
            if (it == arrived.end() || pingHandled[std::size_t(id)] == 0) {
                ++missing;
                continue;
            }
            worstPosted = std::max(worstPosted, (it->second - pingPosted[std::size_t(id)]) / 1e6);
            worstHandled =
                std::max(worstHandled, (it->second - pingHandled[std::size_t(id)]) / 1e6);
        }
        f["send_worst_ms"] = worstPosted;
        f["send_click_to_peer_worst_ms"] = worstHandled;
        f["send_missing"] = missing;
    }
    return f;
}

// The same peer drained by a plain recv() loop, with nothing shown: the ceiling.
Figures recvLoop(Kind kind, qint64 total) {
    Peer peer(kind, total);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(peer.dataPort);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        fail("cannot connect to the peer");
    while (!peer.accepted)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<char> buf(256 * 1024);
    qint64 got = 0;
    peer.go = true;
    while (got < peer.streamLength()) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0)
            fail("the peer closed early");
        got += n;
    }
    const qint64 endNs = nowNs();
    ::close(fd);
    Figures f;
    f["seconds"] = (endNs - peer.startNs) / 1e9;
    f["mb_s"] = total / 1e6 / f["seconds"];
    return f;
}

// Delays of painted lines, from the peer's send to the first paint of the receive area's
// viewport that shows the line. The filter paints the viewport itself (sending the event on to
// the widget) so that the time is taken after the paint.
class PaintProbe : public QObject {
public:
    PaintProbe(QPlainTextEdit* view, const Peer& peer)
        : view_(view)
        , peer_(peer) {
        view->viewport()->installEventFilter(this);
    }
    std::vector<double> delaysMs;
    // The same less the pauses of the processor the window's thread painted on.
    std::vector<double> ownDelaysMs;
    int painted = -1; // the last line painted
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || inside_)
            return false;
        inside_ = true;
        QCoreApplication::sendEvent(watched, event);
        inside_ = false;
        const qint64 at = nowNs();
        const int cpu = sched_getcpu();
        ++paints;
        const int last = lastLineShown();
        for (int line = painted + 1; line <= last; ++line) {
            const qint64 sent = peer_.steadySentNs(line);
            delaysMs.push_back((at - sent) / 1e6);
            ownDelaysMs.push_back((at - sent - pauseSentinel().overlapNs(cpu, sent, at)) / 1e6);
        }
        painted = std::max(painted, last);
        return true;
    }

private:
    int lastLineShown() const {
        QTextBlock block = view_->document()->lastBlock();
        const qsizetype whole = qsizetype(Peer::steadyLine(0).size()) - 2;
        for (int i = 0; i < 2 && block.isValid(); ++i, block = block.previous()) {
            const QString text = block.text();
            if (text.size() == whole && text.startsWith(QLatin1Char('#')))
                return text.mid(1, 8).toInt();
        }
        return -1;
    }

    QPlainTextEdit* view_;
    const Peer& peer_;
    bool inside_ = false;
};

// The last line of the prefill that the receive area shows, or -1.
int lastPrefillShown(const QPlainTextEdit* view) {
    QTextBlock block = view->document()->lastBlock();
    for (int i = 0; i < 2 && block.isValid(); ++i, block = block.previous()) {
        const QString text = block.text();
        if (text.startsWith(QLatin1Char('=')))
            return text.mid(1, 8).toInt();
    }
    return -1;
}

// Numbered 46-byte lines at bytesPerSecond for the given time, as a device at a steady baud
// rate sends them. With prefillLines, the scrollback is filled first (as fast as the window
// takes it) and the measurement starts once it is shown: every trim then happens while the
// paced lines arrive, as after an hour of use.
Figures steady(double seconds, double bytesPerSecond, int prefillLines) {
    const qint64 intervalNs = qint64(std::llround(46e9 / bytesPerSecond));
    const int lines = int(seconds * 1e9 / double(intervalNs));
    Peer peer(lines, intervalNs, prefillLines);
    auto window = connectedWindow(peer);
    QPlainTextEdit* view = window->mm_receive;
    QTextDocument* doc = view->document();
    QCoreApplication::processEvents();
    Figures f;
    peer.go = true;
    if (prefillLines > 0) {
        QElapsedTimer fill;
        fill.start();
        if (!waitUntil([&] { return lastPrefillShown(view) == prefillLines - 1; }, 120))
            fail("steady stream: the prefill was not shown");
        f["prefill_s"] = fill.nsecsElapsed() / 1e9;
        // What a flood leaves behind settles before the paced lines start.
        waitUntil([] { return false; }, 0.5);
    }
    f["doc_chars_start"] = doc->characterCount();
    f["doc_lines_start"] = doc->blockCount();
    // A trim removes lines from the start of the document.
    int trims = 0;
    QObject::connect(doc, &QTextDocument::contentsChange, view, [&](int from, int removed, int) {
        if (from == 0 && removed > 0)
            ++trims;
    });
    PaintProbe probe(view, peer);
    StallMeter stalls;
    const long faults0 = minorFaults();
    const double cpu0 = processCpuSeconds();
    const qint64 start = nowNs();
    peer.pace = true;
    if (!waitUntil([&] { return peer.allSent && probe.painted == lines - 1; }, seconds + 30))
        fail("steady stream: not every line was painted");
    f["seconds"] = (nowNs() - start) / 1e9;
    f["lines"] = lines;
    f["paint_delay_worst_ms"] = percentile(probe.delaysMs, 1.0);
    f["paint_delay_p99_ms"] = percentile(probe.delaysMs, 0.99);
    f["paint_delay_median_ms"] = percentile(probe.delaysMs, 0.5);
    f["paint_delay_own_worst_ms"] = percentile(probe.ownDelaysMs, 1.0);
    f["paint_delay_own_p99_ms"] = percentile(probe.ownDelaysMs, 0.99);
    f["paint_delay_own_median_ms"] = percentile(probe.ownDelaysMs, 0.5);
    f["paints"] = probe.paints;
    f["paints_per_s"] = probe.paints / f["seconds"];
    f["trims"] = trims;
    f["doc_chars_end"] = doc->characterCount();
    f["doc_lines_end"] = doc->blockCount();
    f["page_faults_k"] = (minorFaults() - faults0) / 1e3;
    f["process_cpu_s"] = processCpuSeconds() - cpu0;
    f["rss_end_mb"] = rssMb();
    f["vmhwm_mb"] = peakRssMb();
    stalls.addTo(f);
    return f;
}

// A connected window that has shown some lines and then receives nothing: the processor time
// of the process (less the peer's thread) and the wake-ups of the window's thread while it
// waits, as after a user clicked Connect.
Figures idle(double seconds) {
    Peer peer(Kind::Lines, 64 * 1024);
    auto window = std::make_unique<TForm1>();
    Form1 = window.get();
    window->show();
    window->activateWindow();
    window->ed_ip->setText(QStringLiteral("127.0.0.1"));
    window->ed_dataport->setText(QString::number(peer.dataPort));
    window->ed_controlport->setText(QString::number(peer.controlPort));
    window->bt_connect->setFocus();
    window->bt_connect->click();
    if (!waitUntil([&] { return peer.accepted && window->bt_send->isEnabled(); }, 10))
        fail("the window did not connect");
    peer.go = true;
    if (!waitUntil([&] { return endLineShown(window->mm_receive); }, 30))
        fail("idle: the lines were not shown");
    // Whatever the connection and the lines set going has finished by now.
    waitUntil([] { return false; }, 1);
    Figures f;
    // Where a click on Connect leaves the focus (the next control in the tab order that is
    // enabled, an editable combo box: its text cursor blinks), and then with no focus at all.
    for (const char* phase : {"idle", "idle_unfocused"}) {
        if (std::string(phase) == "idle_unfocused") {
            if (QWidget* focus = QApplication::focusWidget())
                focus->clearFocus();
            waitUntil([] { return false; }, 0.5);
        }
        if (QWidget* focus = QApplication::focusWidget())
            std::fprintf(stderr, "%s: focus on %s\n", phase, qPrintable(focus->objectName()));
        const qint64 cpu0 = processCpuNs() - peer.threadCpuNs();
        const qint64 gui0 = threadCpuNs();
        const long switches0 = windowThreadSwitches();
        const qint64 start = nowNs();
        // Nothing but the event loop waiting: a single timer at the end, no polling.
        QEventLoop loop;
        QTimer::singleShot(std::chrono::milliseconds(qint64(seconds * 1000)), Qt::PreciseTimer,
                           &loop, &QEventLoop::quit);
        loop.exec();
        const double wall = (nowNs() - start) / 1e9;
        const std::string p = phase;
        f[p + "_seconds"] = wall;
        f[p + "_cpu_ms"] = (processCpuNs() - peer.threadCpuNs() - cpu0) / 1e6;
        f[p + "_gui_cpu_ms"] = (threadCpuNs() - gui0) / 1e6;
        f[p + "_cpu_pct"] = f[p + "_cpu_ms"] / 10 / wall;
        // The one timer that ends the wait wakes the thread once itself.
        f[p + "_wakeups"] = windowThreadSwitches() - switches0;
        f[p + "_wakeups_per_s"] = f[p + "_wakeups"] / wall;
    }
    return f;
}

// The receive area as the window lays it out, alone.
std::unique_ptr<QPlainTextEdit> receiveArea() {
    auto view = std::make_unique<QPlainTextEdit>();
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->resize(465, 217);
    view->show();
    return view;
}

// 80-column lines in 64 KiB pieces, one per pass of the event loop as read notifications
// would bring them, until the end line is shown: appended at the end by ReceiveAppender, or
// (wholeText) by setting the whole text again, old text and new, on every piece.
Figures appendPieces(Kind kind, qint64 total, qsizetype bound, bool wholeText) {
    const QByteArray bytes = bytesOf(kind, total) + "\r\n" + EndLine;
    constexpr qsizetype Piece = 64 * 1024;
    auto view = receiveArea();
    view->setUndoRedoEnabled(false);
    ReceiveAppender appender(view.get(), bound);
    ReceiveRenderer renderer(bound);
    QCoreApplication::processEvents();

    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    qsizetype fed = 0;
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, &feeder, [&] {
        const QByteArray piece = bytes.mid(fed, Piece);
        if (wholeText)
            view->setPlainText(view->toPlainText() + renderer.Render(piece));
        else
            appender.Append(piece);
        fed += Piece;
        if (fed >= bytes.size())
            feeder.stop();
    });
    feeder.start(0);
    if (!waitUntil([&] { return endLineShown(view.get()); }, 600))
        fail("not shown within 600 s");
    Figures f;
    f["seconds"] = clock.nsecsElapsed() / 1e9;
    f["mb_s"] = total / 1e6 / f["seconds"];
    stalls.addTo(f);
    f["vmhwm_mb"] = peakRssMb();
    return f;
}

} // namespace

const std::vector<Case>& cases() {
    // A client that reads without bound takes the machine's memory; past these a run stops and
    // says how far it came.
    constexpr double CapSeconds = 400, CapRssMb = 2000;
    static const std::vector<Case> all = [] {
        std::vector<Case> v;
        for (Kind k : {Kind::Lines, Kind::NoBreak, Kind::Random}) {
            const std::string n = kindName(k);
            v.push_back({"flood-" + n, "endless flood into the window, Send clicked meanwhile",
                         1024, 4, [k](double mib) {
                             return flood(k, qint64(mib * MiB), true, CapSeconds, CapRssMb);
                         }});
            v.push_back({"show-" + n, "flood into the window until everything is shown", 64, 1,
                         [k](double mib) {
                             return flood(k, qint64(mib * MiB), false, CapSeconds, CapRssMb);
                         }});
            v.push_back({"recv-" + n, "the same peer drained by a plain recv loop (ceiling)", 64, 1,
                         [k](double mib) { return recvLoop(k, qint64(mib * MiB)); }});
        }
        v.push_back({"idle", "a connected window receiving nothing, seconds", 20, 1,
                     [](double s) { return idle(s); }});
        v.push_back({"steady", "23,000 bytes a second (230400 baud) into the window, seconds", 10,
                     1, [](double s) { return steady(s, 23'000, 0); }});
        // Twice the character bound in lines: every bound is passed before the paced lines
        // start. A short run (the small mode) fills less.
        const auto prefillFor = [](double seconds) {
            const qsizetype chars =
                seconds >= 60 ? 2 * ReceiveScrollback::DefaultMaxCharacters : 1024 * 1024;
            return int(chars / qsizetype(Peer::prefillLine(0).size()));
        };
        for (const auto& [baud, bytesPerSecond] :
             {std::pair{230400, 23'000.0}, {921600, 92'000.0}}) {
            v.push_back(
                {"steady-full-" + std::to_string(baud),
                 std::to_string(int(bytesPerSecond)) + " bytes a second (" + std::to_string(baud) +
                     " baud) with the scrollback full from the start, seconds",
                 180, 1,
                 [=, bps = bytesPerSecond](double s) { return steady(s, bps, prefillFor(s)); }});
        }
        for (double mib : {1.0, 4.0}) {
            const std::string m = std::to_string(int(mib));
            v.push_back({"append-" + m, "80-column lines appended at the end (ReceiveAppender)",
                         mib, mib / 16, [](double n) {
                             return appendPieces(Kind::Lines, qint64(n * MiB),
                                                 ReceiveRenderer::MaxLineLength, false);
                         }});
            v.push_back({"settext-" + m, "the same, setting the whole text again on every piece",
                         mib, mib / 16, [](double n) {
                             return appendPieces(Kind::Lines, qint64(n * MiB),
                                                 ReceiveRenderer::MaxLineLength, true);
                         }});
        }
        v.push_back({"control-records", "settings records flooding the control connection, seconds",
                     10, 0.5,
                     [](double s) { return controlFlood(ControlKind::Records, false, s); }});
        v.push_back({"control-garbage", "random bytes flooding the control connection, seconds", 10,
                     0.5, [](double s) { return controlFlood(ControlKind::Garbage, false, s); }});
        v.push_back({"control-data",
                     "records on the control and lines on the data connection, seconds", 10, 0.5,
                     [](double s) { return controlFlood(ControlKind::Records, true, s); }});
        v.push_back({"data-only", "the same lines on the data connection alone, seconds", 10, 0.5,
                     [](double s) { return controlFlood(ControlKind::None, true, s); }});
        // How long a display-only line may be: the widget lays out one long line in quadratic
        // time.
        for (int bound : {256, 1024, 4096, 16384}) {
            v.push_back(
                {"nobreak" + std::to_string(bound),
                 "line-free data, appender alone, display break every " + std::to_string(bound),
                 bound == 16384 ? 4.0 : 16.0, 0.25, [bound](double n) {
                     return appendPieces(Kind::NoBreak, qint64(n * MiB), bound, false);
                 }});
        }
        return v;
    }();
    return all;
}

const Case* findCase(const std::string& name) {
    for (const Case& c : cases())
        if (c.name == name)
            return &c;
    return nullptr;
}

void runCase(const Case& c, double size) {
    const Figures f = c.run(size);
    std::printf("@ case=%s size=%g", c.name.c_str(), size);
    for (const auto& [key, value] : f)
        std::printf(" %s=%.6g", key.c_str(), value);
    std::printf("\n");
    std::fflush(stdout);
    // A flooded window may hold a large backlog; tearing it down measures nothing.
    _exit(0);
}

} // namespace bench
