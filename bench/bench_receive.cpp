// Measures the receive area of the real window (TForm1) fed by a device server on loopback:
// floods, a steady stream, start-up, and the alternatives that explain its design. Every case
// runs in a process of its own, so memory figures do not mix; the driver runs the cases, in
// turn with another build of this benchmark when one is given, and prints medians and ratios.
//
//   bench_receive                   every case once, as a table
//   bench_receive --vs DIR          every case, this build (A) and the build in DIR (B) in turn
//   bench_receive --smoke           every case once with tiny sizes; checks only that it runs
//   bench_receive CASE [SIZE]       one case; prints one line of "key=value" figures
//   bench_receive --list            the cases
//
// See bench/README.md for what each figure means and for the figures recorded.

#include "ProcessFigures.h"
#include "app/Unit1.h"
#include "connection/ReceiveAppender.h"
#include "connection/ReceiveRenderer.h"
#include "protocol/PortSettings.h"
// A version of the client that tunes its allocator at start-up: the benchmark does as its
// main() does.
#if __has_include("platform/ProcessMemory.h")
#include "platform/ProcessMemory.h"
#define OSTREL_TUNES_PROCESS_MEMORY 1
#endif

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Figures = std::map<std::string, double>;

constexpr qint64 MiB = 1024 * 1024;
// What one send() of the peer offers the socket at most.
constexpr std::size_t SendChunk = 256 * 1024;
// What the peer sends after the flood: the last line, which shows that everything is shown.
constexpr char EndLine[] = "END OF FLOOD 4f1c9a";

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "bench_receive: %s\n", why.c_str());
    std::fflush(stderr);
    _exit(1);
}

// ---------------------------------------------------------------------------------------------
// What the device sends

enum class Kind { Lines, NoBreak, Random };

// One period of the stream, repeated, and long enough that a send of SendChunk bytes can start
// anywhere in the first period: the peer sends slices of it and generates nothing while it
// floods. Random bytes repeat every MiB, which no part of the client can notice.
struct Pattern {
    std::vector<char> bytes;
    std::size_t period = 0;

    // Where the stream continues at position pos, and how much of it is contiguous here.
    std::pair<const char*, std::size_t> at(qint64 pos) const {
        const std::size_t offset = std::size_t(pos % qint64(period));
        return {bytes.data() + offset, bytes.size() - offset};
    }
};

Pattern patternOf(Kind kind) {
    std::vector<char> one;
    switch (kind) {
    case Kind::Lines: // 80 printable characters and CR LF per line
        for (int line = 0; line < 95; ++line) {
            for (int col = 0; col < 80; ++col)
                one.push_back(char(0x20 + (line + col) % 95));
            one.push_back('\r');
            one.push_back('\n');
        }
        break;
    case Kind::NoBreak:
        for (int i = 0; i < 94; ++i)
            one.push_back(char(0x21 + i));
        break;
    case Kind::Random: {
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (qint64 i = 0; i < MiB; ++i) {
            x ^= x >> 12;
            x ^= x << 25;
            x ^= x >> 27;
            one.push_back(char((x * 0x2545F4914F6CDD1Dull) >> 56));
        }
        break;
    }
    }
    Pattern p;
    p.period = one.size();
    while (p.bytes.size() < p.period + SendChunk)
        p.bytes.insert(p.bytes.end(), one.begin(), one.end());
    return p;
}

QByteArray bytesOf(Kind kind, qint64 total) {
    const Pattern p = patternOf(kind);
    QByteArray out;
    out.reserve(total);
    for (qint64 pos = 0; pos < total;) {
        auto [data, n] = p.at(pos);
        n = std::size_t(std::min<qint64>(qint64(n), total - pos));
        out.append(data, qsizetype(n));
        pos += qint64(n);
    }
    return out;
}

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::Lines:
        return "lines";
    case Kind::NoBreak:
        return "nobreak";
    case Kind::Random:
        return "random";
    }
    return "";
}

// ---------------------------------------------------------------------------------------------
// The device server: a thread with a data and a control listener on 127.0.0.1, port 0

int listenLoopback(quint16& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        fail("cannot listen on loopback");
    port = ntohs(a.sin_port);
    return fd;
}

class Peer {
public:
    // Flood: total bytes of the pattern as fast as the socket takes them, then EndLine after a
    // line break. Steady: first the prefill lines as fast as the socket takes them (none, or
    // enough to fill the scrollback); then, once pace is set, one 46-byte numbered line every
    // intervalNs for steadyLines lines.
    Peer(Kind kind, qint64 total)
        : pattern_(patternOf(kind))
        , total_(total) {
        start();
    }
    Peer(int steadyLines, qint64 intervalNs, int prefillLines)
        : steadyLines_(steadyLines)
        , steadyIntervalNs_(intervalNs)
        , steadySentNs_(std::size_t(steadyLines)) {
        for (int n = 0; n < prefillLines; ++n)
            prefill_ += prefillLine(n);
        start();
    }
    ~Peer() {
        stop = true;
        thread_.join();
        for (int fd : {dataListen_, controlListen_, data_})
            if (fd >= 0)
                ::close(fd);
        for (int fd : controls_)
            ::close(fd);
    }

    quint16 dataPort = 0;
    quint16 controlPort = 0;

    // The peer thread's processor time: not the window's.
    qint64 threadCpuNs() {
        clockid_t clock;
        timespec t{};
        if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 ||
            clock_gettime(clock, &t) != 0)
            return 0;
        return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }

    std::atomic<bool> accepted{false}; // the data connection is up
    std::atomic<bool> go{false};       // start sending
    std::atomic<bool> pace{false};     // steady: start the paced lines (after the prefill)
    std::atomic<bool> prefillSent{false};
    std::atomic<bool> stop{false}; // stop sending (and end the thread)
    std::atomic<bool> allSent{false};
    std::atomic<qint64> sent{0};
    std::atomic<qint64> startNs{0};

    qint64 streamLength() const { return total_ + qint64(endBytes_.size()); }
    qint64 steadySentNs(int line) const { return steadySentNs_[std::size_t(line)].load(); }
    int steadyLines() const { return steadyLines_; }

    // When each "PING<n>" the client sent arrived, by n.
    std::map<int, qint64> pings() {
        std::lock_guard lock(pingMutex_);
        return pings_;
    }

    // The line numbered n of the steady stream.
    static std::string steadyLine(int n) {
        char line[64];
        std::snprintf(line, sizeof line, "#%08d %-34s\r\n", n, "steady 230400 baud");
        return line;
    }
    // The line numbered n of what fills the scrollback first: as long as a steady line, and
    // told apart from one by its first character.
    static std::string prefillLine(int n) {
        char line[64];
        std::snprintf(line, sizeof line, "=%08d %-34s\r\n", n, "scrollback filled first");
        return line;
    }

