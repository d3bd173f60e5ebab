// The capture of received bytes (ReceiveCapture) under a long flood: how fast it takes bytes,
// its longest single append, how much it keeps, on disk and in memory.
//
//   bench_capture                   every case with this build
//   bench_capture CASE [MIB]        one case in this process: disk, nofile
//   bench_capture --vs DIR [N]      every case, this build (A) and DIR/bench_capture (B) in turn,
//                                   N rounds (default 3), medians and A/B
//   bench_capture --smoke           every case once with small sizes
//
// disk: MIB (default 2048) into a fresh directory in the user's cache directory, so both builds
// write to the same disk. nofile: MIB (default 512) with a directory that does not exist, so
// no temporary file can be made. Only the API every version has is used (Append, Size), so
// the same source builds against another checkout (bench/other-tree/).

#include "model/ReceiveCapture.h"
#include "platform/ErrorReporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace {

constexpr qsizetype PieceBytes = 256 * 1024; // one read of the data connection at most
constexpr qint64 MiB = 1024 * 1024;

qint64 statusKiB(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Bytes of disk held by this process's open files in directory.
qint64 diskHeldIn(const QString& directory) {
    qint64 held = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        if (!QFile::symLinkTarget(fds.filePath(fd)).startsWith(directory + QLatin1Char('/')))
            continue;
        struct stat st {};
        if (::stat(qPrintable(fds.filePath(fd)), &st) == 0)
            held += qint64(st.st_blocks) * 512;
    }
    return held;
}

int runCase(const QString& name, qint64 mib) {
    std::unique_ptr<QTemporaryDir> dir;
    QString directory;
    if (name == QStringLiteral("disk")) {
        const QString cache =
            QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        QDir().mkpath(cache);
        dir = std::make_unique<QTemporaryDir>(cache + QStringLiteral("/bench-capture-XXXXXX"));
        directory = dir->path();
    } else if (name == QStringLiteral("nofile")) {
        directory = QDir::tempPath() + QStringLiteral("/bench-capture-no-such-directory");
    } else {
        std::fprintf(stderr, "unknown case %s\n", qPrintable(name));
        return 2;
    }
    SetReceiveCaptureDirectory(directory);
    int boxes = 0;
    SetErrorReporter([&](const QString&) { ++boxes; });

    // A MiB of pseudo-random bytes, sent again and again in pieces of a read.
    QByteArray pattern(MiB, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(pattern.data()), MiB / 4);
    const qint64 rssBefore = statusKiB("VmRSS:");

    ReceiveCapture capture;
    QElapsedTimer total;
    total.start();
    qint64 worstNs = 0;
    const qint64 bytes = mib * MiB;
    for (qint64 at = 0; at < bytes; at += PieceBytes) {
        QElapsedTimer one;
        one.start();
        capture.Append(QByteArrayView(pattern).sliced(at % MiB, PieceBytes));
        worstNs = std::max(worstNs, one.nsecsElapsed());
    }
    const double seconds = double(total.nsecsElapsed()) / 1e9;
    QCoreApplication::processEvents();

    std::printf("case=%s\n", qPrintable(name));
    std::printf("received_mib=%lld\n", mib);
    std::printf("mb_s=%.1f\n", double(bytes) / 1e6 / seconds);
    std::printf("append_worst_ms=%.2f\n", double(worstNs) / 1e6);
    std::printf("kept_mib=%.1f\n", double(capture.Size()) / double(MiB));
    std::printf("disk_mib=%.1f\n", double(diskHeldIn(directory)) / double(MiB));
    std::printf("rss_growth_mb=%.1f\n", double(statusKiB("VmRSS:") - rssBefore) / 1024);
    std::printf("vmhwm_mb=%.1f\n", double(statusKiB("VmHWM:")) / 1024);
    std::printf("boxes=%d\n", boxes);
    std::fflush(stdout);
    return 0;
}

QMap<QString, QString> runChild(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    p.waitForFinished(-1);
    QMap<QString, QString> figures;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            figures[QString::fromLatin1(line.left(eq))] = QString::fromLatin1(line.mid(eq + 1));
    }
    return figures;
}

double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v.isEmpty()    ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int compare(const QString& other, int rounds, const QStringList& cases) {
    const QString self = QCoreApplication::applicationFilePath();
    const QString base = other + QStringLiteral("/bench_capture");
    const QStringList keys = {QStringLiteral("mb_s"),          QStringLiteral("append_worst_ms"),
                              QStringLiteral("kept_mib"),      QStringLiteral("disk_mib"),
                              QStringLiteral("rss_growth_mb"), QStringLiteral("vmhwm_mb"),
                              QStringLiteral("boxes")};
    std::printf("| case | figure | this version (A) | other (B) | A/B |\n|---|---|---|---|---|\n");
    for (const QString& c : cases) {
        QMap<QString, QList<double>> a, b;
        for (int r = 0; r < rounds; ++r) {
            for (auto [program, into] : {std::pair{self, &a}, std::pair{base, &b}}) {
                const auto figures = runChild(program, {c});
                std::fprintf(stderr, "%s %s round %d:", program == self ? "A" : "B", qPrintable(c),
                             r + 1);
                for (const QString& k : keys) {
                    (*into)[k] << figures.value(k).toDouble();
                    std::fprintf(stderr, " %s=%s", qPrintable(k), qPrintable(figures.value(k)));
                }
                std::fprintf(stderr, "\n");
            }
        }
        for (const QString& k : keys) {
            const double ma = median(a[k]), mb = median(b[k]);
            std::printf("| %s | %s | %.4g | %.4g | %s |\n", qPrintable(c), qPrintable(k), ma, mb,
                        mb != 0 ? qPrintable(QString::number(ma / mb, 'g', 3)) : "");
        }
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QStringList cases = {QStringLiteral("disk"), QStringLiteral("nofile")};
    if (args.value(0) == QStringLiteral("--vs") && args.size() >= 2)
        return compare(args[1], args.size() >= 3 ? args[2].toInt() : 3, cases);
    if (args.value(0) == QStringLiteral("--smoke")) {
        for (const QString& c : cases)
            if (const int rc = runCase(c, 8); rc != 0)
                return rc;
        return 0;
    }
    if (!args.isEmpty() && !args[0].startsWith(QLatin1Char('-')))
        return runCase(args[0], args.size() >= 2                    ? args[1].toLongLong()
                                : args[0] == QStringLiteral("disk") ? 2048
                                                                    : 512);
    if (args.isEmpty()) {
        // Each case in a process of its own, so that memory figures don't mix.
        for (const QString& c : cases) {
            const auto figures = runChild(QCoreApplication::applicationFilePath(), {c});
            for (auto it = figures.begin(); it != figures.end(); ++it)
                std::printf("%s=%s\n", qPrintable(it.key()), qPrintable(it.value()));
        }
        return 0;
    }
    std::fprintf(stderr, "usage: bench_capture [CASE [MIB] | --vs BUILD_DIR [ROUNDS] | --smoke]\n");
    return 2;
}
