// The log of the traffic to a file: the packets cut as the chunks come, the same lines as
// Export, raw received bytes, a file added to, on disk while the client runs, a failing write,
// and its life beside the traffic window.
#include "app/Unit1.h"
#include "model/traffic/TrafficLog.h"
#include "model/traffic/TrafficPackets.h"
#include "model/traffic/TrafficRecord.h"
#include "support/FakeDeviceServer.h"
#include "support/TemporarySpool.h"
#include "widgets/dialogs/FileDialogs.h"
#include "widgets/traffic/TrafficWindow.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <memory>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

#ifndef Q_OS_WIN
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The file as another program reads it.
// Another process reads the file: this test program started again with the file's name in
// ReaderVariable prints it and ends (see initMain). On Windows the shell's own `type` will not do:
// under Wine it opens the file for reading only if no other handle may write it.
constexpr char ReaderVariable[] = "OSTREL_TEST_PRINT_FILE";

QByteArray readByAnotherProcess(const QString& path) {
    QProcess reader;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(ReaderVariable), path);
    reader.setProcessEnvironment(environment);
    reader.start(QCoreApplication::applicationFilePath(), {});
    if (!reader.waitForFinished(5000))
        return {};
    return reader.readAllStandardOutput();
}

// A settings record as the device server sends it: 115200 none 8 1.
QByteArray settingsRecord() {
    QByteArray record(30, '\0');
    record[0] = 0x10;
    return record;
}

} // namespace

class TestTrafficLog : public QObject {
    Q_OBJECT
public:
    // Started as the reader of readByAnotherProcess: prints the file and ends.
    static void initMain() {
        const QString path = qEnvironmentVariable(ReaderVariable);
        if (path.isEmpty())
            return;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            std::exit(2);
        const QByteArray bytes = file.readAll();
#ifdef Q_OS_WIN
        _setmode(_fileno(stdout), _O_BINARY); // the bytes as they are, no CR before each LF
#endif
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
        std::fflush(stdout);
        std::exit(0);
    }

private slots:
    void init() {
        errors = std::make_unique<ErrorRecorder>();
    }
    void cleanup() {
        SetSaveFileChooser({});
        errors.reset();
    }

