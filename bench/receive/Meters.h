#pragma once

// What the receive benchmark measures on the window's side: processor time, page faults, the
// machine's own pauses, the event loop's stalls, and waiting in the event loop.

#include "Figures.h"

#include <QTimer>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

// Processor time of the calling thread.
qint64 threadCpuNs();
// Minor page faults of the process so far: each costs about 20 us on the machine the
// figures were taken on, so large fresh allocations weigh more there than elsewhere.
long minorFaults();
double processCpuSeconds();
qint64 processCpuNs();
// Context switches of the window's thread so far (each wake-up from a wait is one).
long windowThreadSwitches();
double percentile(std::vector<double> v, double p);

// The machine's own pauses. On a virtual machine the host stops a virtual processor now and
// then (here for 100 ms at a time, several times a minute when the host is busy), and a thread
// that was running on it is charged the whole pause as its own processor time. One thread per
// processor, bound to it and scheduled ahead of ordinary threads where the system allows it
// (SCHED_FIFO), sleeps 1 ms at a time and notes every wake-up that came more than PauseNs late:
// the times that processor did not run at all, whatever the window's thread was doing on it.
class PauseSentinel {
public:
    static constexpr qint64 PauseNs = 2'000'000;

    PauseSentinel();
    ~PauseSentinel();

    // How much of [from, to] processor cpu spent paused.
    qint64 overlapNs(int cpu, qint64 from, qint64 to) const;
    qint64 worstNs() const;
    // Whether every sentinel runs ahead of ordinary threads; if not, a busy processor delays it
    // and the pauses it notes may hold the window's own work.
    bool realtime() const { return realtimeThreads_ == int(threads_.size()); }

    void print() const;

private:
    struct Pause {
        int cpu;
        qint64 fromNs, toNs;
    };

    void run(int cpu);

    std::atomic<bool> stop_{false};
    std::atomic<int> realtimeThreads_{0};
    mutable std::mutex mutex_;
    std::vector<Pause> pauses_;
    std::vector<std::thread> threads_;
};

// Started on first use, for the rest of the run.
const PauseSentinel& pauseSentinel();

// Records the longest gap between ticks of a 1 ms timer: how long the event loop was unable to
// handle input or painting. On a shared machine a gap also holds the time the thread waited
// for a processor; the processor time the thread itself used in its longest such gap says
// how long our code kept the loop busy. Of that, what fell into a pause of the whole machine
// (PauseSentinel) is not the window's own: stall_own_cpu_ms leaves it out.
class StallMeter : public QObject {
public:
    StallMeter();
    double maxGapMs() const { return maxGap_ / 1e6; }
    double maxBusyMs() const { return maxCpuGap_ / 1e6; }
    // Processor time of the window's thread since the meter started.
    double threadCpuSeconds() const { return (threadCpuNs() - cpu0_) / 1e9; }

    void addTo(Figures& f) const;

private:
    struct Gap {
        qint64 fromNs, toNs, cpuNs;
        int cpu; // where the window's thread ran at the end of the gap
    };
    static constexpr std::size_t Busiest = 64;

    void keepBusiest(const Gap& g);

    const PauseSentinel& sentinel_ = pauseSentinel();
    QTimer timer_;
    qint64 lastWall_ = 0, lastCpu_ = 0, cpu0_ = 0;
    qint64 maxGap_ = 0, maxCpuGap_ = 0;
    qint64 maxGapEndNs_ = 0;
    std::vector<Gap> busiest_;
};

// Runs the event loop until done() holds or the time is up; says whether done() held.
bool waitUntil(const std::function<bool()>& done, double seconds);
// Runs the event loop until done() holds (checked every millisecond) or the time is up;
// returns when done() was first seen to hold, 0 if it never did.
qint64 timeWhen(const std::function<bool()>& done, double seconds);

} // namespace bench
