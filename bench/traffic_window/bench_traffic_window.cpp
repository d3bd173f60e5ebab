// The traffic window: opened over a full record, moved about in it, beside the receive area in a
// flood, and following a stream at serial rates; and the traffic log's cost in a flood. Every
// case runs in a process of its own, so memory figures do not mix; a flood runs with the window
// open (A) and closed (B) in turn, or with a log running (A) and none (B).
//
//   bench_traffic_window                every case, as a table of medians and ratios
//   bench_traffic_window --smoke        every case once with tiny sizes; checks only that it runs
//   bench_traffic_window --rounds N     rounds of each case (default 5; at most 3 for open 1024
//                                       MiB and the paced streams)
//   bench_traffic_window --only TEXT    only the rows whose title holds TEXT ("flood", "open",
//                                       "log")
//   bench_traffic_window --flood-mib N  floods of N MiB (default 64)
//   bench_traffic_window CASE [ARGS]    one case; prints one line of "key=value" figures
//   bench_traffic_window --list         the cases
//
// The record of the open cases is a TrafficRecord of this process, its files in a fresh
// directory under the user's cache directory, filled directly with packets both ways until its
// bound drops the oldest. The floods and the paced streams come from the receive benchmark's
// device server (bench/receive/Peer.h) into the real window (TForm1) on loopback.
// See bench/traffic_window/README.md for what each figure means and for the figures recorded.

#include "ProcessFigures.h"
#include "app/Unit1.h"
#include "model/ByteSpool.h"
#include "model/traffic/TrafficLineFormat.h"
#include "model/traffic/TrafficLog.h"
#include "model/traffic/TrafficPackets.h"
#include "model/traffic/TrafficRecord.h"
#include "platform/ErrorReporter.h"
#include "platform/ProcessMemory.h"
#include "receive/Meters.h"
#include "receive/Peer.h"
#include "receive/Processes.h"
#include "widgets/traffic/TrafficView.h"
#include "widgets/traffic/TrafficWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace bench;

namespace {

// ---------------------------------------------------------------------------------------------
// Process figures

// Bytes this process has read through read() and pread() so far: a pass over the record's
// files shows here whether or not the system's cache held them.
qint64 bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    qint64 value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// The allocator's memory in use (small blocks and mapped ones), in MB.
double heapMb() {
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / 1e6;
}

// Starts the peak resident size (VmHWM) afresh from the size now.
void resetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// ---------------------------------------------------------------------------------------------
// Paints

// Watches the paints of a widget: the filter paints it itself (sending the event on) so that
// the time is taken once the paint is done, and then tells whoever waits.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }

    int paints = 0;
    qint64 lastEndNs = 0;   // when the last paint was done
    qint64 lastPaintNs = 0; // how long it took
    qint64 totalNs = 0;     // how long all paints took
    std::function<void()> painted;

    // Runs the event loop until the paint after the one counted as seen, or the time is up.
    bool waitPast(int seen, double seconds) {
        if (paints > seen)
            return true;
        QEventLoop loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        timeout.start(int(seconds * 1000));
        quit_ = [&] {
            if (paints > seen)
                loop.quit();
        };
        loop.exec();
        quit_ = {};
        return paints > seen;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || inside_)
            return false;
        inside_ = true;
        const qint64 start = nowNs();
        QCoreApplication::sendEvent(watched, event);
        lastEndNs = nowNs();
        inside_ = false;
        lastPaintNs = lastEndNs - start;
        totalNs += lastPaintNs;
        ++paints;
        if (painted)
            painted();
        if (quit_)
            quit_();
        return true;
    }

private:
    bool inside_ = false;
    std::function<void()> quit_;
};

// The time the window's thread spends delivering events to one window and to everything in it
// (its paints, its timers and so its refreshes, its layout), each event once however deeply
// others nest in it: what the window costs that thread, whatever else the machine is doing.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    void watch(const QObject* window) { watched_ = window; }
    qint64 watchedNs() const { return watchedNs_; }

    bool notify(QObject* receiver, QEvent* event) override {
        if (inside_ || !watched_ || !within(receiver))
            return QApplication::notify(receiver, event);
        inside_ = true;
        const qint64 start = nowNs();
        const bool handled = QApplication::notify(receiver, event);
        watchedNs_ += nowNs() - start;
        inside_ = false;
        return handled;
    }

private:
    bool within(const QObject* object) const {
        for (; object; object = object->parent())
            if (object == watched_)
                return true;
        return false;
    }

    const QObject* watched_ = nullptr;
    qint64 watchedNs_ = 0;
    bool inside_ = false;
};

TimedApplication* timedApplication() {
    return static_cast<TimedApplication*>(QCoreApplication::instance());
}

