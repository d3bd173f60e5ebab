// What the traffic log costs the receive path: a traffic record fed a flood of received chunks,
// with the log off, in lines, and raw, side by side in one run, the same bytes each time.
//
//   bench_log [MIB] [MBPS] [ROUNDS]   MIB per case (default 256), paced at MBPS (default 50;
//                                     0 for as fast as the record takes them), ROUNDS rounds of
//                                     off, lines, raw in turn (default 3), medians
//   bench_log --smoke                 every case once with 8 MiB
//
// The chunks go to the record from the event loop's thread, with the event loop run after each,
// as the data connection's reads do; what the log costs that thread is what the receive path
// pays. Its writer works on a thread of its own, whose time is shown apart. The record's and
// the log's files go to a fresh directory under the user's cache directory.

#include "ProcessFigures.h"
#include "model/ByteSpool.h"
#include "model/traffic/TrafficLog.h"
#include "model/traffic/TrafficRecord.h"
#include "platform/ErrorReporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;
// One read of the data connection in a flood.
constexpr qsizetype ChunkBytes = 64 * 1024;

qint64 cpuNs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// 80-column lines of printable text with a line break, as a device prints them.
QByteArray floodBytes() {
    QByteArray bytes;
    bytes.reserve(4 * MiB);
    quint32 state = 12345;
    while (bytes.size() < 4 * MiB) {
        for (int i = 0; i < 78; ++i) {
            state = state * 1103515245 + 12345;
            bytes += char(' ' + (state >> 16) % 95);
        }
        bytes += "\r\n";
    }
    return bytes;
}

struct Figures {
    double mbPerS = 0;       // received bytes a second, as paced or as fast as taken
    double mainNsPerB = 0;   // the event loop's thread, per byte received
    double writerNsPerB = 0; // every other thread (the log's writer), per byte received
    double stopMs = 0;       // Stop: writing what still waited
    double mainFaultsPerMiB = 0;
    qint64 written = 0;
    qint64 leftOut = 0;
};

Figures runCase(const QString& name, qint64 mib, double mbps, const QByteArray& flood,
                const QString& directory) {
    TrafficRecord record;
    TrafficLog log(record);
    const QString path = directory + QStringLiteral("/") + name + QStringLiteral(".log");
    QFile::remove(path);
    if (name != QStringLiteral("off")) {
        TrafficLog::Options options;
        options.form =
            name == QStringLiteral("raw") ? TrafficLog::Form::RawReceived : TrafficLog::Form::Lines;
        QString reason;
        if (!log.Start(path, options, &reason)) {
            std::fprintf(stderr, "cannot start the log: %s\n", qPrintable(reason));
            std::exit(1);
        }
    }
    const qint64 total = mib * MiB;
    const qint64 startNs = nowNs();
    const qint64 mainStart = cpuNs(CLOCK_THREAD_CPUTIME_ID);
    const qint64 processStart = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
    const long faultsStart = minorFaults();
    qint64 sent = 0;
    qsizetype at = 0;
    while (sent < total) {
        if (at + ChunkBytes > flood.size())
            at = 0;
        record.Add(TrafficDirection::DataReceived,
                   QByteArrayView(flood.constData() + at, ChunkBytes));
        at += ChunkBytes;
        sent += ChunkBytes;
        QCoreApplication::processEvents();
        if (mbps > 0) {
            const qint64 due = startNs + qint64(double(sent) / (mbps * 1e6) * 1e9);
            while (nowNs() < due) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                QCoreApplication::processEvents();
            }
        }
    }
    const qint64 endNs = nowNs();
    const qint64 mainNs = cpuNs(CLOCK_THREAD_CPUTIME_ID) - mainStart;
    const long faults = minorFaults() - faultsStart;
    const qint64 stopStart = nowNs();
    log.Stop();
    const qint64 stopNs = nowNs() - stopStart;
    const qint64 processNs = cpuNs(CLOCK_PROCESS_CPUTIME_ID) - processStart;
    Figures f;
    f.mbPerS = double(sent) / 1e6 / (double(endNs - startNs) / 1e9);
    f.mainNsPerB = double(mainNs) / double(sent);
    f.writerNsPerB = double(processNs - cpuNs(CLOCK_THREAD_CPUTIME_ID) + mainStart) / double(sent);
    f.stopMs = double(stopNs) / 1e6;
    f.mainFaultsPerMiB = double(faults) / double(mib);
    f.written = log.BytesWritten();
    f.leftOut = log.BytesLeftOut();
    QFile::remove(path);
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool smoke = args.value(0) == QStringLiteral("--smoke");
    const qint64 mib = smoke ? 8 : args.value(0, QStringLiteral("256")).toLongLong();
    const double mbps = smoke ? 0 : args.value(1, QStringLiteral("50")).toDouble();
    const int rounds = smoke ? 1 : args.value(2, QStringLiteral("3")).toInt();
    SetErrorReporter([](const QString& message) {
        std::fprintf(stderr, "error box: %s\n", qPrintable(message));
    });
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QDir().mkpath(cache);
    QTemporaryDir dir(cache + QStringLiteral("/bench-log-XXXXXX"));
    SetSpoolDirectory(dir.path());
    const QByteArray flood = floodBytes();

    const QStringList cases = {QStringLiteral("off"), QStringLiteral("lines"),
                               QStringLiteral("raw")};
    std::vector<std::vector<Figures>> all(std::size_t(cases.size()));
    std::printf("%lld MiB a case in reads of %lld KiB, %s, %d rounds\n", mib,
                qint64(ChunkBytes / 1024),
                mbps > 0 ? qPrintable(QStringLiteral("paced at %1 MB/s").arg(mbps))
                         : "as fast as the record takes them",
                rounds);
    std::printf("%-6s %6s %9s %9s %9s %8s %12s %10s  round\n", "case", "MB/s", "main ns/B",
                "writer", "faults/MiB", "stop ms", "written", "left out");
    for (int round = 0; round < rounds; ++round) {
        for (qsizetype c = 0; c < cases.size(); ++c) {
            const Figures f = runCase(cases[c], mib, mbps, flood, dir.path());
            all[std::size_t(c)].push_back(f);
            std::printf("%-6s %6.1f %9.3f %9.3f %9.1f %8.1f %12lld %10lld  %d\n",
                        qPrintable(cases[c]), f.mbPerS, f.mainNsPerB, f.writerNsPerB,
                        f.mainFaultsPerMiB, f.stopMs, f.written, f.leftOut, round + 1);
            std::fflush(stdout);
        }
    }
    std::printf("medians, and the log's cost to the event loop's thread against the off case:\n");
    const double offMain = median([&] {
        std::vector<double> v;
        for (const Figures& f : all[0])
            v.push_back(f.mainNsPerB);
        return v;
    }());
    for (qsizetype c = 0; c < cases.size(); ++c) {
        std::vector<double> rate, main, writer;
        for (const Figures& f : all[std::size_t(c)]) {
            rate.push_back(f.mbPerS);
            main.push_back(f.mainNsPerB);
            writer.push_back(f.writerNsPerB);
        }
        std::printf("%-6s %6.1f MB/s, main %.3f ns/B (+%.3f), writer %.3f ns/B\n",
                    qPrintable(cases[c]), median(rate), median(main), median(main) - offMain,
                    median(writer));
    }
    std::printf("peak resident %.1f MB\n", peakRssMb());
    return 0;
}