private:
    void start() {
        dataListen_ = listenLoopback(dataPort);
        controlListen_ = listenLoopback(controlPort);
        endBytes_ = std::string("\r\n") + EndLine;
        thread_ = std::thread([this] { run(); });
    }

    void run() {
        std::vector<pollfd> fds;
        while (!stop) {
            const bool prefilling = steadyLines_ > 0 && prefillPos_ < prefill_.size();
            const bool sending = go && data_ >= 0 && !allSent && (steadyLines_ == 0 || prefilling);
            const bool pacing = go && pace && steadyLines_ > 0 && data_ >= 0 && !prefilling;
            fds.clear();
            fds.push_back({dataListen_, POLLIN, 0});
            fds.push_back({controlListen_, POLLIN, 0});
            if (data_ >= 0)
                fds.push_back({data_, short(POLLIN | (sending ? POLLOUT : 0)), 0});
            for (int fd : controls_)
                fds.push_back({fd, POLLIN, 0});
            qint64 timeoutNs = sending ? 100'000'000 : 5'000'000;
            if (pacing)
                timeoutNs = steadyTimeoutNs();
            const timespec timeout{time_t(timeoutNs / 1'000'000'000),
                                   long(timeoutNs % 1'000'000'000)};
            if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0)
                continue;
            if (go && startNs == 0)
                startNs = nowNs();
            if (pacing && paceStartNs_ == 0)
                paceStartNs_ = nowNs();
            for (const pollfd& p : fds) {
                if (!p.revents)
                    continue;
                if (p.fd == dataListen_) {
                    const int fd = ::accept4(dataListen_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd >= 0 && data_ < 0) {
                        data_ = fd;
                        accepted = true;
                    } else if (fd >= 0) {
                        ::close(fd);
                    }
                } else if (p.fd == controlListen_) {
                    const int fd = ::accept4(controlListen_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd >= 0)
                        controls_.push_back(fd);
                } else if (p.fd == data_) {
                    if (p.revents & POLLIN)
                        readData();
                    if ((p.revents & POLLOUT) && steadyLines_ > 0)
                        writePrefill();
                    else if (p.revents & POLLOUT)
                        writeFlood();
                } else {
                    char sink[4096];
                    ::recv(p.fd, sink, sizeof sink, MSG_DONTWAIT);
                }
            }
            if (pacing)
                writeSteady();
        }
    }

    void writePrefill() {
        const ssize_t w = ::send(data_, prefill_.data() + prefillPos_,
                                 prefill_.size() - prefillPos_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0)
            prefillPos_ += std::size_t(w);
        if (prefillPos_ == prefill_.size())
            prefillSent = true;
    }

    void writeFlood() {
        const qint64 pos = sent;
        const char* data;
        std::size_t n;
        if (pos < total_) {
            std::tie(data, n) = pattern_.at(pos);
            n = std::size_t(std::min<qint64>({qint64(n), qint64(SendChunk), total_ - pos}));
        } else {
            data = endBytes_.data() + (pos - total_);
            n = std::size_t(streamLength() - pos);
        }
        const ssize_t w = ::send(data_, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0)
            sent += w;
        if (sent == streamLength())
            allSent = true;
    }

    qint64 dueNs(int line) const { return paceStartNs_ + qint64(line) * steadyIntervalNs_; }

    qint64 steadyTimeoutNs() const {
        if (nextSteady_ >= steadyLines_)
            return 5'000'000;
        const qint64 due = paceStartNs_ == 0 ? 0 : dueNs(nextSteady_);
        return std::clamp<qint64>(due - nowNs(), 0, 2'000'000);
    }

    void writeSteady() {
        while (nextSteady_ < steadyLines_ && nowNs() >= dueNs(nextSteady_)) {
            const std::string line = steadyLine(nextSteady_);
            steadySentNs_[std::size_t(nextSteady_)] = nowNs();
            // 46 bytes always fit the socket's buffer at these rates.
            if (::send(data_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
                fail("steady stream: short send");
            sent += qint64(line.size());
            ++nextSteady_;
        }
        if (nextSteady_ == steadyLines_)
            allSent = true;
    }

    void readData() {
        char buf[4096];
        const ssize_t n = ::recv(data_, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            return;
        const qint64 at = nowNs();
        received_.append(buf, std::size_t(n));
        std::size_t p;
        while ((p = received_.find("PING")) != std::string::npos && received_.size() >= p + 12) {
            const int id = std::atoi(received_.substr(p + 4, 8).c_str());
            {
                std::lock_guard lock(pingMutex_);
                pings_.emplace(id, at);
            }
            received_.erase(0, p + 12);
        }
        if (received_.size() > 64 && received_.find("PING") == std::string::npos)
            received_.clear();
    }

    Pattern pattern_;
    qint64 total_ = 0;
    std::string endBytes_;
    int steadyLines_ = 0;
    qint64 steadyIntervalNs_ = 0;
    int nextSteady_ = 0;
    qint64 paceStartNs_ = 0;
    std::vector<std::atomic<qint64>> steadySentNs_;
    std::string prefill_;
    std::size_t prefillPos_ = 0;

    int dataListen_ = -1;
    int controlListen_ = -1;
    int data_ = -1;
    std::vector<int> controls_;
    std::string received_;
    std::mutex pingMutex_;
    std::map<int, qint64> pings_;
    std::thread thread_;
};

// ---------------------------------------------------------------------------------------------
// The window's side

qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Minor page faults of the process so far: each costs about 20 us on the machine the
// figures were taken on, so large fresh allocations weigh more there than elsewhere.
long minorFaults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

// The machine's own pauses. On a virtual machine the host stops a virtual processor now and
// then (here for 100 ms at a time, several times a minute when the host is busy), and a thread
// that was running on it is charged the whole pause as its own processor time. One thread per
// processor, bound to it and scheduled ahead of ordinary threads where the system allows it
// (SCHED_FIFO), sleeps 1 ms at a time and notes every wake-up that came more than PauseNs late:
// the times that processor did not run at all, whatever the window's thread was doing on it.
class PauseSentinel {
public:
    static constexpr qint64 PauseNs = 2'000'000;

    PauseSentinel() {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        sched_getaffinity(0, sizeof allowed, &allowed);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                threads_.emplace_back([this, cpu] { run(cpu); });
    }
    ~PauseSentinel() {
        stop_ = true;
        for (std::thread& t : threads_)
            t.join();
    }

    // How much of [from, to] processor cpu spent paused.
    qint64 overlapNs(int cpu, qint64 from, qint64 to) const {
        std::lock_guard lock(mutex_);
        qint64 sum = 0;
        for (const Pause& p : pauses_)
            if (p.cpu == cpu)
                sum += std::max<qint64>(0, std::min(p.toNs, to) - std::max(p.fromNs, from));
        return sum;
    }
    qint64 worstNs() const {
        std::lock_guard lock(mutex_);
        qint64 worst = 0;
        for (const Pause& p : pauses_)
            worst = std::max(worst, p.toNs - p.fromNs);
        return worst;
    }
    // Whether every sentinel runs ahead of ordinary threads; if not, a busy processor delays it
    // and the pauses it notes may hold the window's own work.
    bool realtime() const { return realtimeThreads_ == int(threads_.size()); }

    void print() const {
        std::lock_guard lock(mutex_);
        for (const Pause& p : pauses_)
            if (p.toNs - p.fromNs > 8'000'000)
                std::fprintf(stderr, "pause of processor %d: %.6f to %.6f s\n", p.cpu,
                             p.fromNs / 1e9, p.toNs / 1e9);
    }

private:
    struct Pause {
        int cpu;
        qint64 fromNs, toNs;
    };

    void run(int cpu) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        const sched_param priority{1};
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0)
            ++realtimeThreads_;
        while (!stop_) {
            const qint64 due = nowNs() + 1'000'000;
            const timespec pause{0, 1'000'000};
            ::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
            const qint64 woke = nowNs();
            if (woke - due > PauseNs) {
                std::lock_guard lock(mutex_);
                pauses_.push_back({cpu, due, woke});
            }
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> realtimeThreads_{0};
    mutable std::mutex mutex_;
    std::vector<Pause> pauses_;
    std::vector<std::thread> threads_;
};

// Started on first use, for the rest of the run.
const PauseSentinel& pauseSentinel() {
    static const PauseSentinel sentinel;
    return sentinel;
}

// Records the longest gap between ticks of a 1 ms timer: how long the event loop was unable to
// handle input or painting. On a shared machine a gap also holds the time the thread waited
// for a processor; the processor time the thread itself used in its longest such gap says
// how long our code kept the loop busy. Of that, what fell into a pause of the whole machine
// (PauseSentinel) is not the window's own: stall_own_cpu_ms leaves it out.
class StallMeter : public QObject {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 wall = nowNs(), cpu = threadCpuNs();
            if (wall - lastWall_ > maxGap_) {
                maxGap_ = wall - lastWall_;
                maxGapEndNs_ = wall;
            }
            maxCpuGap_ = std::max(maxCpuGap_, cpu - lastCpu_);
            keepBusiest({lastWall_, wall, cpu - lastCpu_, sched_getcpu()});
            lastWall_ = wall;
            lastCpu_ = cpu;
        });
        lastWall_ = nowNs();
        lastCpu_ = threadCpuNs();
        cpu0_ = lastCpu_;
        timer_.start(1);
    }
    double maxGapMs() const { return maxGap_ / 1e6; }
    double maxBusyMs() const { return maxCpuGap_ / 1e6; }
    // Processor time of the window's thread since the meter started.
    double threadCpuSeconds() const { return (threadCpuNs() - cpu0_) / 1e9; }

    void addTo(Figures& f) const {
        // For a profile taken with "perf record -k CLOCK_MONOTONIC": where to look.
        if (qEnvironmentVariableIsSet("BENCH_STALL_TIMES"))
            std::fprintf(stderr, "longest stall: %.6f to %.6f s (CLOCK_MONOTONIC)\n",
                         (maxGapEndNs_ - maxGap_) / 1e9, maxGapEndNs_ / 1e9);
        f["stall_ms"] = maxGapMs();
        f["stall_cpu_ms"] = maxBusyMs();
        // The busiest gaps with the machine's pauses taken out, and how many of them still
        // held the loop for more than 8 ms (counted among the Busiest only).
        qint64 own = 0;
        int over8 = 0;
        for (const Gap& g : busiest_) {
            const qint64 o =
                std::max<qint64>(0, g.cpuNs - sentinel_.overlapNs(g.cpu, g.fromNs, g.toNs));
            own = std::max(own, o);
            over8 += o > 8'000'000;
        }
        if (qEnvironmentVariableIsSet("BENCH_STALL_TIMES")) {
            for (const Gap& g : busiest_)
                if (g.cpuNs > 8'000'000)
                    std::fprintf(stderr,
                                 "busy gap on processor %d: %.6f to %.6f s, %.2f ms busy, %.2f ms "
                                 "paused\n",
                                 g.cpu, g.fromNs / 1e9, g.toNs / 1e9, g.cpuNs / 1e6,
                                 sentinel_.overlapNs(g.cpu, g.fromNs, g.toNs) / 1e6);
            sentinel_.print();
        }
        f["stall_own_cpu_ms"] = own / 1e6;
        f["stalls_own_over_8ms"] = over8;
        f["machine_pause_worst_ms"] = sentinel_.worstNs() / 1e6;
        f["sentinel_realtime"] = sentinel_.realtime();
        f["gui_cpu_s"] = threadCpuSeconds();
    }

private:
    struct Gap {
        qint64 fromNs, toNs, cpuNs;
        int cpu; // where the window's thread ran at the end of the gap
    };
    static constexpr std::size_t Busiest = 64;

    void keepBusiest(const Gap& g) {
        if (busiest_.size() < Busiest) {
            busiest_.push_back(g);
            return;
        }
        auto least = std::min_element(busiest_.begin(), busiest_.end(),
                                      [](const Gap& a, const Gap& b) { return a.cpuNs < b.cpuNs; });
        if (g.cpuNs > least->cpuNs)
            *least = g;
    }

    const PauseSentinel& sentinel_ = pauseSentinel();
    QTimer timer_;
    qint64 lastWall_ = 0, lastCpu_ = 0, cpu0_ = 0;
    qint64 maxGap_ = 0, maxCpuGap_ = 0;
    qint64 maxGapEndNs_ = 0;
    std::vector<Gap> busiest_;
};

// Runs the event loop until done() holds or the time is up; says whether done() held.
bool waitUntil(const std::function<bool()>& done, double seconds) {
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    bool ok = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        ok = done();
        if (ok || clock.elapsed() > seconds * 1000)
            loop.quit();
    });
    poll.start(2);
    loop.exec();
    return ok;
}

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

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::size_t(std::min<double>(v.size() - 1, std::floor(p * v.size())))];
}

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