// Whether the view's last row is the last hex row (or the words) of the record's newest packet.
bool newestRowShown(TrafficView& view, const TrafficRecord& record) {
    const std::optional<TrafficPacket> last = LastPacket(record, view.GapUs());
    const std::optional<QByteArray> bytes = last ? PacketBytes(record, *last) : std::nullopt;
    const QStringList rows = view.VisibleRows();
    if (!bytes || rows.isEmpty())
        return false;
    if (last->direction == TrafficDirection::Event)
        return rows.last().endsWith(EventWords(*bytes));
    const qsizetype start = (bytes->size() - 1) / HexRowBytes * HexRowBytes;
    return rows.last().endsWith(HexRow(QByteArrayView(*bytes).sliced(start), start));
}

// ---------------------------------------------------------------------------------------------
// A full record

// A record of packets both ways as a device answering requests gives them: short requests,
// answers of up to 2 KiB (now and then in a burst of reads a millisecond apart, one packet), a
// settings record on the control connection now and then, an event now and then; 25 to 75 ms
// between packets. Filled until it is at its bound and has dropped its oldest bytes.
void fillRecord(TrafficRecord& record, qint64 boundBytes, Figures& f) {
    QByteArray noise(MiB, Qt::Uninitialized);
    quint64 x = 0x9E3779B97F4A7C15ull;
    const auto next = [&x] {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        return x * 0x2545F4914F6CDD1Dull;
    };
    for (char& c : noise)
        c = char(next() >> 56);
    const auto slice = [&](qsizetype length) {
        return QByteArrayView(noise).sliced(qsizetype(next() % quint64(MiB - length)), length);
    };
    const qint64 target = boundBytes + boundBytes / 8;
    const qint64 begin = nowNs();
    qint64 timeUs = 0, n = 0;
    while (record.EndPosition() < target) {
        const quint64 r = next();
        ++n;
        if (n % 5000 == 0) {
            record.AddEventAt(TrafficEvent::Connected,
                              QStringLiteral("Connected to 127.0.0.1, data port 4001, control "
                                             "port 4002"),
                              timeUs);
        } else if (n % 700 == 0) {
            record.AddAt(TrafficDirection::ControlReceived, slice(30), timeUs);
        } else if (n % 2) {
            record.AddAt(TrafficDirection::DataSent, slice(qsizetype(4 + r % 60)), timeUs);
        } else {
            const int reads = r % 40 == 0 ? 6 : 1;
            for (int i = 0; i < reads; ++i)
                record.AddAt(TrafficDirection::DataReceived, slice(qsizetype(16 + (r >> 8) % 2000)),
                             timeUs + i * 1000);
        }
        timeUs += 25'000 + qint64(r % 50'000);
    }
    // The newest packet is an answer, the row the view must show at the bottom.
    record.AddAt(TrafficDirection::DataReceived, slice(100), timeUs);
    f["fill_s"] = (nowNs() - begin) / 1e9;
    f["record_mib"] = record.BytesHeld() / double(MiB);
    f["record_chunks"] = double(record.EndChunk() - record.FirstChunk());
    f["dropped_mib"] = record.DroppedBytes() / double(MiB);
}

// A stand-in for the main window, shown first: the platform, the style and the fonts are up
// before the traffic window opens, as they are in the program.
std::unique_ptr<QPlainTextEdit> mainWindowStandIn() {
    auto edit = std::make_unique<QPlainTextEdit>();
    edit->setPlainText(QStringLiteral("The receive area"));
    edit->resize(465, 217);
    edit->show();
    waitUntil([] { return false; }, 0.2);
    return edit;
}

struct MoveTimes {
    std::vector<double> totalMs, handlerMs, paintMs;
    int missing = 0;
    int unchanged = 0;
};

