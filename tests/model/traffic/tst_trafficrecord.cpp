// The traffic record: its store of bytes read back at any place, the chunks in order with their
// directions and times, events, the time of day, and what its bounds force out.
#include "app/Unit1.h"
#include "model/ByteSpool.h"
#include "model/traffic/TrafficRecord.h"
#include "support/FakeDeviceServer.h"
#include "support/TemporarySpool.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <random>

namespace {

// Bytes that differ from their neighbours at every position, so a read from a wrong place shows.
QByteArray pattern(qsizetype size, quint32 seed = 1) {
    QByteArray bytes(size, Qt::Uninitialized);
    std::mt19937 random(seed);
    for (char& b : bytes)
        b = char(random());
    return bytes;
}

QByteArray readSpool(const ByteSpool& spool, qint64 position, qint64 size) {
    QByteArray out(size, '\0');
    QString reason;
    const qint64 n = spool.ReadAt(position, out.data(), size, &reason);
    if (n < 0)
        qWarning("read failed: %s", qPrintable(reason));
    out.truncate(std::max<qint64>(n, 0));
    return out;
}

QByteArray chunkBytes(const TrafficRecord& record, const TrafficChunk& chunk) {
    QByteArray out(chunk.length, '\0');
    QString reason;
    out.truncate(
        std::max<qint64>(record.ReadBytes(chunk.position, out.data(), chunk.length, &reason), 0));
    return out;
}

// The record as "direction: bytes" lines, events as their words; the data and control bytes of
// one direction that came in several chunks are joined, as their split depends on timing.
QStringList describe(const TrafficRecord& record) {
    QStringList lines;
    const char* names[] = {"sent", "received", "control sent", "control received", "event"};
    TrafficDirection last = TrafficDirection::Event;
    for (const TrafficChunk& chunk :
         record.Chunks(record.FirstChunk(), qsizetype(record.EndChunk() - record.FirstChunk()))) {
        if (chunk.direction == TrafficDirection::Event) {
            lines << QStringLiteral("event: ") + record.Event(chunk)->words;
        } else {
            const QString hex = QString::fromLatin1(chunkBytes(record, chunk).toHex(' '));
            if (chunk.direction == last && !lines.isEmpty())
                lines.last() += QLatin1Char(' ') + hex;
            else
                lines << QString::fromLatin1(names[int(chunk.direction)]) + QStringLiteral(": ") +
                             hex;
        }
        last = chunk.direction;
    }
    return lines;
}

QByteArray settingsRecord() {
    QByteArray record(30, '\0');
    record[9] = 0x0F;  // 115200
    record[10] = 0x03; // none 8 1
    record[27] = char(0x91);
    return record;
}

// Small bounds: 64 bytes in memory, sixteen files of 32 bytes, sixteen blocks of 8 bytes.
constexpr qsizetype TinyMemory = 64;
constexpr qint64 TinyFiles = 512;
constexpr qsizetype TinyFallback = 128;

} // namespace

class TestTraffic : public QObject {
    Q_OBJECT
private slots:
    void init() {
        spillDir = std::make_unique<TemporarySpool>();
        QVERIFY(spillDir->isValid());
        boxes = std::make_unique<ErrorRecorder>();
    }

    void cleanup() {
        QCoreApplication::processEvents(); // boxes still posted
        boxes.reset();
        spillDir.reset();
    }

    // Any run of the bytes kept reads back as it was appended, wherever it lies: in memory, in
    // one file or across files and memory; what is dropped or not there yet reads as nothing.
    void spoolReadsBackAnyPlace_data() {
        QTest::addColumn<bool>("filesFail");
        QTest::addColumn<qint64>("position"); // from the first byte kept
        QTest::addColumn<qint64>("size");
        for (const bool fail : {false, true}) {
            const QByteArray where = fail ? "memory blocks, " : "files, ";
            const auto row = [&](const char* name, qint64 position, qint64 size) {
                QTest::newRow((where + name).constData()) << fail << position << size;
            };
            row("the first byte", 0, 1);
            row("within the first piece", 3, 20);
            row("across two pieces", 5, 40);
            row("across every piece", 0, 100000);
            row("the last byte", -1, 1);
            row("the last bytes and past them", -10, 30);
        }
    }