qint64 processCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Context switches of the window's thread so far (each wake-up from a wait is one).
long windowThreadSwitches() {
    std::ifstream status("/proc/self/task/" + std::to_string(getpid()) + "/status");
    std::string line;
    long n = 0;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            n += std::stol(line.substr(line.find(':') + 1));
    return n;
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

// ---------------------------------------------------------------------------------------------
// Floods on the control connection: valid settings records or garbage as fast as the socket
// takes them, with or without a data flood beside them

enum class ControlKind { None, Records, Garbage };

// A record with device bytes everywhere; what the boxes show of it is given by baud, line and
// handshake.
TPortSettingsRecord settingsRecord(std::uint8_t baud, std::uint8_t line, std::uint16_t handshake,
                                   std::uint8_t seed) {
    TPortSettingsRecord r;
    for (std::size_t i = 0; i < r.Bytes.size(); ++i)
        r.Bytes[i] = std::uint8_t(seed + i * 7);
    r.SetBaudCode(baud);
    r.SetLineControl(line);
    r.SetHandshakeFlags(handshake);
    r.SetCommand(1);
    return r;
}

// The flood alternates between two records (115200 even 7 2 RTS/CTS, 19200 odd 8 1 XON/XOFF);
// the last record after it (9600 none 8 1 none) is seen nowhere else.
const TPortSettingsRecord FloodRecordA = settingsRecord(15, 0x1E, 0x0091, 0x40);
const TPortSettingsRecord FloodRecordB = settingsRecord(2, 0x0B, 0x3C0F, 0x11);
const TPortSettingsRecord LastRecord = settingsRecord(3, 0x03, 0x3003, 0x5A);

Pattern controlPattern(ControlKind kind) {
    if (kind == ControlKind::Garbage)
        return patternOf(Kind::Random);
    Pattern p;
    p.period = 2 * TPortSettingsRecord::Size;
    while (p.bytes.size() < p.period + SendChunk) {
        p.bytes.insert(p.bytes.end(), FloodRecordA.Bytes.begin(), FloodRecordA.Bytes.end());
        p.bytes.insert(p.bytes.end(), FloodRecordB.Bytes.begin(), FloodRecordB.Bytes.end());
    }
    return p;
}

// The device server of the control floods, a thread of its own. Phase one: the floods for the
// given time; then the control stream is completed to a whole record and LastRecord follows
// (lastSentNs: when send() has taken its last byte), and the data flood stops. Phase two
// (floodAgain): both floods again, until the client closes the connections (dataClosedNs,
// controlClosedNs). It records when each "PING<n>" arrived on the data connection.
class ControlPeer {
public:
    ControlPeer(ControlKind control, bool data, double seconds)
        : controlPattern_(controlPattern(control))
        , dataPattern_(patternOf(Kind::Lines))
        , control_(control)
        , data_(data)
        , floodNs_(qint64(seconds * 1e9)) {
        dataListen_ = listenLoopback(dataPort);
        controlListen_ = listenLoopback(controlPort);
        thread_ = std::thread([this] { run(); });
    }
    ~ControlPeer() {
        stop = true;
        thread_.join();
        for (int fd : {dataListen_, controlListen_, dataFd_, controlFd_})
            if (fd >= 0)
                ::close(fd);
    }

    quint16 dataPort = 0;
    quint16 controlPort = 0;
    std::atomic<bool> accepted{false}; // both connections are up
    std::atomic<bool> go{false};
    std::atomic<bool> floodAgain{false};
    std::atomic<bool> stop{false};
    std::atomic<qint64> startNs{0};
    std::atomic<qint64> lastSentNs{0};
    std::atomic<qint64> dataClosedNs{0};
    std::atomic<qint64> controlClosedNs{0};
    // Bytes sent in phase one.
    std::atomic<qint64> dataSent{0};
    std::atomic<qint64> controlSent{0};

    std::map<int, qint64> pings() {
        std::lock_guard lock(pingMutex_);
        return pings_;
    }

private:
    enum class Phase { Flood, Ending, Between, Again };

    void run() {
        std::vector<pollfd> fds;
        while (!stop) {
            if (go && startNs == 0)
                startNs = nowNs();
            if (phase_ == Phase::Flood && startNs && nowNs() - startNs >= floodNs_)
                phase_ = Phase::Ending;
            if (phase_ == Phase::Between && floodAgain)
                phase_ = Phase::Again;
            const bool flooding = go && (phase_ == Phase::Flood || phase_ == Phase::Again);
            const bool controlOut =
                controlFd_ >= 0 && !controlClosedNs &&
                ((flooding && control_ != ControlKind::None) || phase_ == Phase::Ending);
            const bool dataOut = dataFd_ >= 0 && !dataClosedNs && flooding && data_;
            fds.clear();
            fds.push_back({dataListen_, POLLIN, 0});
            fds.push_back({controlListen_, POLLIN, 0});
            if (dataFd_ >= 0 && !dataClosedNs)
                fds.push_back({dataFd_, short(POLLIN | (dataOut ? POLLOUT : 0)), 0});
            if (controlFd_ >= 0 && !controlClosedNs)
                fds.push_back({controlFd_, short(POLLIN | (controlOut ? POLLOUT : 0)), 0});
            if (::poll(fds.data(), fds.size(), 2) <= 0)
                continue;
            for (const pollfd& p : fds) {
                if (!p.revents)
                    continue;
                if (p.fd == dataListen_ || p.fd == controlListen_) {
                    const int fd = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
                    int& slot = p.fd == dataListen_ ? dataFd_ : controlFd_;
                    if (fd >= 0 && slot < 0)
                        slot = fd;
                    else if (fd >= 0)
                        ::close(fd);
                    accepted = dataFd_ >= 0 && controlFd_ >= 0;
                    continue;
                }
                if (p.revents & (POLLIN | POLLHUP | POLLERR))
                    readFrom(p.fd);
                if ((p.revents & POLLOUT) && p.fd == dataFd_ && !dataClosedNs)
                    writeData();
                if ((p.revents & POLLOUT) && p.fd == controlFd_ && !controlClosedNs)
                    writeControl();
            }
        }
    }

    void readFrom(int fd) {
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n <= 0) {
            (fd == dataFd_ ? dataClosedNs : controlClosedNs) = nowNs();
            return;
        }
        if (fd != dataFd_)
            return; // the opening request
        const qint64 at = nowNs();
        received_.append(buf, std::size_t(n));
        std::size_t p;
        while ((p = received_.find("PING")) != std::string::npos && received_.size() >= p + 12) {
            const int id = std::atoi(received_.substr(p + 4, 8).c_str());
            {
                std::lock_guard lock(pingMutex_);
                pings_.emplace(id, at);
            }
            received_.erase(0, p + 12);
        }
        if (received_.size() > 64 && received_.find("PING") == std::string::npos)
            received_.clear();
    }

    bool sendSome(int fd, const char* data, std::size_t n, qint64& sent) {
        const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            sent += w;
            return true;
        }
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            (fd == dataFd_ ? dataClosedNs : controlClosedNs) = nowNs();
        return false;
    }

    void writeData() {
        auto [data, n] = dataPattern_.at(dataPos_);
        sendSome(dataFd_, data, std::min(n, SendChunk), dataPos_);
        if (phase_ == Phase::Flood)
            dataSent = dataPos_;
    }

    void writeControl() {
        constexpr qint64 Size = qint64(TPortSettingsRecord::Size);
        if (phase_ != Phase::Ending) {
            auto [data, n] = controlPattern_.at(controlPos_);
            sendSome(controlFd_, data, std::min(n, SendChunk), controlPos_);
            if (phase_ == Phase::Flood)
                controlSent = controlPos_;
            return;
        }
        if (controlPos_ % Size != 0) { // complete the record under way
            auto [data, n] = controlPattern_.at(controlPos_);
            sendSome(controlFd_, data, std::min<std::size_t>(n, Size - controlPos_ % Size),
                     controlPos_);
            return;
        }
        const char* last = reinterpret_cast<const char*>(LastRecord.Bytes.data());
        qint64 at = lastPos_;
        if (sendSome(controlFd_, last + at, std::size_t(Size - at), at))
            lastPos_ = at;
        if (lastPos_ == Size) {
            lastSentNs = nowNs();
            phase_ = Phase::Between;
        }
    }

    Pattern controlPattern_, dataPattern_;
    ControlKind control_;
    bool data_;
    qint64 floodNs_;
    Phase phase_ = Phase::Flood;
    qint64 dataPos_ = 0, controlPos_ = 0, lastPos_ = 0;
    int dataListen_ = -1, controlListen_ = -1, dataFd_ = -1, controlFd_ = -1;
    std::string received_;
    std::mutex pingMutex_;
    std::map<int, qint64> pings_;
    std::thread thread_;
};