// Opening the window over a record of mib (its bound; 0: a handful of packets), the newest rows
// painted; then Home, End, drags of the scroll bar, pages, a switch to text and back, each
// timed from the move to the end of the paint that shows it; and what the window added to the
// process's memory.
Figures openCase(double mib, bool bytewise) {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QDir().mkpath(cache);
    QTemporaryDir dir(cache + QStringLiteral("/bench-traffic-window-XXXXXX"));
    SetSpoolDirectory(dir.path());
    int boxes = 0;
    SetErrorReporter([&](const QString&) { ++boxes; });

    Figures f;
    const qint64 bound = std::max<qint64>(qint64(mib * MiB), 64 * 1024);
    TrafficRecord::Limits limits;
    limits.fileBytes = bound;
    TrafficRecord record(limits);
    if (bytewise) {
        // A device at 9600 baud read a byte at a time: a packet of 4096 reads, one a millisecond.
        const qint64 begin = nowNs();
        for (qint64 i = 0; record.EndPosition() < bound + bound / 8; ++i)
            record.AddAt(TrafficDirection::DataReceived,
                         QByteArrayView("0123456789ABCDEF").sliced(i % 16, 1), i * 1000);
        f["fill_s"] = (nowNs() - begin) / 1e9;
        f["record_mib"] = record.BytesHeld() / double(MiB);
        f["record_chunks"] = double(record.EndChunk() - record.FirstChunk());
    } else if (mib > 0) {
        fillRecord(record, bound, f);
    } else {
        for (int i = 0; i < 20; ++i)
            record.AddAt(i % 2 ? TrafficDirection::DataReceived : TrafficDirection::DataSent,
                         "request or answer", qint64(i) * 30'000);
        f["record_mib"] = record.BytesHeld() / double(MiB);
    }
    const auto standIn = mainWindowStandIn();

    // Opening: from the constructor to the end of the view's first paint.
    const double rss0 = rssMb(), heap0 = heapMb();
    resetPeakRss();
    const qint64 read0 = bytesRead();
    const long faults0 = minorFaults();
    const qint64 begin = nowNs();
    auto window = std::make_unique<TrafficWindow>(record);
    const qint64 constructed = nowNs();
    TrafficView& view = *window->view;
    PaintWatch watch(view.viewport());
    window->show();
    if (!watch.waitPast(0, 10))
        fail("the view was not painted");
    f["open_ms"] = (watch.lastEndNs - begin) / 1e6;
    f["open_constructor_ms"] = (constructed - begin) / 1e6;
    f["open_first_paint_ms"] = watch.lastPaintNs / 1e6;
    f["open_read_kib"] = (bytesRead() - read0) / 1024.0;
    f["open_page_faults"] = double(minorFaults() - faults0);
    f["open_newest_shown"] = newestRowShown(view, record) && view.Following();
    f["open_rows"] = view.VisibleRows().size();

    std::map<std::string, MoveTimes> moves;
    const auto timed = [&](const std::string& name, const std::function<void()>& move) {
        MoveTimes& m = moves[name];
        const QStringList before = view.VisibleRows();
        const int seen = watch.paints;
        const qint64 start = nowNs();
        move();
        const qint64 handled = nowNs();
        // A page down at the end moves nothing (and may paint nothing until the window's next
        // refresh): not a move. Asking for the rows lays them out here rather than in the paint.
        if (view.VisibleRows() == before) {
            ++m.unchanged;
            waitUntil([] { return false; }, 0.02);
            return;
        }
        if (!watch.waitPast(seen, 5)) {
            ++m.missing;
            return;
        }
        m.totalMs.push_back((watch.lastEndNs - start) / 1e6);
        if (qEnvironmentVariableIsSet("BENCH_MOVES"))
            std::fprintf(stderr, "%s %.3f ms, following %d\n", name.c_str(), m.totalMs.back(),
                         view.Following());
        m.handlerMs.push_back((handled - start) / 1e6);
        m.paintMs.push_back(watch.lastPaintNs / 1e6);
    };
    const auto key = [&](Qt::Key k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &press);
    };
    QScrollBar* bar = view.verticalScrollBar();
    // Places over the whole bar, in an order that jumps about, the same in every run.
    quint64 x = 12345;
    const auto somewhere = [&] {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        return bar->minimum() + int((x >> 33) % quint64(bar->maximum() - bar->minimum()));
    };
    const auto drags = [&](const std::string& name, int count) {
        bar->setSliderDown(true);
        for (int i = 0; i < count; ++i)
            timed(name, [&] { bar->setSliderPosition(somewhere()); });
        bar->setSliderDown(false);
    };
    for (int round = 0; round < 3; ++round) {
        timed("home", [&] { key(Qt::Key_Home); });
        timed("end", [&] { key(Qt::Key_End); });
    }
    drags("drag", 60);
    for (int i = 0; i < 10; ++i)
        timed("page_down", [&] { key(Qt::Key_PageDown); });
    for (int i = 0; i < 10; ++i)
        timed("page_up", [&] { key(Qt::Key_PageUp); });
    timed("to_text", [&] { window->co_view->setCurrentIndex(1); });
    drags("text_drag", 30);
    timed("text_home", [&] { key(Qt::Key_Home); });
    timed("text_end", [&] { key(Qt::Key_End); });
    timed("to_hex", [&] { window->co_view->setCurrentIndex(0); });
    f["end_newest_shown"] = newestRowShown(view, record) && view.Following();
    // What a person sees, to check by eye: BENCH_SHOT=FILE.png.
    if (const QString shot = qEnvironmentVariable("BENCH_SHOT"); !shot.isEmpty())
        view.grab().save(shot);

    for (const auto& [name, m] : moves) {
        f[name + "_worst_ms"] = percentile(m.totalMs, 1.0);
        f[name + "_median_ms"] = percentile(m.totalMs, 0.5);
        f[name + "_handler_worst_ms"] = percentile(m.handlerMs, 1.0);
        f[name + "_paint_worst_ms"] = percentile(m.paintMs, 1.0);
        if (m.missing)
            f[name + "_missing"] = m.missing;
        if (m.unchanged)
            f[name + "_unchanged"] = m.unchanged;
    }
    double worst = 0;
    for (const auto& [name, m] : moves)
        worst = std::max(worst, percentile(m.totalMs, 1.0));
    f["move_worst_ms"] = worst;

    // What the window added: resident and heap now, and the peak since it was made.
    f["window_rss_mb"] = rssMb() - rss0;
    f["window_peak_rss_mb"] = peakRssMb() - rss0;
    f["window_heap_mb"] = heapMb() - heap0;
    f["rss_before_window_mb"] = rss0;
    f["boxes"] = boxes;
    return f;
}