    void spoolReadsBackAnyPlace() {
        QFETCH(bool, filesFail);
        QFETCH(qint64, position);
        QFETCH(qint64, size);
        if (filesFail)
            SetSpoolDirectory(spillDir->filePath(QStringLiteral("no such directory")));
        ByteSpool spool(TinyMemory, TinyFiles, TinyFallback, QStringLiteral("the bytes"));
        const QByteArray appended = pattern(1000);
        // In uneven pieces, as reads come.
        for (qsizetype at = 0, step = 1; at < appended.size(); at += step, step = step % 37 + 5)
            spool.Append(QByteArrayView(appended).sliced(at, std::min(step, appended.size() - at)));
        QVERIFY(spool.Dropped() > 0);
        QCOMPARE(spool.End(), appended.size());
        QCOMPARE(spool.InTemporaryFile(), !filesFail);
        const qint64 from = position < 0 ? spool.End() + position : spool.Dropped() + position;
        const QByteArray expected = appended.sliced(from).left(size);
        QCOMPARE(readSpool(spool, from, size), expected);

        QCOMPARE(readSpool(spool, spool.Dropped() - 1, 4), QByteArray());
        QCOMPARE(readSpool(spool, spool.End(), 4), QByteArray());
        QCOMPARE(readSpool(spool, 0, 4), QByteArray());
        QCoreApplication::processEvents();
        QCOMPARE(boxes->boxes.size(), filesFail ? 1 : 0);
    }