bool lastRecordShown(const TForm1& window) {
    return PortSettings == LastRecord && window.co_baudrate->currentText() == "9600" &&
           window.co_parity->currentText() == "none" && window.co_databits->currentText() == "8" &&
           window.co_stopbits->currentText() == "1" && window.co_handshake->currentText() == "none";
}

// Runs the event loop until done() holds (checked every millisecond) or the time is up;
// returns when done() was first seen to hold, 0 if it never did.
qint64 timeWhen(const std::function<bool()>& done, double seconds) {
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    qint64 at = 0;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            at = nowNs();
        if (at || clock.elapsed() > seconds * 1000)
            loop.quit();
    });
    poll.start(1);
    loop.exec();
    return at;
}

// A control flood (or none) for the given time, a data flood beside it or not. Send is
// clicked at every tenth of the flood (posted to the event loop, as input arrives); after
// the flood the time until the boxes show the last record is taken; then both floods run
// again, Disconnect is clicked 3 s into them, and the time until the peer sees both connections
// closed is taken.
Figures controlFlood(ControlKind control, bool data, double seconds) {
    // A client that cannot keep up gets this long for what should take a moment.
    constexpr double GiveUpSeconds = 60;
    ControlPeer peer(control, data, seconds);
    auto window = std::make_unique<TForm1>();
    Form1 = window.get();
    window->show();
    window->ed_ip->setText(QStringLiteral("127.0.0.1"));
    window->ed_dataport->setText(QString::number(peer.dataPort));
    window->ed_controlport->setText(QString::number(peer.controlPort));
    window->bt_connect->click();
    if (!waitUntil([&] { return peer.accepted && window->bt_set->isEnabled(); }, 10))
        fail("the window did not connect");
    QCoreApplication::processEvents();

    Figures f;
    std::atomic<bool> done{false};
    std::vector<std::atomic<qint64>> pingPosted(10), pingHandled(10);
    std::thread sampler([&] {
        for (int id = 1; id < 10 && !done; ++id) {
            while (!done && (!peer.startNs || nowNs() - peer.startNs < qint64(seconds * 1e8) * id))
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (done)
                break;
            pingPosted[std::size_t(id)] = nowNs();
            QMetaObject::invokeMethod(
                window.get(),
                [&, id] {
                    pingHandled[std::size_t(id)] = nowNs();
                    window->ed_send->setText(QStringLiteral("PING%1").arg(id, 8, 10, QChar('0')));
                    window->bt_send->click();
                },
                Qt::QueuedConnection);
        }
    });

    StallMeter stalls;
    const double rss0 = rssMb();
    peer.go = true;
    // Phase one, then the last record.
    const qint64 shownNs = timeWhen(
        [&] { return peer.lastSentNs != 0 && lastRecordShown(*window); }, seconds + GiveUpSeconds);
    done = true;
    sampler.join();
    waitUntil([&] { return peer.pings().size() >= 9; }, 1);
    f["data_mb_s"] = peer.dataSent / 1e6 / seconds;
    f["control_mb_s"] = peer.controlSent / 1e6 / seconds;
    if (shownNs)
        f["shown_after_end_ms"] = (shownNs - peer.lastSentNs) / 1e6;
    else
        f["shown_missing"] = 1;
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
        worstHandled = std::max(worstHandled, (it->second - pingHandled[std::size_t(id)]) / 1e6);
    }
    f["send_worst_ms"] = worstPosted;
    f["send_click_to_peer_worst_ms"] = worstHandled;
    f["send_missing"] = missing;

    // Phase two: Disconnect three seconds into the floods (at most the flood's length), when a
    // client that falls behind has a backlog again.
    peer.floodAgain = true;
    // Posted from another thread, as input arrives, whatever the window's thread is doing.
    std::atomic<qint64> posted{0}, handled{0};
    std::thread clicker([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(3.0, seconds)));
        posted = nowNs();
        QMetaObject::invokeMethod(
            window.get(),
            [&] {
                handled = nowNs();
                window->bt_disconnect->click();
            },
            Qt::QueuedConnection);
    });
    const qint64 closedAt = timeWhen(
        [&] { return posted && peer.dataClosedNs && peer.controlClosedNs; }, 3 + GiveUpSeconds);
    clicker.join();
    if (closedAt) {
        const qint64 closed = std::max(peer.dataClosedNs.load(), peer.controlClosedNs.load());
        f["disconnect_ms"] = (closed - posted) / 1e6;
        f["disconnect_click_to_closed_ms"] = (closed - handled) / 1e6;
    } else {
        f["disconnect_missing"] = 1;
    }
    stalls.addTo(f);
    f["rss_start_mb"] = rss0;
    f["rss_end_mb"] = rssMb();
    f["vmhwm_mb"] = peakRssMb();
    return f;
}