// ---------------------------------------------------------------------------------------------
// The window beside the receive area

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

// Opens the traffic window as Traffic… does, and waits for its first paint.
TrafficWindow& openTrafficWindow(TForm1& window, std::unique_ptr<PaintWatch>& watch) {
    window.ac_trafficClick(nullptr);
    TrafficWindow& traffic = *window.GetTrafficWindow();
    timedApplication()->watch(&traffic);
    watch = std::make_unique<PaintWatch>(traffic.view->viewport());
    traffic.view->viewport()->update();
    if (!watch->waitPast(0, 10))
        fail("the traffic window was not painted");
    return traffic;
}

// Fills the window's own record before the flood, with its own clock's times: a record at its
// bound drops its oldest chunks on every read, as after hours of use. The record is the
// window's, made as a plain object; only the benchmark writes to it from outside.
void prefill(const TForm1& window, qint64 bytes) {
    auto& record = const_cast<TrafficRecord&>(window.GetTrafficRecord());
    QByteArray piece(4096, 'p');
    for (qint64 at = 0; at < bytes; at += piece.size())
        record.Add((at / piece.size()) % 2 ? TrafficDirection::DataReceived
                                           : TrafficDirection::DataSent,
                   piece);
}

// A log the window runs during a flood: none, its lines, or the received bytes raw.
enum class FloodLog { None, Lines, Raw };

// The log of the window, started into a file in dir as Log to File… starts it with the window's
// defaults; and, sampled while it runs, how far the file is behind what the record took.
struct LogWatch {
    TrafficLog* log = nullptr;
    const TrafficRecord* record = nullptr;
    qint64 from = 0, written0 = 0;
    std::vector<std::pair<qint64, qint64>> samples; // (bytes taken, bytes written) since start

    LogWatch(TForm1& window, FloodLog form, const QString& dir) {
        if (form == FloodLog::None)
            return;
        log = &window.GetTrafficLog();
        record = &window.GetTrafficRecord();
        TrafficLog::Options options;
        options.form =
            form == FloodLog::Raw ? TrafficLog::Form::RawReceived : TrafficLog::Form::Lines;
        QString reason;
        const QString name = form == FloodLog::Raw ? QStringLiteral("received-log.bin")
                                                   : QStringLiteral("traffic-log.txt");
        if (!log->Start(QDir(dir).filePath(name), options, &reason))
            fail("the log did not start: " + reason.toStdString());
        from = record->EndPosition();
        written0 = log->BytesWritten();
    }
    void sample() {
        if (log)
            samples.emplace_back(record->EndPosition() - from, log->BytesWritten() - written0);
    }
    // After the flood: what the writer still had (the time to write it), then Stop; the bytes
    // written and left out; and the most the file was behind, in bytes taken (in lines, the
    // bytes written turned back at the log's mean bytes written a byte taken).
    void addTo(Figures& f) {
        if (!log)
            return;
        const qint64 drainBegin = nowNs();
        log->WriteNow();
        const qint64 stopBegin = nowNs();
        f["log_drain_ms"] = (stopBegin - drainBegin) / 1e6;
        log->Stop();
        f["log_stop_ms"] = (nowNs() - stopBegin) / 1e6;
        const qint64 taken = record->EndPosition() - from;
        const qint64 written = log->BytesWritten() - written0;
        f["log_taken_mib"] = taken / double(MiB);
        f["log_written_mib"] = written / double(MiB);
        f["log_bytes_per_byte"] = taken > 0 ? double(written) / double(taken) : 0;
        f["log_left_out_mib"] = log->BytesLeftOut() / double(MiB);
        const double perByte = std::max(f["log_bytes_per_byte"], 1e-9);
        double behind = 0;
        for (const auto& [t, w] : samples)
            behind = std::max(behind, double(t) - double(w) / perByte);
        f["log_peak_behind_mib"] = behind / double(MiB);
    }
};