    // Chunks come back in the order they were added, with their directions, times and bytes;
    // nothing is added for no bytes, and a time earlier than the last is taken as the last.
    void chunksInOrderWithTheirTimes() {
        TrafficRecord record;
        record.AddAt(TrafficDirection::DataSent, "AT\r\n", 1000);
        record.AddAt(TrafficDirection::DataReceived, "", 1500);
        record.AddAt(TrafficDirection::DataReceived, "OK", 2000);
        record.AddAt(TrafficDirection::ControlSent, QByteArray(1, '\0'), 2500);
        record.AddAt(TrafficDirection::ControlReceived, QByteArray(30, '\x03'), 2400);
        record.AddEventAt(TrafficEvent::Failed, QStringLiteral("Error 10054 on Data Connection"),
                          9000);

        QCOMPARE(record.FirstChunk(), 0);
        QCOMPARE(record.EndChunk(), 5);
        const std::vector<TrafficChunk> chunks = record.Chunks(0, 10);
        QCOMPARE(chunks.size(), std::size_t(5));
        const TrafficDirection directions[] = {
            TrafficDirection::DataSent, TrafficDirection::DataReceived,
            TrafficDirection::ControlSent, TrafficDirection::ControlReceived,
            TrafficDirection::Event};
        const qint64 times[] = {1000, 2000, 2500, 2500, 9000};
        const QByteArray bytes[] = {"AT\r\n", "OK", QByteArray(1, '\0'), QByteArray(30, '\x03')};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(chunks[i].number, i);
            QCOMPARE(chunks[i].direction, directions[i]);
            QCOMPARE(chunks[i].timeUs, times[i]);
            const std::optional<TrafficChunk> one = record.Chunk(i);
            QVERIFY(one);
            QCOMPARE(one->position, chunks[i].position);
            QCOMPARE(one->length, chunks[i].length);
            if (i < 4)
                QCOMPARE(chunkBytes(record, chunks[i]), bytes[i]);
        }
        const auto event = record.Event(chunks[4]);
        QVERIFY(event);
        QCOMPARE(event->event, TrafficEvent::Failed);
        QCOMPARE(event->words, QStringLiteral("Error 10054 on Data Connection"));
        QVERIFY(!record.Event(chunks[0]));
        QVERIFY(!record.Chunk(5));
        QCOMPARE(record.Chunks(3, 1).size(), std::size_t(1));
        QCOMPARE(record.Chunks(3, 1).front().length, 30);
    }

    // Counts each way over the run and since the last connection's first Connecting event
    // (the control connection's attempt right after the data connection's starts nothing new);
    // every observer hears of every chunk, with its bytes, until it is removed.
    void countsForTheRunAndTheConnection() {
        TrafficRecord record;
        QList<TrafficChunk> heard;
        QByteArray heardBytes;
        const TrafficRecord::ObserverId first =
            record.AddObserver([&](const TrafficChunk& chunk, QByteArrayView bytes) {
                heard << chunk;
                heardBytes += bytes;
            });
        int second = 0;
        record.AddObserver([&](const TrafficChunk&, QByteArrayView) { ++second; });
        record.AddAt(TrafficDirection::DataReceived, "before", 1);
        record.AddEventAt(TrafficEvent::Connecting, QStringLiteral("data"), 2);
        record.AddEventAt(TrafficEvent::Connecting, QStringLiteral("control"), 3);
        record.AddAt(TrafficDirection::DataReceived, "abc", 4);
        record.AddAt(TrafficDirection::DataSent, "x", 5);
        record.AddAt(TrafficDirection::DataReceived, "de", 6);
        QCOMPARE(heard.size(), 6);
        QCOMPARE(second, 6);
        QCOMPARE(heard.last().number, 5);
        QCOMPARE(heard.last().position, record.EndPosition() - 2);
        QCOMPARE(heard.last().length, 2);
        QCOMPARE(heard.last().direction, TrafficDirection::DataReceived);
        QCOMPARE(heard.last().timeUs, 6);
        QVERIFY(heardBytes.startsWith("before"));
        QVERIFY(heardBytes.endsWith("abcxde"));
        record.RemoveObserver(first);
        QCOMPARE(record.RunCount(TrafficDirection::DataReceived).bytes, 11);
        QCOMPARE(record.RunCount(TrafficDirection::DataReceived).chunks, 3);
        QCOMPARE(record.ConnectionCount(TrafficDirection::DataReceived).bytes, 5);
        QCOMPARE(record.ConnectionCount(TrafficDirection::DataReceived).chunks, 2);
        QCOMPARE(record.ConnectionCount(TrafficDirection::DataSent).bytes, 1);
        QCOMPARE(record.ConnectionCount(TrafficDirection::Event).chunks, 2);
        record.AddEventAt(TrafficEvent::Connecting, QStringLiteral("again"), 7);
        QCOMPARE(record.ConnectionCount(TrafficDirection::DataReceived).bytes, 0);
        QCOMPARE(record.RunCount(TrafficDirection::DataReceived).bytes, 11);
        QCOMPARE(heard.size(), 6);
        QCOMPARE(second, 7);
    }

    // The record's clock runs on; an event's words keep any character.
    void clockAndWordsOfEvents() {
        TrafficRecord record;
        const qint64 before = record.Now();
        record.AddEvent(TrafficEvent::Connecting,
                        QStringLiteral(u"Connecting to gr\u00FC\u00DFe.test \u20AC"));
        const std::optional<TrafficChunk> chunk = record.Chunk(0);
        QVERIFY(chunk);
        QVERIFY(chunk->timeUs >= before);
        QVERIFY(chunk->timeUs <= record.Now());
        QCOMPARE(record.Event(*chunk)->words,
                 QStringLiteral(u"Connecting to gr\u00FC\u00DFe.test \u20AC"));
    }

    // The time of day comes from the wall clock read at each connection's marker, with the
    // monotonic time since added: a wall clock set back between connections moves the times of
    // day shown after it, never the order or the differences.
    void timeOfDayFromEachConnectionsMarker() {
        TrafficRecord record;
        const qint64 noon = qint64(1'781'000'000) * 1'000'000; // some day, in microseconds
        record.AddEventAt(TrafficEvent::Connecting, QStringLiteral("first"), 1'000, noon);
        record.AddAt(TrafficDirection::DataReceived, "a", 251'000);
        // The wall clock was set back by a minute meanwhile.
        const qint64 setBack = noon + 500'000 - 60'000'000;
        record.AddEventAt(TrafficEvent::Connecting, QStringLiteral("second"), 501'000, setBack);
        record.AddAt(TrafficDirection::DataReceived, "b", 502'000);

        const std::vector<TrafficChunk> chunks = record.Chunks(0, 4);
        QCOMPARE(record.WallTimeUs(chunks[1].timeUs), noon + 250'000);
        QCOMPARE(record.WallTimeUs(chunks[3].timeUs), setBack + 1'000);
        QVERIFY(chunks[3].timeUs > chunks[1].timeUs);
        QCOMPARE(chunks[3].number, 3);
    }

    // Whatever the bound that forces chunks out (the bytes' files, the index's files, or
    // memory once no file can be written), the oldest go whole: the chunks kept are the newest
    // ones, each with all its bytes and its time, and what went is counted.
    void boundsDropTheOldestChunksWhole_data() {
        QTest::addColumn<bool>("filesFail");
        QTest::addColumn<qsizetype>("chunkSize");
        QTest::newRow("bytes' bound, large chunks") << false << qsizetype(50);
        QTest::newRow("index's bound, one byte a chunk") << false << qsizetype(1);
        QTest::newRow("memory once no file, large chunks") << true << qsizetype(50);
        QTest::newRow("memory once no file, one byte a chunk") << true << qsizetype(1);
    }

    void boundsDropTheOldestChunksWhole() {
        QFETCH(bool, filesFail);
        QFETCH(qsizetype, chunkSize);
        if (filesFail)
            SetSpoolDirectory(spillDir->filePath(QStringLiteral("no such directory")));
        TrafficRecord::Limits limits;
        limits.memoryBytes = TinyMemory;
        limits.fileBytes = TinyFiles;
        limits.fallbackMemoryBytes = TinyFallback;
        // Room for 64 chunks in files and 4 more in memory, 16 in memory when no file can be
        // made.
        limits.indexMemoryBytes = 4 * TrafficRecord::IndexEntryBytes;
        limits.indexFileBytes = 64 * TrafficRecord::IndexEntryBytes;
        limits.indexFallbackMemoryBytes = 16 * TrafficRecord::IndexEntryBytes;
        TrafficRecord record(limits);

        const qint64 chunks = 2000;
        const QByteArray all = pattern(chunks * chunkSize, 7);
        for (qint64 i = 0; i < chunks; ++i) {
            record.AddAt(i % 2 ? TrafficDirection::DataReceived : TrafficDirection::DataSent,
                         QByteArrayView(all).sliced(i * chunkSize, chunkSize), i * 10);
            // The bound holds at every step, not only at the end.
            QVERIFY(record.EndChunk() - record.FirstChunk() <= 64 + 4);
            QVERIFY(record.BytesHeld() <= TinyFiles + TinyMemory);
        }
        QCOMPARE(record.EndChunk(), chunks);
        QVERIFY(record.FirstChunk() > 0);
        QCOMPARE(record.DroppedChunks(), record.FirstChunk());
        QCOMPARE(record.DroppedBytes(), record.FirstChunk() * chunkSize);
        QVERIFY(!record.Chunk(record.FirstChunk() - 1));
        const std::vector<TrafficChunk> kept =
            record.Chunks(0, qsizetype(record.EndChunk() - record.FirstChunk()) + 5);
        QCOMPARE(qint64(kept.size()), record.EndChunk() - record.FirstChunk());
        for (const TrafficChunk& chunk : kept) {
            QCOMPARE(chunk.length, chunkSize);
            QCOMPARE(chunk.timeUs, chunk.number * 10);
            QCOMPARE(chunkBytes(record, chunk), all.sliced(chunk.number * chunkSize, chunkSize));
        }
        // No box: the record keeps what went wrong, the first failure of its files.
        QCoreApplication::processEvents();
        QCOMPARE(boxes->boxes.size(), 0);
        QCOMPARE(record.StoreProblem().startsWith(
                     QStringLiteral("Cannot make a temporary file for the traffic record")),
                 filesFail);
    }

    // The time of day of the chunks kept stays right once the markers before them are gone.
    void timeOfDayAfterDrops() {
        TrafficRecord::Limits limits;
        limits.memoryBytes = TinyMemory;
        limits.fileBytes = TinyFiles;
        limits.indexMemoryBytes = 4 * TrafficRecord::IndexEntryBytes;
        limits.indexFileBytes = 64 * TrafficRecord::IndexEntryBytes;
        TrafficRecord record(limits);
        const qint64 base = qint64(1'781'000'000) * 1'000'000;
        for (qint64 i = 0; i < 500; ++i) {
            // A connection a millisecond, each with its own reading of the wall clock.
            record.AddEventAt(TrafficEvent::Connecting, QStringLiteral("c"), i * 1000,
                              base + i * 2000);
            record.AddAt(TrafficDirection::DataReceived, "x", i * 1000 + 10);
        }
        QVERIFY(record.FirstChunk() > 100);
        for (const TrafficChunk& chunk : record.Chunks(record.FirstChunk(), 100)) {
            const qint64 connection = chunk.timeUs / 1000;
            QCOMPARE(record.WallTimeUs(chunk.timeUs),
                     base + connection * 2000 + chunk.timeUs % 1000);
        }
    }

    // The window feeds the record: both connections' attempts and ups, the bytes each way as
    // the system took or gave them (the opening request, the settings records, Set, a line and
    // its answer), and how the session ended, told apart from the window's own closing.
    void windowFeedsTheRecord_data() {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("Disconnect pressed")
            << QStringLiteral("disconnect")
            << QStringList{"event: Disconnect pressed", "event: Data connection closed",
                           "event: Control connection closed"};
        QTest::newRow("device server closes data")
            << QStringLiteral("close data")
            << QStringList{"event: Data connection closed by the device server",
                           "event: Control connection closed"};
        QTest::newRow("device server closes control")
            << QStringLiteral("close control")
            << QStringList{"event: Control connection closed by the device server",
                           "event: Data connection closed"};
        QTest::newRow("device server resets data")
            << QStringLiteral("reset data")
            << QStringList{"event: Data connection: Socket error 10054 (connection reset by "
                           "peer) during receive",
                           "event: Control connection closed"};
    }

    void windowFeedsTheRecord() {
        QFETCH(QString, ending);
        QFETCH(QStringList, events);
        FakeDeviceServer server;
        server.setOpeningAnswer(settingsRecord());
        const std::unique_ptr<TForm1> window = makeTestWindow(server);
        click(window->bt_connect);
        QTRY_COMPARE(seen(*window), seen(false, true, true, true, "Connected"));
        QTRY_COMPARE(window->co_baudrate->currentText(), QStringLiteral("115200"));
        window->ed_send->setText(QStringLiteral("AT"));
        window->cb_CRLF->setChecked(true);
        click(window->bt_send);
        QTRY_COMPARE(server.dataReceived(), QByteArray("AT\r\n"));
        server.send(FakeDeviceServer::Data, "OK\r\n");
        QTRY_VERIFY(window->mm_receive->toPlainText().contains(QStringLiteral("OK")));
        window->co_baudrate->setEditText(QStringLiteral("9600"));
        click(window->bt_set);
        QTRY_COMPARE(server.controlReceived().size(), 31);

        if (ending == QLatin1String("disconnect"))
            click(window->bt_disconnect);
        else if (ending == QLatin1String("close data"))
            server.close(FakeDeviceServer::Data);
        else if (ending == QLatin1String("close control"))
            server.close(FakeDeviceServer::Control);
        else
            server.reset(FakeDeviceServer::Data);
        QTRY_VERIFY(window->bt_connect->isEnabled());
        flushPosted();

        const QString port = QString::number(server.dataPort());
        const QString controlPort = QString::number(server.controlPort());
        const QStringList lines = describe(window->GetTrafficRecord());
        const QStringList start{"event: Connecting to 127.0.0.1, data port " + port,
                                "event: Connecting to 127.0.0.1, control port " + controlPort};
        QCOMPARE(lines.mid(0, 2), start);
        // The two connections come up in either order; then the control connection's opening.
        const QStringList ups = lines.mid(2, 2);
        QVERIFY2(ups.contains("event: Data connection up") &&
                     ups.contains("event: Control connection up"),
                 qPrintable(lines.join('\n')));
        const QByteArray set = server.controlReceived().mid(1);
        const QStringList middle{"control sent: 00",
                                 "control received: " +
                                     QString::fromLatin1(settingsRecord().toHex(' ')),
                                 "sent: 41 54 0d 0a", "received: 4f 4b 0d 0a",
                                 "control sent: " + QString::fromLatin1(set.toHex(' '))};
        if (RunningUnderWine() && ending == QLatin1String("reset data"))
            QEXPECT_FAIL("", WineReadsResetAsClose, Abort);
        QCOMPARE(lines.mid(4), middle + events);
        // Times never go back, and the record spans connections: a second one adds to it.
        const std::vector<TrafficChunk> chunks = window->GetTrafficRecord().Chunks(0, 100);
        for (std::size_t i = 1; i < chunks.size(); ++i)
            QVERIFY(chunks[i].timeUs >= chunks[i - 1].timeUs);
        const qint64 before = window->GetTrafficRecord().EndChunk();
        click(window->bt_connect);
        QTRY_COMPARE(seen(*window), seen(false, true, true, true, "Connected"));
        QCOMPARE(window->GetTrafficRecord().FirstChunk(), 0);
        QVERIFY(window->GetTrafficRecord().EndChunk() > before + 2);
    }

private:
    std::unique_ptr<TemporarySpool> spillDir;
    std::unique_ptr<ErrorRecorder> boxes;
};

QTEST_MAIN(TestTraffic)
#include "tst_trafficrecord.moc"
