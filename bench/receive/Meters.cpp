/*
 * Reads clocks and counters of the process and its threads, and watches the window's event loop.
 * PauseSentinel keeps one pinned thread per allowed processor, and each appends its late wake-ups
 * to a mutex-guarded list. StallMeter ticks a 1 ms timer on the window's thread and keeps the
 * longest gap and the 64 busiest ones. Its addTo then takes out of each busy gap the pauses the
 * sentinel saw on the same processor. waitUntil and timeWhen wait in a nested event loop, so other
 * events keep being handled while they wait.
 */
#include "Meters.h"

#include "ProcessFigures.h"

#include <QElapsedTimer>
#include <QEventLoop>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace bench {

qint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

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

qint64 processCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Reads the entry of the first thread, whose task id equals the process id, so the sentinels and
// the peer thread are not counted; voluntary and involuntary switches are added together.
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

// The index is floor(p·n), clamped to the last element: of 10 values, p = 0.5 gives v[5] and p =
// 0.99 gives v[9]. Empty input gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::size_t(std::min<double>(v.size() - 1, std::floor(p * v.size())))];
}

PauseSentinel::PauseSentinel() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            threads_.emplace_back([this, cpu] { run(cpu); });
}

PauseSentinel::~PauseSentinel() {
    stop_ = true;
    for (std::thread& t : threads_)
        t.join();
}

// Sums each pause's intersection with [from, to], and disjoint pauses count 0: a pause from 10 to
// 15 ms and a window from 12 to 20 ms give 3 ms.
qint64 PauseSentinel::overlapNs(int cpu, qint64 from, qint64 to) const {
    std::lock_guard lock(mutex_);
    qint64 sum = 0;
    for (const Pause& p : pauses_)
        if (p.cpu == cpu)
            sum += std::max<qint64>(0, std::min(p.toNs, to) - std::max(p.fromNs, from));
    return sum;
}

qint64 PauseSentinel::worstNs() const {
    std::lock_guard lock(mutex_);
    qint64 worst = 0;
    for (const Pause& p : pauses_)
        worst = std::max(worst, p.toNs - p.fromNs);
    return worst;
}

void PauseSentinel::print() const {
    std::lock_guard lock(mutex_);
    for (const Pause& p : pauses_)
        if (p.toNs - p.fromNs > 8'000'000)
            std::fprintf(stderr, "pause of processor %d: %.6f to %.6f s\n", p.cpu, p.fromNs / 1e9,
                         p.toNs / 1e9);
}

// SCHED_FIFO needs privilege; when it is refused the thread stays ordinary and realtime() turns
// false.
void PauseSentinel::run(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    const sched_param priority{1};
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0)
        ++realtimeThreads_;
    while (!stop_) {
        // A wake-up due 1 ms ahead that comes 3.5 ms late is stored as a pause from due to woke;
        // one that is 1.5 ms late is dropped.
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

// Built once, on the first call from any thread, and kept for the rest of the run.
const PauseSentinel& pauseSentinel() {
    static const PauseSentinel sentinel;
    return sentinel;
}

// Each tick measures the wall time and the thread's processor time since the previous tick, so a
// blocked loop shows up as one long gap at the next tick. sched_getcpu names the processor on
// which that gap's pauses are looked up.
StallMeter::StallMeter() {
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
    // The baselines are taken just before the timer starts, so the first gap runs from
    // construction.
    lastWall_ = nowNs();
    lastCpu_ = threadCpuNs();
    cpu0_ = lastCpu_;
    timer_.start(1);
}

void StallMeter::addTo(Figures& f) const {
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

// Fills up to Busiest, then replaces the least busy gap only when the new gap is strictly busier.
void StallMeter::keepBusiest(const Gap& g) {
    if (busiest_.size() < Busiest) {
        busiest_.push_back(g);
        return;
    }
    auto least = std::min_element(busiest_.begin(), busiest_.end(),
                                  [](const Gap& a, const Gap& b) { return a.cpuNs < b.cpuNs; });
    if (g.cpuNs > least->cpuNs)
        *least = g;
}

// done() is checked only on 2 ms ticks. The deadline is tested after it, so false means done()
// never held before the time ran out.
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

// The time recorded is that of the 1 ms tick that first saw done(), which can be up to one tick
// after it became true.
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

} // namespace bench