// A flood into the receive area until its end line is shown, with the traffic window open (and
// following) or never opened, and a log running or not; the window's record filled to
// prefillMib first.
Figures floodCase(Kind kind, double mib, double prefillMib, bool open,
                  FloodLog logForm = FloodLog::None) {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QDir().mkpath(cache);
    QTemporaryDir dir(cache + QStringLiteral("/bench-traffic-window-XXXXXX"));
    SetSpoolDirectory(dir.path());
    const qint64 total = qint64(mib * MiB);
    Peer peer(kind, total);
    auto window = connectedWindow(peer);
    Figures f;
    const qint64 fillBegin = nowNs();
    prefill(*window, qint64(prefillMib * MiB));
    f["prefill_s"] = (nowNs() - fillBegin) / 1e9;
    std::unique_ptr<PaintWatch> watch;
    TrafficWindow* traffic = open ? &openTrafficWindow(*window, watch) : nullptr;
    LogWatch logWatch(*window, logForm, dir.path());
    waitUntil([] { return false; }, 0.2);

    const double rss0 = rssMb();
    const long faults0 = minorFaults();
    const int paints0 = watch ? watch->paints : 0;
    const qint64 paintNs0 = watch ? watch->totalNs : 0;
    const qint64 windowNs0 = timedApplication()->watchedNs();
    StallMeter stalls;
    peer.go = true;
    if (!waitUntil(
            [&] {
                logWatch.sample();
                return endLineShown(window->mm_receive);
            },
            600))
        fail("the flood was not shown within 600 s");
    const qint64 endNs = nowNs();
    f["seconds"] = (endNs - peer.startNs) / 1e9;
    f["mb_s"] = total / 1e6 / f["seconds"];
    stalls.addTo(f);
    logWatch.addTo(f);
    f["mb_per_gui_cpu_s"] = total / 1e6 / f["gui_cpu_s"];
    f["page_faults_k"] = (minorFaults() - faults0) / 1e3;
    f["rss_growth_mb"] = rssMb() - rss0;
    f["vmhwm_mb"] = peakRssMb();
    f["record_dropped_mib"] = window->GetTrafficRecord().DroppedBytes() / double(MiB);
    if (traffic) {
        f["traffic_paints_per_s"] = (watch->paints - paints0) / f["seconds"];
        // The view's own paints: what they cost the window's thread, a second and a paint.
        f["traffic_paint_ms_per_s"] = (watch->totalNs - paintNs0) / 1e6 / f["seconds"];
        f["traffic_paint_mean_ms"] =
            (watch->totalNs - paintNs0) / 1e6 / std::max(1, watch->paints - paints0);
        // All of the window: its paints, refreshes and layout; and its share of the thread.
        const double windowS = (timedApplication()->watchedNs() - windowNs0) / 1e9;
        f["traffic_window_ms_per_s"] = windowS * 1e3 / f["seconds"];
        f["traffic_window_share"] = windowS / f["gui_cpu_s"];
        // The newest packet is on screen a frame or two later.
        const int seen = watch->paints;
        watch->waitPast(seen, 1);
        f["traffic_following"] = traffic->view->Following();
        f["traffic_newest_shown"] = newestRowShown(*traffic->view, window->GetTrafficRecord());
    }
    return f;
}

// The numbered lines of the paced stream as the traffic view shows them, the rows of a packet
// joined again (in hex, their text columns, where CR and LF are dots): the number of the last
// whole line on screen, or -1.
int lastLineInView(TrafficView& view) {
    static const QRegularExpression text(QStringLiteral("#(\\d{8}) [^#‹]*‹CR›‹LF›"));
    static const QRegularExpression hex(QStringLiteral("#(\\d{8}) [^#.]*\\.\\."));
    const bool inHex = view.GetMode() == TrafficView::Mode::Hex;
    QString shown;
    for (const QString& row : view.VisibleRows())
        shown += row.mid(TrafficView::HeaderColumns + (inHex ? HexRowTextColumn : 0));
    int last = -1;
    for (const QRegularExpressionMatch& m : (inHex ? hex : text).globalMatch(shown))
        last = m.captured(1).toInt();
    return last;
}

// The same in the receive area: its last line, or the one before when the last is still empty.
int lastLineInReceiveArea(const QPlainTextEdit* view) {
    QTextBlock block = view->document()->lastBlock();
    const qsizetype whole = qsizetype(Peer::steadyLine(0).size()) - 2;
    for (int i = 0; i < 2 && block.isValid(); ++i, block = block.previous()) {
        const QString text = block.text();
        if (text.size() == whole && text.startsWith(QLatin1Char('#')))
            return text.mid(1, 8).toInt();
    }
    return -1;
}

// The delays from each line's send() to the end of the first paint that shows it.
struct Delays {
    std::vector<double> ms;
    int painted = -1;

    void seen(const Peer& peer, int last, qint64 at) {
        for (int line = painted + 1; line <= last; ++line)
            ms.push_back((at - peer.steadySentNs(line)) / 1e6);
        painted = std::max(painted, last);
    }
    void addTo(Figures& f, const std::string& name) const {
        f[name + "_delay_worst_ms"] = percentile(ms, 1.0);
        f[name + "_delay_p99_ms"] = percentile(ms, 0.99);
        f[name + "_delay_median_ms"] = percentile(ms, 0.5);
    }
};