// ---------------------------------------------------------------------------------------------
// Cases

struct Case {
    std::string name;
    std::string what;
    double size;      // MiB, or seconds for the steady stream
    double smokeSize; // the same in the small mode
    std::function<Figures(double size)> run;
};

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

int runCase(const Case& c, double size) {
    const Figures f = c.run(size);
    std::printf("@ case=%s size=%g", c.name.c_str(), size);
    for (const auto& [key, value] : f)
        std::printf(" %s=%.6g", key.c_str(), value);
    std::printf("\n");
    std::fflush(stdout);
    // A flooded window may hold a large backlog; tearing it down measures nothing.
    _exit(0);
}

// ---------------------------------------------------------------------------------------------
// The driver: each case in a child process

struct Run {
    bool ok = false;
    double wallMs = 0;
    // User and system time of the whole process (their sum is the scheduler's own run time; the
    // split between them is sampled at the clock tick).
    double cpuMs = 0;
    double maxRssMb = 0;
    long pageFaults = 0;
    Figures figures;
};

Run spawn(const std::string& exe, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    Run run;
    pid_t pid;
    const qint64 t0 = nowNs();
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        fail("cannot start " + exe);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.wallMs = (nowNs() - t0) / 1e6;
    run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    run.maxRssMb = usage.ru_maxrss * 1024 / 1e6;
    run.pageFaults = usage.ru_minflt + usage.ru_majflt;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("@ ", 0) != 0)
            continue;
        std::istringstream words(line.substr(2));
        std::string word;
        while (words >> word) {
            const auto eq = word.find('=');
            if (eq == std::string::npos)
                continue;
            char* end = nullptr;
            const double v = std::strtod(word.c_str() + eq + 1, &end);
            if (end && *end == 0)
                run.figures[word.substr(0, eq)] = v;
        }
    }
    return run;
}