    // Packets cut one chunk at a time, told of the time between chunks, are the packets the
    // record reads back: direction changes, events, gaps, and runs longer than the bound cut at
    // the same places; also when the cutting goes on from the middle of a record.
    void packetsAsTheyComeAreTheRecordsPackets_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<qint64>("gapUs");
        QTest::addColumn<int>("resumeAt"); // chunks before the cutting starts
        QTest::newRow("short gap") << 1u << qint64(1000) << 0;
        QTest::newRow("default gap") << 2u << DefaultPacketGapUs << 0;
        QTest::newRow("long gap, long runs") << 3u << qint64(60'000'000) << 0;
        QTest::newRow("from the middle") << 4u << DefaultPacketGapUs << 57;
        QTest::newRow("from the middle, long runs") << 5u << qint64(60'000'000) << 120;
    }
    void packetsAsTheyComeAreTheRecordsPackets() {
        QFETCH(quint32, seed);
        QFETCH(qint64, gapUs);
        QFETCH(int, resumeAt);
        QRandomGenerator random(seed);
        TrafficRecord record;
        TrafficPacketStream stream(gapUs);
        QList<TrafficPacket> cut;
        QByteArray cutBytes;
        const TrafficPacketStream::Out out = [&](const TrafficPacket& packet, QByteArrayView bytes,
                                                 qint64 wallUs) {
            cut << packet;
            cutBytes += bytes;
            QCOMPARE(wallUs, record.WallTimeUs(packet.timeUs));
        };
        bool cutting = false;
        record.AddObserver([&](const TrafficChunk& chunk, QByteArrayView bytes) {
            if (cutting)
                stream.Add(chunk, bytes, record.WallTimeUs(chunk.timeUs), out);
        });
        qint64 time = 0;
        qint64 startPosition = -1;
        for (int i = 0; i < 300; ++i) {
            if (i == resumeAt) {
                stream.Resume(record, time);
                cutting = true;
                startPosition = record.EndPosition();
            }
            // Mostly close together, now and then a pause of about the gap or longer. (No two at
            // the same time: a connection's marker reads the wall clock anew, which then also
            // dates whatever came in the same microsecond before it.)
            const quint32 pause = random.bounded(10);
            time += pause < 6   ? qint64(1 + random.bounded(300))
                    : pause < 8 ? gapUs - 1 + random.bounded(3)
                                : gapUs * 3;
            if (cutting)
                stream.Idle(time, out);
            const quint32 kind = random.bounded(12);
            if (kind == 0) {
                record.AddEventAt(TrafficEvent::Connecting, QStringLiteral("event %1").arg(i),
                                  time);
                continue;
            }
            const TrafficDirection direction = kind < 7    ? TrafficDirection::DataReceived
                                               : kind < 10 ? TrafficDirection::DataSent
                                                           : TrafficDirection::ControlReceived;
            const qsizetype length =
                random.bounded(8) == 0 ? 1 + random.bounded(9000) : 1 + random.bounded(200);
            record.AddAt(direction, randomBytes(length, seed * 1000 + quint32(i)), time);
        }
        stream.Finish(out);

        // The first packet is the one the record was in the middle of (never an event, which is
        // complete at once) or the one after it; from there on, the packets the record reads.
        QVERIFY(!cut.isEmpty());
        QVERIFY(cut.first().position <= startPosition);
        QVERIFY(cut.first().End() >= startPosition);
        if (cut.first().position < startPosition)
            QVERIFY(cut.first().direction != TrafficDirection::Event);
        QList<TrafficPacket> expected;
        QByteArray expectedBytes;
        TrafficPacketReader reader(record, cut.first().position, gapUs);
        while (const std::optional<TrafficPacket> packet = reader.Next()) {
            expected << *packet;
            expectedBytes += *PacketBytes(record, *packet);
        }
        QCOMPARE(cut.size(), expected.size());
        for (qsizetype i = 0; i < cut.size(); ++i)
            QVERIFY2(cut[i] == expected[i], qPrintable(QStringLiteral("packet %1").arg(i)));
        QCOMPARE(cutBytes, expectedBytes);
        QVERIFY(cut.size() > 50);
    }

    // A log in lines adds to the file chosen, after a line saying when it started, every packet
    // from the one in progress on, as Export writes them; the same button stops it.
    void linesAreTheExportsLines() {
        QTemporaryDir dir;
        const QString logPath = dir.filePath(QStringLiteral("traffic.log"));
        const QString exportPath = dir.filePath(QStringLiteral("export.txt"));
        writeFile(logPath, "an earlier log\n");
        QString answer = logPath;
        SetSaveFileChooser([&](QWidget*, const FileDialogRequest&) { return answer; });
        TrafficRecord record;
        TrafficWindow window(record);
        // Packets end only where the direction changes or at an event, whatever the machine's
        // speed.
        window.sp_gap->setValue(TrafficWindow::MaxGapMs);
        window.co_textAs->setCurrentIndex(1); // UTF-8
        record.AddEvent(TrafficEvent::Connecting, QStringLiteral("Connecting to 127.0.0.1"));
        record.Add(TrafficDirection::DataSent, "PING");
        record.Add(TrafficDirection::DataReceived, "PO");

        QCOMPARE(window.bt_log->text(), QStringLiteral(u"Log to File\u2026"));
        window.bt_log->click();
        QVERIFY(window.Log().Running());
        QCOMPARE(window.bt_log->text(), QStringLiteral("Stop Log"));
        record.Add(TrafficDirection::DataReceived, "NG Gr\xC3\xBC\xC3\x9F"
                                                   "e\r\n");
        record.Add(TrafficDirection::ControlReceived, settingsRecord());
        record.Add(TrafficDirection::DataSent, randomBytes(5000, 7));
        record.AddEvent(TrafficEvent::Closed, QStringLiteral("Data connection closed"));
        record.Add(TrafficDirection::DataReceived, randomBytes(9000, 8));
        record.Add(TrafficDirection::DataReceived, "last");
        window.bt_log->click();
        QVERIFY(!window.Log().Running());
        QCOMPARE(window.bt_log->text(), QStringLiteral(u"Log to File\u2026"));
        QVERIFY2(window.lb_log->text().startsWith(QStringLiteral("Log to \"")),
                 qPrintable(window.lb_log->text()));

        answer = exportPath;
        window.bt_export->click();
        QTRY_VERIFY(!window.Exporting());
        const QStringList exported =
            QString::fromUtf8(readAll(exportPath)).split(u'\n', Qt::SkipEmptyParts);
        const QByteArray log = readAll(logPath);
        QVERIFY(log.startsWith("an earlier log\n"));
        QStringList logged = QString::fromUtf8(log).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(logged.takeFirst(), QStringLiteral("an earlier log"));
        const QString started = logged.takeFirst();
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^Log started \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"
                                                   R"(\.\d{3}([+-]\d\d:\d\d|Z)$)"))
                     .match(started)
                     .hasMatch(),
                 qPrintable(started));
        // The event and PING were complete before the log started; "PONG…" was not.
        QCOMPARE(exported.size(), 2 + logged.size());
        QCOMPARE(logged, exported.mid(2));
        QVERIFY(logged.first().contains(QStringLiteral(u"PONG Grüße‹CR›‹LF›")));
        QCOMPARE(window.Log().BytesWritten(), qint64(log.size() - qstrlen("an earlier log\n")));
        QVERIFY(errors->boxes.isEmpty());
    }

    // Raw, the log adds exactly the bytes received since it started, and no line of its own.
    void rawIsTheReceivedBytes() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("received.bin"));
        writeFile(path, "before");
        TrafficRecord record;
        record.Add(TrafficDirection::DataReceived, "not logged");
        TrafficLog log(record);
        QString reason;
        QVERIFY(log.Start(path, {TrafficLog::Form::RawReceived}, &reason));
        QByteArray received;
        for (int i = 0; i < 200; ++i) {
            const QByteArray bytes = randomBytes(1 + i * 97 % 3000, quint32(i));
            record.Add(TrafficDirection::DataReceived, bytes);
            received += bytes;
            record.Add(TrafficDirection::DataSent, "sent");
            record.Add(TrafficDirection::ControlReceived, settingsRecord());
            if (i % 50 == 0)
                record.AddEvent(TrafficEvent::Failed, QStringLiteral("an event"));
        }
        log.Stop();
        QCOMPARE(readAll(path), "before" + received);
        QCOMPARE(log.BytesWritten(), qint64(received.size()));
    }

    // What the writer has waiting is bounded: what comes beyond the bound is left out, and the
    // log and the window say how much, to the byte.
    void whatTheWriterCannotTakeIsCounted() {
        QTemporaryDir dir;
        const TemporarySpool spool;
        const QString path = dir.filePath(QStringLiteral("flood.log"));
        TrafficRecord record;
        // A flood far faster than lines are written, with room for one MiB waiting.
        TrafficLog log(record, nullptr, 1024 * 1024);
        QString reason;
        QVERIFY(log.Start(path, {}, &reason));
        constexpr qint64 Total = 16 * 1024 * 1024;
        const QByteArray bytes = randomBytes(Total, 9);
        for (qint64 at = 0; at < Total; at += 64 * 1024)
            record.Add(TrafficDirection::DataReceived, bytes.mid(at, 64 * 1024));
        log.Stop();
        QVERIFY(log.BytesLeftOut() > 0);
        QVERIFY2(log.StateText().contains(
                     QStringLiteral("%1 bytes were left out")
                         .arg(QLocale(QLocale::English).toString(log.BytesLeftOut()))),
                 qPrintable(log.StateText()));

        qint64 logged = 0;
        qint64 said = 0;
        const QRegularExpression leftOut(QStringLiteral(R"(^([\d,]+) bytes of traffic \()"));
        const QList<QByteArray> lines = readAll(path).split('\n');
        for (const QByteArray& line : lines.mid(1)) {
            const QString text = QString::fromUtf8(line);
            if (const QRegularExpressionMatch m = leftOut.match(text); m.hasMatch())
                said += m.captured(1).remove(u',').toLongLong();
            else if (!text.isEmpty())
                logged += text.section(u'\t', 3, 3).toLongLong();
        }
        QCOMPARE(said, log.BytesLeftOut());
        QCOMPARE(logged + said, Total);
    }

    // While the client runs, what it received is in the file for another program to read within
    // a second; the log goes on with the traffic window closed, and the window opened again
    // stops it.
    void onDiskWithinASecondWhileTheClientRuns() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("night.log"));
        SetSaveFileChooser([&](QWidget*, const FileDialogRequest&) { return path; });
        FakeDeviceServer server;
        const std::unique_ptr<TForm1> form = makeTestWindow(server);
        form->show();
        form->ac_traffic->trigger();
        TrafficWindow* traffic = form->GetTrafficWindow();
        click(form->bt_connect);
        QTRY_COMPARE(seen(*form), seen(false, true, true, true, "Connected"));
        click(traffic->bt_log);
        QVERIFY(form->GetTrafficLog().Running());

        server.send(FakeDeviceServer::Data, "first reply");
        QTRY_VERIFY_WITH_TIMEOUT(readByAnotherProcess(path).contains("\tfirst reply\n"), 1000);
        QVERIFY(traffic->close());
        server.send(FakeDeviceServer::Data, "second reply");
        QTRY_VERIFY_WITH_TIMEOUT(readByAnotherProcess(path).contains("\tsecond reply\n"), 1000);
        QVERIFY(form->GetTrafficLog().Running());

        form->ac_traffic->trigger();
        QCOMPARE(traffic->bt_log->text(), QStringLiteral("Stop Log"));
        QVERIFY2(traffic->lb_log->text().contains(QDir::toNativeSeparators(path)),
                 qPrintable(traffic->lb_log->text()));
        click(traffic->bt_log);
        QVERIFY(!form->GetTrafficLog().Running());
        server.send(FakeDeviceServer::Data, "third reply");
        QTRY_COMPARE(
            form->GetTrafficRecord().RunCount(TrafficDirection::DataReceived).bytes,
            qint64(qstrlen("first reply") + qstrlen("second reply") + qstrlen("third reply")));
        QVERIFY(!readAll(path).contains("third reply"));
        QVERIFY(errors->boxes.isEmpty());
    }

    // A write the file system refuses (here: the file may grow no further) stops the log with
    // one box naming the file, the reason and what was written; the record goes on.
    void aFailingWriteStopsTheLog() {
#ifdef Q_OS_WIN
        QSKIP("The file size limit of a process is a POSIX resource limit");
#else
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("full.log"));
        SetSaveFileChooser([&](QWidget*, const FileDialogRequest&) { return path; });
        TrafficRecord record;
        TrafficWindow window(record);
        window.bt_log->click();
        QVERIFY(window.Log().Running());

        // Writes past 4 KiB fail with EFBIG rather than end the process, until the test ends.
        constexpr rlim_t Limit = 4096;
        struct FileSizeLimit {
            rlimit old{};
            void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
            explicit FileSizeLimit(rlim_t limit) {
                ::getrlimit(RLIMIT_FSIZE, &old);
                rlimit limited = old;
                limited.rlim_cur = limit;
                ::setrlimit(RLIMIT_FSIZE, &limited);
            }
            ~FileSizeLimit() {
                ::setrlimit(RLIMIT_FSIZE, &old);
                std::signal(SIGXFSZ, oldHandler);
            }
        };
        const FileSizeLimit limit(Limit);
        for (int i = 0; i < 20; ++i) {
            record.Add(TrafficDirection::DataReceived, randomBytes(300, quint32(i)));
            record.Add(TrafficDirection::DataSent, "ack");
        }
        QTRY_VERIFY(!window.Log().Running());

        QTRY_COMPARE(errors->boxes.size(), 1);
        const qint64 size = QFileInfo(path).size();
        QCOMPARE(size, qint64(Limit));
        QCOMPARE(window.Log().BytesWritten(), size);
        const QString box = errors->boxes.first();
        QVERIFY2(box.contains(QDir::toNativeSeparators(path)), qPrintable(box));
        QVERIFY2(box.contains(qt_error_string(EFBIG)), qPrintable(box));
        QVERIFY2(box.contains(QStringLiteral("4,096 bytes")), qPrintable(box));
        QCOMPARE(window.bt_log->text(), QStringLiteral(u"Log to File\u2026"));
        QVERIFY2(window.lb_log->text().contains(QStringLiteral("failed")),
                 qPrintable(window.lb_log->text()));
        const qint64 chunks = record.EndChunk();
        record.Add(TrafficDirection::DataReceived, "still kept");
        QCOMPARE(record.EndChunk(), chunks + 1);
        flushPosted();
        QCOMPARE(errors->boxes.size(), 1);
#endif
    }

    // A file that cannot be a log is refused with a box, and nothing runs.
    void aFolderIsRefused() {
        QTemporaryDir dir;
        SetSaveFileChooser([&](QWidget*, const FileDialogRequest&) { return dir.path(); });
        TrafficRecord record;
        TrafficWindow window(record);
        window.bt_log->click();
        QVERIFY(!window.Log().Running());
        QTRY_COMPARE(errors->boxes.size(), 1);
        QVERIFY2(errors->boxes.first().startsWith(QStringLiteral("Cannot log the traffic to")),
                 qPrintable(errors->boxes.first()));
    }

private:
    std::unique_ptr<ErrorRecorder> errors;
};

QTEST_MAIN(TestTrafficLog)
#include "tst_trafficlog.moc"