// Numbered 46-byte lines at a serial line's rate (10 bits a byte) for the given time, with the
// traffic window open in hex or in text (or never opened): the delay from each line's send() to
// the paint that shows it, in the traffic view and in the receive area.
Figures pacedCase(double baud, double seconds, bool open, bool inText) {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QDir().mkpath(cache);
    QTemporaryDir dir(cache + QStringLiteral("/bench-traffic-window-XXXXXX"));
    SetSpoolDirectory(dir.path());
    const double bytesPerSecond = baud / 10;
    const qint64 intervalNs = qint64(std::llround(46e9 / bytesPerSecond));
    const int lines = int(seconds * 1e9 / double(intervalNs));
    Peer peer(lines, intervalNs, 0);
    auto window = connectedWindow(peer);
    std::unique_ptr<PaintWatch> watch;
    TrafficWindow* traffic = open ? &openTrafficWindow(*window, watch) : nullptr;
    if (traffic && inText) {
        traffic->co_view->setCurrentIndex(1);
        watch->waitPast(watch->paints, 1);
    }
    Delays inView, inReceiveArea;
    if (watch)
        watch->painted = [&] {
            inView.seen(peer, lastLineInView(*traffic->view), watch->lastEndNs);
        };
    PaintWatch receiveWatch(window->mm_receive->viewport());
    receiveWatch.painted = [&] {
        inReceiveArea.seen(peer, lastLineInReceiveArea(window->mm_receive), receiveWatch.lastEndNs);
    };
    waitUntil([] { return false; }, 0.2);
    StallMeter stalls;
    const int paints0 = watch ? watch->paints : 0;
    const qint64 paintNs0 = watch ? watch->totalNs : 0;
    const qint64 windowNs0 = timedApplication()->watchedNs();
    const qint64 start = nowNs();
    peer.go = true;
    peer.pace = true;
    const bool all = waitUntil(
        [&] {
            return peer.allSent && inReceiveArea.painted == lines - 1 &&
                   (!traffic || inView.painted == lines - 1);
        },
        seconds + 30);
    Figures f;
    f["seconds"] = (nowNs() - start) / 1e9;
    f["lines"] = lines;
    f["all_painted"] = all;
    if (traffic) {
        inView.addTo(f, "traffic");
        f["traffic_lines_painted"] = inView.painted + 1;
        f["traffic_paints_per_s"] = (watch->paints - paints0) / f["seconds"];
        f["traffic_paint_ms_per_s"] = (watch->totalNs - paintNs0) / 1e6 / f["seconds"];
    }
    inReceiveArea.addTo(f, "receive");
    stalls.addTo(f);
    if (traffic) {
        const double windowS = (timedApplication()->watchedNs() - windowNs0) / 1e9;
        f["traffic_window_ms_per_s"] = windowS * 1e3 / f["seconds"];
        f["traffic_window_share"] = windowS / f["gui_cpu_s"];
    }
    return f;
}

// ---------------------------------------------------------------------------------------------
// Cases and the driver