std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

double median(std::vector<double> v) {
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The figures of one case as runs of the programs that take part: A (this build), B (the
// other), and the ceiling or yardstick beside them.
struct Row {
    std::string what;
    std::map<std::string, std::vector<Figures>> runs; // by program
};

class Driver {
public:
    Driver(std::string self, std::string other, bool smoke)
        : self_(std::move(self))
        , other_(std::move(other))
        , smoke_(smoke) {}

    int failures = 0;

    // Runs the named programs in turn, rounds times.
    void measure(const std::string& title,
                 const std::vector<std::pair<std::string, std::vector<std::string>>>& programs,
                 int rounds) {
        for (int r = 0; r < rounds; ++r) {
            for (const auto& [who, command] : programs) {
                if (who == "B" && other_.empty())
                    continue;
                const std::string exe = command[0];
                const std::vector<std::string> args(command.begin() + 1, command.end());
                std::fprintf(stderr, "[%s] %-16s %s round %d, load %s\n", now().c_str(),
                             title.c_str(), who.c_str(), r + 1, loadAverage().c_str());
                Run run = spawn(exe, args);
                if (!run.ok || run.figures.empty()) {
                    std::fprintf(stderr, "  FAILED: %s\n", exe.c_str());
                    ++failures;
                    continue;
                }
                run.figures["process_wall_ms"] = run.wallMs;
                run.figures["process_cpu_ms"] = run.cpuMs;
                run.figures["process_page_faults"] = double(run.pageFaults);
                run.figures["process_maxrss_mb"] = run.maxRssMb;
                std::string line;
                for (const auto& [k, v] : run.figures)
                    line += " " + k + "=" + number(v);
                std::fprintf(stderr, "  %s\n", line.c_str());
                rows_[title].runs[who].push_back(run.figures);
                order(title);
            }
        }
    }

    void runAll(const std::vector<std::string>& only, int floodRounds, int showRounds,
                int controlRounds, int steadyRounds, int startupRounds) {
        const auto want = [&](const std::string& n) {
            return only.empty() || std::find(only.begin(), only.end(), n) != only.end();
        };
        const std::string dirA = folder(self_), dirB = other_;
        const auto caseRun = [&](const std::string& exeDir, const std::string& name) {
            const Case& c = *findCase(name);
            return std::vector<std::string>{exeDir + "/bench_receive", name,
                                            number(smoke_ ? c.smokeSize : c.size)};
        };
        for (const char* kind : {"lines", "nobreak", "random"}) {
            const std::string show = std::string("show-") + kind;
            const std::string recv = std::string("recv-") + kind;
            if (want(show))
                measure(show,
                        {{"ceiling", caseRun(dirA, recv)},
                         {"A", caseRun(dirA, show)},
                         {"B", caseRun(dirB, show)}},
                        smoke_ ? 1 : showRounds);
        }
        if (want("steady"))
            measure("steady", {{"A", caseRun(dirA, "steady")}, {"B", caseRun(dirB, "steady")}},
                    smoke_ ? 1 : 2);
        for (const char* name : {"steady-full-230400", "steady-full-921600"})
            if (want(name))
                measure(name, {{"A", caseRun(dirA, name)}, {"B", caseRun(dirB, name)}},
                        smoke_ ? 1 : steadyRounds);
        if (want("idle"))
            measure("idle", {{"A", caseRun(dirA, "idle")}, {"B", caseRun(dirB, "idle")}},
                    smoke_ ? 1 : 3);
        if (want("startup"))
            measure("startup",
                    {{"bare", {dirA + "/bench_startup_bare", "-platform", "offscreen"}},
                     {"A", {dirA + "/bench_startup_window", "-platform", "offscreen"}},
                     {"B", {dirB + "/bench_startup_window", "-platform", "offscreen"}}},
                    smoke_ ? 1 : startupRounds);
        for (const char* m : {"1", "4"}) {
            const std::string append = std::string("append-") + m;
            if (want(append) || want(std::string("settext-") + m))
                measure(append,
                        {{"A", caseRun(dirA, append)},
                         {"settext", caseRun(dirA, std::string("settext-") + m)}},
                        1);
        }
        for (const char* kind : {"lines", "nobreak", "random"}) {
            const std::string flood = std::string("flood-") + kind;
            if (want(flood))
                measure(flood, {{"A", caseRun(dirA, flood)}, {"B", caseRun(dirB, flood)}},
                        smoke_ ? 1 : floodRounds);
        }
        for (const char* name : {"control-records", "control-garbage"})
            if (want(name))
                measure(name, {{"A", caseRun(dirA, name)}, {"B", caseRun(dirB, name)}},
                        smoke_ ? 1 : controlRounds);
        if (want("control-data"))
            measure("control-data",
                    {{"data-only", caseRun(dirA, "data-only")},
                     {"A", caseRun(dirA, "control-data")},
                     {"B", caseRun(dirB, "control-data")}},
                    smoke_ ? 1 : controlRounds);
        if (want("data-only"))
            measure("data-only",
                    {{"A", caseRun(dirA, "data-only")}, {"B", caseRun(dirB, "data-only")}},
                    smoke_ ? 1 : controlRounds);
        if (smoke_)
            return;
        for (int bound : {256, 1024, 4096, 16384}) {
            const std::string n = "nobreak" + std::to_string(bound);
            if (!only.empty() && want(n))
                measure(n, {{"A", caseRun(dirA, n)}}, 1);
        }
    }

    // Medians of the figures (the headline ones unless all), and their ratios.
    void print(bool all) const {
        static const std::map<std::string, std::vector<std::string>> headline = {
            {"show",
             {"mb_s", "mb_per_gui_cpu_s", "vmhwm_mb", "stall_ms", "stall_cpu_ms",
              "stall_own_cpu_ms", "gui_cpu_s", "page_faults_k"}},
            {"flood",
             {"mb_s", "mb_per_gui_cpu_s", "sent_mib", "vmhwm_mb", "rss_t1q_mb", "rss_t2q_mb",
              "rss_t3q_mb", "rss_t4q_mb", "rss_growth_2nd_half_mb", "stall_ms", "stall_cpu_ms",
              "stall_own_cpu_ms", "machine_pause_worst_ms", "send_worst_ms",
              "send_click_to_peer_worst_ms", "send_missing", "capped_at_s", "capped_at_mib"}},
            {"steady",
             {"paint_delay_worst_ms", "paint_delay_p99_ms", "paint_delay_median_ms",
              "paint_delay_own_worst_ms", "paint_delay_own_p99_ms", "paint_delay_own_median_ms",
              "stall_ms", "stall_cpu_ms", "stall_own_cpu_ms", "stalls_own_over_8ms",
              "machine_pause_worst_ms", "gui_cpu_s", "paints_per_s", "trims", "page_faults_k",
              "vmhwm_mb", "rss_end_mb"}},
            {"idle",
             {"idle_cpu_ms", "idle_cpu_pct", "idle_wakeups_per_s", "idle_unfocused_cpu_ms",
              "idle_unfocused_cpu_pct", "idle_unfocused_wakeups_per_s"}},
            {"startup",
             {"process_wall_ms", "process_cpu_ms", "main_to_paint_ms", "app_ms", "form_ms",
              "process_maxrss_mb", "process_page_faults"}},
            {"append", {"seconds", "mb_s", "stall_ms", "stall_cpu_ms", "gui_cpu_s"}},
            {"nobreak", {"mb_s", "stall_ms", "stall_cpu_ms", "vmhwm_mb"}},
            {"control",
             {"send_worst_ms", "send_click_to_peer_worst_ms", "send_missing", "disconnect_ms",
              "disconnect_click_to_closed_ms", "shown_after_end_ms", "data_mb_s", "control_mb_s",
              "vmhwm_mb", "stall_ms", "stall_cpu_ms", "gui_cpu_s"}},
            {"data",
             {"send_worst_ms", "send_click_to_peer_worst_ms", "disconnect_ms",
              "disconnect_click_to_closed_ms", "shown_after_end_ms", "data_mb_s", "vmhwm_mb",
              "stall_ms", "stall_cpu_ms"}},
        };
        std::printf("%-14s %-28s %9s %9s %9s %-8s %7s %7s %7s\n", "case", "figure (median)", "A",
                    "B", "other", "(other)", "A/B", "A/oth", "B/oth");
        for (const std::string& title : order_) {
            const Row& row = rows_.at(title);
            std::string otherName;
            for (const auto& [who, runs] : row.runs)
                if (who != "A" && who != "B")
                    otherName = who;
            std::vector<std::string> keys;
            if (!all)
                keys = headline.at(title.substr(0, title.find_first_of("-0123456789")));
            for (const auto& [who, runs] : row.runs)
                for (const Figures& f : runs)
                    for (const auto& [k, v] : f)
                        if (all && std::find(keys.begin(), keys.end(), k) == keys.end())
                            keys.push_back(k);
            for (const std::string& k : keys) {
                const double a = med(row, "A", k), b = med(row, "B", k), o = med(row, otherName, k);
                if (std::isnan(a) && std::isnan(b) && std::isnan(o))
                    continue;
                std::printf("%-14s %-28s %9s %9s %9s %-8s %7s %7s %7s\n", title.c_str(), k.c_str(),
                            number(a).c_str(), number(b).c_str(), number(o).c_str(),
                            otherName.c_str(), number(a / b).c_str(), number(a / o).c_str(),
                            number(b / o).c_str());
            }
        }
    }

private:
    static std::string folder(const std::string& path) {
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? "." : path.substr(0, slash);
    }
    static std::string number(double v) {
        if (std::isnan(v) || std::isinf(v))
            return "-";
        char buf[32];
        std::snprintf(buf, sizeof buf, std::fabs(v) >= 100 ? "%.0f" : "%.3g", v);
        return buf;
    }
    static std::string now() {
        const std::time_t t = std::time(nullptr);
        char buf[16];
        std::strftime(buf, sizeof buf, "%H:%M:%S", std::gmtime(&t));
        return buf;
    }
    static double med(const Row& row, const std::string& who, const std::string& key) {
        const auto it = row.runs.find(who);
        if (it == row.runs.end())
            return NAN;
        std::vector<double> values;
        for (const Figures& f : it->second)
            if (f.count(key))
                values.push_back(f.at(key));
        return median(values);
    }
    void order(const std::string& title) {
        if (std::find(order_.begin(), order_.end(), title) == order_.end())
            order_.push_back(title);
    }

    std::string self_, other_;
    bool smoke_;
    std::map<std::string, Row> rows_;
    std::vector<std::string> order_;
};

std::string selfPath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        fail("cannot find this program");
    return std::string(buf, std::size_t(n));
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--list") {
        for (const Case& c : cases())
            std::printf("%-16s %6g  %s\n", c.name.c_str(), c.size, c.what.c_str());
        return 0;
    }
    if (!args.empty() && args[0][0] != '-') {
        const Case* c = findCase(args[0]);
        if (!c) {
            std::fprintf(stderr, "unknown case %s; try --list\n", args[0].c_str());
            return 2;
        }
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef OSTREL_TUNES_PROCESS_MEMORY
        if (!qEnvironmentVariableIsSet("BENCH_NO_MEMORY_TUNING"))
            TuneProcessMemory();
#endif
        QApplication app(argc, argv);
        return runCase(*c, args.size() > 1 ? std::stod(args[1]) : c->size);
    }

    std::string other;
    std::vector<std::string> only;
    bool smoke = false;
    int floodRounds = 1, showRounds = 3, controlRounds = 3, steadyRounds = 2, startupRounds = 15;
    bool all = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--smoke")
            smoke = true;
        else if (args[i] == "--all")
            all = true;
        else if (args[i] == "--vs" && i + 1 < args.size())
            other = args[++i];
        else if (args[i] == "--only" && i + 1 < args.size()) {
            std::istringstream names(args[++i]);
            std::string n;
            while (std::getline(names, n, ','))
                only.push_back(n);
        } else if (args[i] == "--flood-rounds" && i + 1 < args.size())
            floodRounds = std::stoi(args[++i]);
        else if (args[i] == "--show-rounds" && i + 1 < args.size())
            showRounds = std::stoi(args[++i]);
        else if (args[i] == "--control-rounds" && i + 1 < args.size())
            controlRounds = std::stoi(args[++i]);
        else if (args[i] == "--steady-rounds" && i + 1 < args.size())
            steadyRounds = std::stoi(args[++i]);
        else if (args[i] == "--startup-rounds" && i + 1 < args.size())
            startupRounds = std::stoi(args[++i]);
        else {
            std::fprintf(stderr, "usage: bench_receive [--vs BUILD_DIR] [--only CASE,...] "
                                 "[--flood-rounds N] [--show-rounds N] [--control-rounds N] "
                                 "[--steady-rounds N] [--startup-rounds N] "
                                 "[--all] | --smoke | --list | CASE [SIZE]\n");
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Driver driver(selfPath(), other, smoke);
    driver.runAll(only, floodRounds, showRounds, controlRounds, steadyRounds, startupRounds);
    driver.print(all);
    return driver.failures == 0 ? 0 : 1;
}
