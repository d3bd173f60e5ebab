// Find over a full traffic record: how fast TrafficFinder and TrafficCounter search it from the
// system's file cache, and how long the event loop waits for them.
//
//   bench_find [MIB]     a record of MIB (default 1024) of 4 KiB chunks, sent and received in
//                        turn, in its temporary files under the user's cache directory
//   bench_find --smoke   the same with 8 MiB (part of bench_smoke)
//
// Five bytes (02 51 50 57 03) are planted across two sent chunks near the end and again near
// the start; the rest are pseudo-random. forward finds the one near the end from just after the
// one near the start, backward the one near the start from just before the one near the end (so
// each searches nearly every byte), count counts both; each twice (the second run is the figure
// that counts: nothing left to fault in).

#include "ProcessFigures.h"
#include "model/ByteSpool.h"
#include "model/traffic/TrafficFind.h"
#include "model/traffic/TrafficRecord.h"
#include "platform/ErrorReporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <type_traits>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr qsizetype ChunkBytes = 4096;

long pageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

struct Figures {
    double seconds = 0;
    double sliceWorstMs = 0; // the longest pass: between progress signals, or to the result
    double stallMs = 0;      // the longest gap between ticks of a 1 ms timer
    long faults = 0;
    int passes = 0;
    int ticks = 0;
    double firstTickMs = 0; // from the start to the first tick
    QString result;
};

// Runs start() until done is emitted, as the window's event loop would.
template <typename Runner, typename Done>
Figures measure(Runner& runner, Done done, const std::function<void()>& start,
                const std::function<QString(const QList<QVariant>&)>& describe) {
    Figures f;
    QEventLoop loop;
    qint64 last = nowNs(), lastTick = nowNs(), worstSlice = 0, worstTick = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        const qint64 now = nowNs();
        if (f.ticks++ > 0)
            worstTick = std::max(worstTick, now - lastTick);
        else
            f.firstTickMs = double(now - lastTick) / 1e6;
        lastTick = now;
    });
    const auto slice = [&] {
        const qint64 now = nowNs();
        worstSlice = std::max(worstSlice, now - last);
        last = now;
        ++f.passes;
    };
    QObject::connect(&runner, &Runner::progress, &loop, slice);
    QObject::connect(&runner, done, &loop, [&](auto... values) {
        slice();
        f.result = describe({QVariant::fromValue(values)...});
        loop.quit();
    });
    if constexpr (std::is_same_v<Runner, TrafficFinder>) {
        QObject::connect(&runner, &TrafficFinder::notFound, &loop, [&] {
            slice();
            f.result = QStringLiteral("not found");
            loop.quit();
        });
    }
    QObject::connect(&runner, &Runner::failed, &loop, [&](const QString& reason) {
        f.result = QStringLiteral("failed: ") + reason;
        loop.quit();
    });
    const long faults = pageFaults();
    const qint64 begin = nowNs();
    ticker.start();
    last = lastTick = nowNs();
    start();
    loop.exec();
    f.seconds = double(nowNs() - begin) / 1e9;
    f.faults = pageFaults() - faults;
    f.sliceWorstMs = double(worstSlice) / 1e6;
    f.stallMs = double(worstTick) / 1e6;
    runner.disconnect(&loop);
    return f;
}