struct Case {
    std::string name;
    std::string what;
    std::vector<double> args, smokeArgs;
    std::function<Figures(const std::vector<double>&)> run;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = [] {
        std::vector<Case> v;
        v.push_back({"open",
                     "opening and moving over a full record of MIB (0: a few packets)",
                     {1024},
                     {8},
                     [](const std::vector<double>& a) { return openCase(a.at(0), false); }});
        v.push_back({"open-bytewise",
                     "the same over MIB read a byte a millisecond (packets of 4096 reads)",
                     {16},
                     {1},
                     [](const std::vector<double>& a) { return openCase(a.at(0), true); }});
        for (Kind k : {Kind::Lines, Kind::Random}) {
            for (bool open : {true, false}) {
                v.push_back({std::string("flood-") + kindName(k) + (open ? "-open" : "-closed"),
                             std::string("MIB flood shown, record filled to PREFILL first, "
                                         "traffic window ") +
                                 (open ? "open and following" : "never opened"),
                             {64, 1024},
                             {1, 4},
                             [k, open](const std::vector<double>& a) {
                                 return floodCase(k, a.at(0), a.at(1), open);
                             }});
            }
        }
        for (FloodLog form : {FloodLog::None, FloodLog::Lines, FloodLog::Raw}) {
            const char* name = form == FloodLog::None    ? "flood-no-log"
                               : form == FloodLog::Lines ? "flood-log-lines"
                                                         : "flood-log-raw";
            v.push_back({name,
                         std::string("MIB flood of KIND (0 lines, 1 no line breaks, 2 random "
                                     "bytes) shown, record filled to PREFILL first, traffic "
                                     "window never opened, ") +
                             (form == FloodLog::None    ? "no log"
                              : form == FloodLog::Lines ? "the traffic logged as lines"
                                                        : "the received bytes logged raw"),
                         {64, 1024, 0},
                         {1, 4, 0},
                         [form](const std::vector<double>& a) {
                             const Kind kind = a.at(2) == 1   ? Kind::NoBreak
                                               : a.at(2) == 2 ? Kind::Random
                                                              : Kind::Lines;
                             return floodCase(kind, a.at(0), a.at(1), false, form);
                         }});
        }
        for (const char* name : {"paced-hex", "paced-text", "paced-closed"}) {
            const bool open = name != std::string("paced-closed");
            const bool inText = name == std::string("paced-text");
            v.push_back(
                {name,
                 std::string("BAUD for SECONDS, traffic window ") + (!open    ? "never opened"
                                                                     : inText ? "open in text"
                                                                              : "open in hex"),
                 {115200, 10},
                 {115200, 1},
                 [open, inText](const std::vector<double>& a) {
                     return pacedCase(a.at(0), a.at(1), open, inText);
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

std::string number(double v) {
    if (std::isnan(v) || std::isinf(v))
        return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, std::fabs(v) >= 100 ? "%.0f" : "%.3g", v);
    return buf;
}

std::string words(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

// One row of the table: A alone, or A and B in turn (A B A B ...), with the median of the
// ratios of each pair's figures.
struct Plan {
    std::string title;
    std::vector<std::string> a, b;
    int rounds;
    std::vector<std::string> figures;
};

int runPlans(const std::vector<Plan>& plans) {
    int failures = 0;
    const std::string self = selfPath();
    std::printf("%-34s %-28s %10s %10s %8s\n", "run (A / B)", "figure (median)", "A", "B", "A/B");
    for (const Plan& plan : plans) {
        std::vector<Figures> as, bs;
        for (int r = 0; r < plan.rounds; ++r) {
            for (const auto* args : {&plan.a, &plan.b}) {
                if (args->empty())
                    continue;
                std::fprintf(stderr, "%s round %d, load %s\n", words(*args).c_str(), r + 1,
                             loadAverage().c_str());
                Run run = spawn(self, *args);
                if (!run.ok || run.figures.empty()) {
                    std::fprintf(stderr, "  FAILED\n");
                    ++failures;
                    continue;
                }
                run.figures["process_maxrss_mb"] = run.maxRssMb;
                std::string line;
                for (const auto& [k, v] : run.figures)
                    line += " " + k + "=" + number(v);
                std::fprintf(stderr, " %s\n", line.c_str());
                (args == &plan.a ? as : bs).push_back(run.figures);
            }
        }
        const auto values = [](const std::vector<Figures>& runs, const std::string& k) {
            std::vector<double> v;
            for (const Figures& f : runs)
                if (f.count(k))
                    v.push_back(f.at(k));
            return v;
        };
        for (const std::string& k : plan.figures) {
            std::vector<double> ratios;
            for (std::size_t i = 0; i < std::min(as.size(), bs.size()); ++i)
                if (as[i].count(k) && bs[i].count(k))
                    ratios.push_back(as[i].at(k) / bs[i].at(k));
            std::printf("%-34s %-28s %10s %10s %8s\n", plan.title.c_str(), k.c_str(),
                        number(median(values(as, k))).c_str(),
                        number(median(values(bs, k))).c_str(), number(median(ratios)).c_str());
        }
    }
    return failures;
}

std::vector<std::string> command(const std::string& name, const std::vector<double>& args) {
    std::vector<std::string> c{name};
    for (double a : args)
        c.push_back(number(a));
    return c;
}

int drive(bool smoke, int rounds, const std::string& only, double floodMib) {
    const auto args = [&](const std::string& name) {
        const Case& c = *findCase(name);
        return smoke ? c.smokeArgs : c.args;
    };
    const int r = smoke ? 1 : rounds;
    const std::vector<std::string> openFigures = {"open_ms",
                                                  "open_constructor_ms",
                                                  "open_first_paint_ms",
                                                  "open_read_kib",
                                                  "open_newest_shown",
                                                  "home_worst_ms",
                                                  "end_worst_ms",
                                                  "drag_worst_ms",
                                                  "drag_median_ms",
                                                  "page_down_worst_ms",
                                                  "page_up_worst_ms",
                                                  "to_text_worst_ms",
                                                  "text_drag_worst_ms",
                                                  "to_hex_worst_ms",
                                                  "move_worst_ms",
                                                  "window_rss_mb",
                                                  "window_peak_rss_mb",
                                                  "window_heap_mb",
                                                  "record_mib",
                                                  "record_chunks",
                                                  "fill_s"};
    const std::vector<std::string> floodFigures = {"mb_s",
                                                   "mb_per_gui_cpu_s",
                                                   "gui_cpu_s",
                                                   "stall_ms",
                                                   "stall_cpu_ms",
                                                   "vmhwm_mb",
                                                   "record_dropped_mib",
                                                   "traffic_paints_per_s",
                                                   "traffic_paint_mean_ms",
                                                   "traffic_paint_ms_per_s",
                                                   "traffic_window_ms_per_s",
                                                   "traffic_window_share",
                                                   "traffic_following",
                                                   "traffic_newest_shown"};
    const std::vector<std::string> pacedFigures = {"traffic_delay_worst_ms",
                                                   "traffic_delay_p99_ms",
                                                   "traffic_delay_median_ms",
                                                   "receive_delay_worst_ms",
                                                   "receive_delay_p99_ms",
                                                   "receive_delay_median_ms",
                                                   "traffic_paints_per_s",
                                                   "traffic_paint_ms_per_s",
                                                   "traffic_window_ms_per_s",
                                                   "traffic_window_share",
                                                   "stall_ms",
                                                   "gui_cpu_s",
                                                   "all_painted"};
    std::vector<Plan> plans;
    for (double mib : smoke ? std::vector<double>{8, 0} : std::vector<double>{1024, 64, 0})
        plans.push_back({"open " + number(mib) + " MiB",
                         command("open", {mib}),
                         {},
                         mib >= 1024 ? std::min(r, 3) : r,
                         openFigures});
    plans.push_back({"open-bytewise " + number(args("open-bytewise")[0]) + " MiB",
                     command("open-bytewise", args("open-bytewise")),
                     {},
                     r,
                     openFigures});
    for (const char* kind : {"lines", "random"}) {
        const std::string open = std::string("flood-") + kind + "-open";
        const std::string closed = std::string("flood-") + kind + "-closed";
        std::vector<double> a = args(open);
        if (floodMib > 0 && !smoke)
            a[0] = floodMib;
        plans.push_back(
            {open + " / closed", command(open, a), command(closed, a), r, floodFigures});
    }
    const std::vector<std::string> logFigures = {"mb_s",
                                                 "mb_per_gui_cpu_s",
                                                 "gui_cpu_s",
                                                 "stall_ms",
                                                 "vmhwm_mb",
                                                 "log_taken_mib",
                                                 "log_written_mib",
                                                 "log_bytes_per_byte",
                                                 "log_left_out_mib",
                                                 "log_peak_behind_mib",
                                                 "log_drain_ms",
                                                 "log_stop_ms"};
    // Lines, the flood of a device that talks; and data without line breaks, the fastest flood
    // the receive area shows, where the log's share of the cost is largest.
    for (const Kind kind :
         smoke ? std::vector<Kind>{Kind::Lines} : std::vector<Kind>{Kind::Lines, Kind::NoBreak}) {
        for (const char* form : {"lines", "raw"}) {
            const std::string logged = std::string("flood-log-") + form;
            std::vector<double> a = args(logged);
            if (floodMib > 0 && !smoke)
                a[0] = floodMib;
            a[2] = kind == Kind::NoBreak ? 1 : 0;
            plans.push_back({logged + " (" + kindName(kind) + ") / no-log", command(logged, a),
                             command("flood-no-log", a), r, logFigures});
        }
    }
    for (double baud : smoke ? std::vector<double>{115200} : std::vector<double>{115200, 921600}) {
        for (const char* mode : {"hex", "text"}) {
            std::vector<double> a = args("paced-closed");
            a[0] = baud;
            const std::string name = std::string("paced-") + mode;
            plans.push_back({"paced " + number(baud) + " " + mode + " / closed", command(name, a),
                             command("paced-closed", a), smoke ? 1 : std::min(r, 3), pacedFigures});
        }
    }
    if (!only.empty())
        plans.erase(
            std::remove_if(plans.begin(), plans.end(),
                           [&](const Plan& p) { return p.title.find(only) == std::string::npos; }),
            plans.end());
    return runPlans(plans);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--list") {
        for (const Case& c : cases()) {
            std::string defaults;
            for (double a : c.args)
                defaults += " " + number(a);
            std::printf("%-20s%-12s %s\n", c.name.c_str(), defaults.c_str(), c.what.c_str());
        }
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!args.empty() && args[0][0] != '-') {
        const Case* c = findCase(args[0]);
        if (!c) {
            std::fprintf(stderr, "unknown case %s; try --list\n", args[0].c_str());
            return 2;
        }
        std::vector<double> values = c->args;
        for (std::size_t i = 1; i < args.size() && i - 1 < values.size(); ++i)
            values[i - 1] = std::stod(args[i]);
        TuneProcessMemory();
        TimedApplication app(argc, argv);
        const Figures f = c->run(values);
        std::printf("@ case=%s", c->name.c_str());
        for (const auto& [key, value] : f)
            std::printf(" %s=%.6g", key.c_str(), value);
        std::printf("\n");
        std::fflush(stdout);
        // A window over a full record, or a flooded one, holds much; tearing it down measures
        // nothing.
        _exit(0);
    }
    bool smoke = false;
    int rounds = 5;
    std::string only;
    double floodMib = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--smoke") {
            smoke = true;
        } else if (args[i] == "--rounds" && i + 1 < args.size()) {
            rounds = std::stoi(args[++i]);
        } else if (args[i] == "--only" && i + 1 < args.size()) {
            only = args[++i];
        } else if (args[i] == "--flood-mib" && i + 1 < args.size()) {
            floodMib = std::stod(args[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_traffic_window [--rounds N] [--only TEXT] "
                                 "[--flood-mib N] | --smoke | "
                                 "--list | "
                                 "CASE [ARGS]\n");
            return 2;
        }
    }
    return drive(smoke, rounds, only, floodMib) == 0 ? 0 : 1;
}