void print(const char* name, int round, const Figures& f, qint64 bytes) {
    std::printf("%s_%d_gb_s=%.2f\n", name, round, double(bytes) / 1e9 / f.seconds);
    std::printf("%s_%d_seconds=%.3f\n", name, round, f.seconds);
    std::printf("%s_%d_slice_worst_ms=%.2f\n", name, round, f.sliceWorstMs);
    std::printf("%s_%d_stall_ms=%.2f\n", name, round, f.stallMs);
    std::printf("%s_%d_passes=%d\n", name, round, f.passes);
    std::printf("%s_%d_ticks=%d\n", name, round, f.ticks);
    std::printf("%s_%d_first_tick_ms=%.2f\n", name, round, f.firstTickMs);
    std::printf("%s_%d_page_faults_k=%.1f\n", name, round, double(f.faults) / 1000);
    std::printf("%s_%d_result=%s\n", name, round, qPrintable(f.result));
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool smoke = args.value(0) == QStringLiteral("--smoke");
    const qint64 mib = smoke ? 8 : args.isEmpty() ? 1024 : args[0].toLongLong();
    if (mib < 1) {
        std::fprintf(stderr, "usage: bench_find [MIB | --smoke]\n");
        return 2;
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QDir().mkpath(cache);
    QTemporaryDir dir(cache + QStringLiteral("/bench-find-XXXXXX"));
    SetSpoolDirectory(dir.path());
    int boxes = 0;
    SetErrorReporter([&](const QString&) { ++boxes; });

    QByteArray noise(MiB, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), MiB / 4);
    const QByteArray needle("\x02QPW\x03");
    const qint64 chunks = mib * MiB / ChunkBytes;
    // Sent chunks are the even ones: the needle begins in the last two bytes of one and ends
    // in the first three of the next sent chunk, a received chunk between.
    const qint64 early = 6, late = chunks - 8;
    const double rssBefore = rssMb();
    const qint64 fillBegin = nowNs();
    TrafficRecord record;
    for (qint64 i = 0; i < chunks; ++i) {
        QByteArray chunk = noise.sliced((i * ChunkBytes) % MiB, ChunkBytes);
        if (i == early || i == late)
            chunk.replace(ChunkBytes - 2, 2, needle.first(2));
        if (i == early + 2 || i == late + 2)
            chunk.replace(0, 3, needle.sliced(2));
        record.AddAt(i % 2 ? TrafficDirection::DataReceived : TrafficDirection::DataSent, chunk, i);
    }
    const double fillSeconds = double(nowNs() - fillBegin) / 1e9;
    const qint64 bytes = record.BytesHeld();
    std::printf("record_mib=%.1f\n", double(bytes) / MiB);
    std::printf("chunks=%lld\n", chunks);
    std::printf("dropped_chunks=%lld\n", record.DroppedChunks());
    std::printf("fill_mb_s=%.0f\n", double(bytes) / 1e6 / fillSeconds);
    std::printf("rss_after_fill_mb=%.1f\n", rssMb());

    const FindPattern pattern{needle};
    const FindScope both;
    TrafficFinder finder(record);
    TrafficCounter counter(record);
    const auto match = [](const QList<QVariant>& v) {
        if (v.isEmpty())
            return QStringLiteral("not found");
        const TrafficMatch m = v.at(0).value<TrafficMatch>();
        return QStringLiteral("at %1 (chunk %2)").arg(m.position).arg(m.chunk);
    };
    const auto total = [](const QList<QVariant>& v) {
        return QStringLiteral("%1 matches").arg(v.value(0).toLongLong());
    };
    const double rssFind = rssMb();
    for (int round = 1; round <= 2; ++round) {
        print("forward", round,
              measure(
                  finder, &TrafficFinder::found,
                  [&] { finder.Find(pattern, both, (early + 3) * ChunkBytes, false); }, match),
              bytes);
        print("backward", round,
              measure(
                  finder, &TrafficFinder::found,
                  [&] { finder.Find(pattern, both, late * ChunkBytes, true); }, match),
              bytes);
        print("count", round,
              measure(
                  counter, &TrafficCounter::counted, [&] { counter.Count(pattern, both); }, total),
              bytes);
    }
    std::printf("expected_forward=at %lld (chunk %lld)\n", (late + 1) * ChunkBytes - 2, late);
    std::printf("expected_backward=at %lld (chunk %lld)\n", (early + 1) * ChunkBytes - 2, early);
    std::printf("rss_growth_during_finds_mb=%.1f\n", rssMb() - rssFind);
    std::printf("rss_growth_mb=%.1f\n", rssMb() - rssBefore);
    std::printf("vmhwm_mb=%.1f\n", peakRssMb());
    std::printf("boxes=%d\n", boxes);
    return 0;
}
