// Find over the traffic record: what the user types read as bytes, matches in one direction's
// stream across chunks, files and blocks, forward, backward and counted, in steps that can be
// stopped, while the record drops its oldest chunks.
#include "model/ByteSpool.h"
#include "model/traffic/TrafficFind.h"
#include "model/traffic/TrafficRecord.h"
#include "support/CodePageCases.h"
#include "support/FakeDeviceServer.h"
#include "support/TemporarySpool.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int AnyDirection = 4;

// A record from "s:AB r:CD cs:EF cr:GH e:words", s:=30 standing for 30 filler bytes.
void fill(TrafficRecord& record, const QString& layout) {
    for (const QString& piece : layout.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString kind = piece.section(QLatin1Char(':'), 0, 0);
        QByteArray bytes = piece.section(QLatin1Char(':'), 1).toLatin1();
        if (bytes.startsWith('='))
            bytes = QByteArray(bytes.mid(1).toInt(), '-');
        if (kind == QLatin1String("e"))
            record.AddEvent(TrafficEvent::Connected, QString::fromLatin1(bytes));
        else
            record.Add(kind == QLatin1String("s")    ? TrafficDirection::DataSent
                       : kind == QLatin1String("r")  ? TrafficDirection::DataReceived
                       : kind == QLatin1String("cs") ? TrafficDirection::ControlSent
                                                     : TrafficDirection::ControlReceived,
                       bytes);
    }
}

bool inScope(TrafficDirection direction, FindScope scope) {
    switch (direction) {
    case TrafficDirection::DataSent:
        return scope.sent;
    case TrafficDirection::DataReceived:
        return scope.received;
    case TrafficDirection::ControlSent:
        return scope.sent && scope.control;
    case TrafficDirection::ControlReceived:
        return scope.received && scope.control;
    default:
        return false;
    }
}

// Every match in the chunks kept, the plain way: each direction's bytes joined, every start
// compared, in record order.
std::vector<TrafficMatch> everyMatch(const TrafficRecord& record, const FindPattern& pattern,
                                     FindScope scope, qint64 endChunk = -1) {
    struct Stream {
        QByteArray bytes;
        std::vector<qint64> positions, chunks;
    };
    Stream streams[AnyDirection];
    const qint64 end = endChunk < 0 ? record.EndChunk() : endChunk;
    for (const TrafficChunk& chunk :
         record.Chunks(record.FirstChunk(), qsizetype(end - record.FirstChunk()))) {
        if (!inScope(chunk.direction, scope))
            continue;
        QByteArray bytes(chunk.length, '\0');
        QString reason;
        record.ReadBytes(chunk.position, bytes.data(), chunk.length, &reason);
        Stream& stream = streams[int(chunk.direction)];
        stream.bytes += bytes;
        for (qint64 i = 0; i < chunk.length; ++i) {
            stream.positions.push_back(chunk.position + i);
            stream.chunks.push_back(chunk.number);
        }
    }
    const auto folded = [&](QByteArray b) { return pattern.ignoreCase ? b.toLower() : b; };
    std::vector<TrafficMatch> matches;
    for (int d = 0; d < AnyDirection; ++d) {
        const Stream& s = streams[d];
        for (qsizetype i = 0; i + pattern.bytes.size() <= s.bytes.size(); ++i)
            if (folded(s.bytes.mid(i, pattern.bytes.size())) == folded(pattern.bytes))
                matches.push_back(
                    {s.positions[i], pattern.bytes.size(), TrafficDirection(d), s.chunks[i]});
    }
    std::sort(matches.begin(), matches.end(),
              [](const auto& a, const auto& b) { return a.position < b.position; });
    return matches;
}

// Runs the event loop until the run ends; what it ended with, if anything.
template <typename Runner> void finish(Runner& runner) {
    const QDeadlineTimer deadline(10000);
    while (runner.Running() && !deadline.hasExpired())
        QCoreApplication::processEvents();
    QVERIFY(!runner.Running());
}

std::optional<TrafficMatch> findOnce(TrafficFinder& finder, const FindPattern& pattern,
                                     FindScope scope, qint64 from, bool backward) {
    QSignalSpy found(&finder, &TrafficFinder::found);
    QSignalSpy notFound(&finder, &TrafficFinder::notFound);
    finder.Find(pattern, scope, from, backward);
    finish(finder);
    if (found.size() + notFound.size() != 1) {
        qWarning("%lld results", qlonglong(found.size() + notFound.size()));
        return TrafficMatch{-1, -1, TrafficDirection::Event, -1};
    }
    if (found.isEmpty())
        return std::nullopt;
    return found.at(0).at(0).value<TrafficMatch>();
}

QString describe(const std::optional<TrafficMatch>& m) {
    if (!m)
        return QStringLiteral("not found");
    return QStringLiteral("at %1, %2 bytes, direction %3, chunk %4")
        .arg(m->position)
        .arg(m->length)
        .arg(int(m->direction))
        .arg(m->chunk);
}

// Small bounds, as tst_traffic's: 64 bytes in memory, then sixteen files of 32 bytes; the index
// keeps 64 chunks in files and 4 in memory.
TrafficRecord::Limits tinyLimits() {
    TrafficRecord::Limits limits;
    limits.memoryBytes = 64;
    limits.fileBytes = 512;
    limits.indexMemoryBytes = 4 * TrafficRecord::IndexEntryBytes;
    limits.indexFileBytes = 64 * TrafficRecord::IndexEntryBytes;
    return limits;
}

// One piece a pass, read five bytes at a time: every block and pass boundary is crossed.
const FindPace Crawl{std::chrono::microseconds(0), 5};

} // namespace

class TestTrafficFind : public QObject {
    Q_OBJECT
private slots:
    void init() {
        spillDir = std::make_unique<TemporarySpool>();
        QVERIFY(spillDir->isValid());
        boxes = std::make_unique<ErrorRecorder>();
    }

    void cleanup() {
        QCoreApplication::processEvents();
        QCOMPARE(boxes->boxes.size(), 0);
        boxes.reset();
        spillDir.reset();
    }

    // Hex bytes in either case, blanks between bytes or none; anything else is refused with its
    // place and what is wrong with it.
    void parseHex_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qsizetype>("errorAt");
        QTest::addColumn<QString>("error");
        const auto ok = [](const char* name, const QString& text, const QByteArray& bytes) {
            QTest::newRow(name) << text << bytes << qsizetype(-1) << QString();
        };
        const auto bad = [](const char* name, const QString& text, qsizetype at,
                            const QString& error) {
            QTest::newRow(name) << text << QByteArray() << at << error;
        };
        ok("spaced", "02 51 50 57 03", QByteArray("\x02QPW\x03"));
        ok("packed, either case", "0aFf0B", QByteArray("\x0a\xff\x0b"));
        ok("blanks and tabs around", " \t02  51\t", QByteArray("\x02Q"));
        bad("empty", "", 0, "Nothing to find: type hex bytes, e.g. 02 51 50.");
        bad("blanks only", "  ", 0, "Nothing to find: type hex bytes, e.g. 02 51 50.");
        bad("odd number of digits", "02 515", 5,
            "Character 6, \"5\", is a byte's first digit with no second: hex bytes are two "
            "digits each.");
        bad("a blank within a byte", "02 5 1", 4,
            "Character 5, U+0020, splits a byte: hex bytes are two digits each.");
        bad("0x prefix", "02 0x51", 3,
            "Character 4: \"0x\" is not taken: type the bytes alone, e.g. 02 1F.");
        bad("stray letter", "02 5g", 4, "Character 5, \"g\", is not a hex digit.");
        bad("comma", "02,51", 2, "Character 3, \",\", is not a hex digit.");
        bad("a character of two units", QStringLiteral(u"02\U0001F600z"), 2,
            QStringLiteral(u"Character 3, \"\U0001F600\", is not a hex digit."));
    }

    void parseHex() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(qsizetype, errorAt);
        QFETCH(QString, error);
        const FindInput input = ParseFindHex(text);
        QCOMPARE(input.error, error);
        QCOMPARE(input.errorAt, errorAt);
        QCOMPARE(input.Ok(), error.isEmpty());
        if (input.Ok())
            QCOMPARE(input.bytes, bytes);
    }

    // Text is searched as the bytes the view shows: one a character, or UTF-8.
    void parseText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qsizetype>("errorAt");
        QTest::addColumn<QString>("error");
        const auto row = [](const char* name, const QString& text, bool utf8,
                            const QByteArray& bytes, qsizetype errorAt, const QString& error) {
            QTest::newRow(name) << text << utf8 << bytes << errorAt << error;
        };
        row("Latin-1", QStringLiteral(u"gr\u00FC\u00DFe\r\n"), false,
            QByteArray("gr\xfc\xdf"
                       "e\r\n"),
            -1, {});
        row("UTF-8", QStringLiteral(u"gr\u00FC\u20AC"), true, QByteArray("gr\xc3\xbc\xe2\x82\xac"),
            -1, {});
        const QString page =
            TestCodePageIs1252 ? QStringLiteral("Windows-1252") : QStringLiteral("Latin-1");
        row("no byte in the code page", QStringLiteral(u"ab\u03A9c"), false, {}, 2,
            QStringLiteral(u"Character 3, \"\u03A9\", has no byte in %1.").arg(page));
        row("no byte in the code page, after two units", QStringLiteral(u"a\U0001F600\u03A9"),
            false, {}, 1,
            QStringLiteral(u"Character 2, \"\U0001F600\", has no byte in %1.").arg(page));
        row("euro sign", QStringLiteral(u"5 \u20AC"), false,
            TestCodePageIs1252 ? QByteArray("5 \x80") : QByteArray(), TestCodePageIs1252 ? -1 : 2,
            TestCodePageIs1252
                ? QString()
                : QStringLiteral(u"Character 3, \"\u20AC\", has no byte in Latin-1."));
        row("half a pair", QLatin1String("a") + QChar(0xD83D) + QLatin1String("b"), true, {}, 1,
            "Character 2, U+D83D, is half of a surrogate pair and has no UTF-8 form.");
        row("empty", {}, true, {}, 0, "Nothing to find: the text is empty.");
    }

    void parseText() {
        QFETCH(QString, text);
        QFETCH(bool, utf8);
        QFETCH(QByteArray, bytes);
        QFETCH(qsizetype, errorAt);
        QFETCH(QString, error);
        const FindInput input =
            ParseFindText(text, utf8 ? FindTextForm::Utf8 : FindTextForm::Latin1);
        QCOMPARE(input.error, error);
        QCOMPARE(input.errorAt, errorAt);
        if (input.Ok())
            QCOMPARE(input.bytes, bytes);
    }

    // From every place, forward finds the first match at or after it and backward the last
    // before it, in record order whichever direction holds it; next and previous walk every
    // match; the count counts them all, and the place of one among them. Each with the default
    // pace and crawling a piece a pass in blocks of five bytes.
    void findAcrossTheRecord_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QByteArray>("pattern");
        QTest::addColumn<QString>("scope"); // s, r, c: sent, received, control
        QTest::addColumn<bool>("ignoreCase");
        QTest::addColumn<bool>("tiny");
        QTest::addColumn<QList<qint64>>("starts");
        using L = QList<qint64>;
        const auto row = [](const char* name, const QString& layout, const QByteArray& pattern,
                            const QString& scope, bool ignoreCase, const L& starts,
                            bool tiny = false) {
            QTest::newRow(name) << layout << pattern << scope << ignoreCase << tiny << starts;
        };
        row("across two chunks, the other direction's between", "s:xxAB r:ABCx s:Cyy", "ABC", "sr",
            false, L{2, 4});
        row("only in one direction's stream", "s:xxAB r:ABCx s:Cyy", "ABC", "s", false, L{2});
        row("across three chunks and an event", "s:A r:x s:B e:ABC s:Cz", "ABC", "s", false, L{0});
        row("events never", "e:ABC s:xy", "ABC", "sr", false, L{});
        row("at the very start and the very end", "s:ABxyz r:qq s:zAB", "AB", "sr", false, L{0, 8});
        row("overlapping: every start", "r:aaa r:a s:aa", "aa", "sr", false, L{0, 1, 2, 4});
        row("one byte", "s:abca r:a", "a", "sr", false, L{0, 3, 4});
        row("received only, across a sent chunk", "s:OK r:xO s:Q r:K", "OK", "r", false, L{3});
        row("control left out", "cs:\x02Q cr:\x02Q s:\x02", "\x02Q", "sr", false, L{});
        row("control sent", "cs:\x02Q cr:\x02Q s:\x02", "\x02Q", "sc", false, L{0});
        row("control both ways", "cs:\x02Q cr:\x02Q s:\x02", "\x02Q", "src", false, L{0, 2});
        row("either case", "s:xoK r:Ok s:ok0K", "OK", "sr", true, L{1, 3, 5});
        row("case kept", "s:xoK r:Ok s:ok0K", "OK", "sr", false, L{});
        row("not there", "s:abcabd r:abd", "abcd", "sr", false, L{});
        // Long enough for sixteen places at a time: matches at either end and on each side of
        // sixteen, two within sixteen bytes, and near misses (first and last bytes right, or only
        // the case wrong).
        QByteArray line(300, '.');
        for (const auto& [at, what] :
             std::initializer_list<std::pair<int, const char*>>{{0, "Needle"},
                                                                {16, "Needle"},
                                                                {33, "Needle"},
                                                                {40, "Needle"},
                                                                {60, "NxxxxE"},
                                                                {70, "NEEDLe"},
                                                                {100, "needle"},
                                                                {294, "Needle"}})
            line.replace(at, qstrlen(what), what);
        const QString longLayout = "s:ab r:" + QString::fromLatin1(line) + " s:Needle";
        row("long chunks", longLayout, "Needle", "sr", false, L{2, 18, 35, 42, 296, 302});
        row("long chunks, either case", longLayout, "Needle", "sr", true,
            L{2, 18, 35, 42, 72, 102, 296, 302});
        // Bytes past the first 64 go to files of 32 bytes: the match at 30 lies across two of
        // them, the one at 63 across the last file and the memory.
        row("across two temporary files", "s:=28 r:=2 s:xy r:=2 s:z r:=28 s:x r:=1 s:yz s:=40",
            "xyz", "s", false, L{30, 63}, true);
    }

    void findAcrossTheRecord() {
        QFETCH(QString, layout);
        QFETCH(QByteArray, pattern);
        QFETCH(QString, scope);
        QFETCH(bool, ignoreCase);
        QFETCH(bool, tiny);
        QFETCH(QList<qint64>, starts);
        TrafficRecord record(tiny ? tinyLimits() : TrafficRecord::Limits{});
        fill(record, layout);
        QCOMPARE(record.FirstChunk(), 0);
        const FindPattern what{pattern, ignoreCase};
        const FindScope where{scope.contains('s'), scope.contains('r'), scope.contains('c')};
        const std::vector<TrafficMatch> expected = everyMatch(record, what, where);
        QList<qint64> expectedStarts;
        for (const TrafficMatch& m : expected)
            expectedStarts << m.position;
        QCOMPARE(expectedStarts, starts);
        const qint64 end = record.Chunk(record.EndChunk() - 1)->position +
                           record.Chunk(record.EndChunk() - 1)->length;

        for (const FindPace pace : {FindPace{}, Crawl}) {
            TrafficFinder finder(record, pace);
            for (qint64 from = 0; from <= end; ++from) {
                const auto next = std::find_if(expected.begin(), expected.end(),
                                               [&](const auto& m) { return m.position >= from; });
                const std::optional<TrafficMatch> forward =
                    next == expected.end() ? std::nullopt : std::optional(*next);
                const std::optional<TrafficMatch> backward =
                    next == expected.begin() ? std::nullopt : std::optional(*std::prev(next));
                QCOMPARE(describe(findOnce(finder, what, where, from, false)), describe(forward));
                QCOMPARE(describe(findOnce(finder, what, where, from, true)), describe(backward));
            }
            // Next and previous from each match, with the last find's pattern and scope.
            for (std::size_t i = 0; i < expected.size(); ++i) {
                QSignalSpy found(&finder, &TrafficFinder::found);
                finder.FindNext(expected[i]);
                finish(finder);
                QCOMPARE(found.size(), i + 1 < expected.size() ? 1 : 0);
                if (i + 1 < expected.size())
                    QCOMPARE(describe(found.at(0).at(0).value<TrafficMatch>()),
                             describe(expected[i + 1]));
                finder.FindPrevious(expected[i]);
                finish(finder);
                QCOMPARE(found.size(), (i + 1 < expected.size() ? 1 : 0) + (i > 0 ? 1 : 0));
                if (i > 0)
                    QCOMPARE(describe(found.last().at(0).value<TrafficMatch>()),
                             describe(expected[i - 1]));
            }
            TrafficCounter counter(record, pace);
            QSignalSpy counted(&counter, &TrafficCounter::counted);
            counter.Count(what, where);
            finish(counter);
            QCOMPARE(counted.size(), 1);
            QCOMPARE(counted.at(0).at(0).toLongLong(), qint64(expected.size()));
            QCOMPARE(counted.at(0).at(1).toLongLong(), -1);
            for (std::size_t i = 0; i < expected.size(); ++i) {
                counter.Count(what, where, expected[i].position);
                finish(counter);
                QCOMPARE(counted.last().at(0).toLongLong(), qint64(expected.size()));
                QCOMPARE(counted.last().at(1).toLongLong(), qint64(i + 1));
            }
        }
    }

    // Stopped at any pass, a find or a count says nothing more; let run, the same ends.
    void stopMidway_data() {
        QTest::addColumn<bool>("count");
        QTest::addColumn<bool>("stop");
        QTest::newRow("find, stopped") << false << true;
        QTest::newRow("find, let run") << false << false;
        QTest::newRow("count, stopped") << true << true;
        QTest::newRow("count, let run") << true << false;
    }

    void stopMidway() {
        QFETCH(bool, count);
        QFETCH(bool, stop);
        TrafficRecord record;
        for (int i = 0; i < 200; ++i)
            record.Add(i % 2 ? TrafficDirection::DataReceived : TrafficDirection::DataSent,
                       i == 150 ? QByteArray("--NEEDLE--") : QByteArray(10, '-'));
        const FindPattern needle{"NEEDLE"};
        TrafficFinder finder(record, Crawl);
        TrafficCounter counter(record, Crawl);
        QSignalSpy progress(&finder, &TrafficFinder::progress);
        QSignalSpy countProgress(&counter, &TrafficCounter::progress);
        QSignalSpy found(&finder, &TrafficFinder::found);
        QSignalSpy notFound(&finder, &TrafficFinder::notFound);
        QSignalSpy counted(&counter, &TrafficCounter::counted);
        if (count)
            counter.Count(needle, {});
        else
            finder.Find(needle, {}, 0, false);
        QVERIFY(count ? countProgress.wait() : progress.wait());
        const QList<QVariant> first = count ? countProgress.first() : progress.first();
        QVERIFY(first.at(0).toLongLong() > 0);
        QCOMPARE(first.at(1).toLongLong(), 2000);
        if (stop) {
            finder.Stop();
            counter.Stop();
        }
        QCOMPARE(finder.Running() || counter.Running(), !stop);
        // Far more passes than the whole run takes.
        for (int i = 0; i < 5000; ++i)
            QCoreApplication::processEvents();
        QVERIFY(!finder.Running() && !counter.Running());
        QCOMPARE(found.size() + notFound.size() + counted.size(), stop ? 0 : 1);
        if (!stop && count)
            QCOMPARE(counted.at(0).at(0).toLongLong(), 1);
        if (!stop && !count)
            QCOMPARE(found.at(0).at(0).value<TrafficMatch>().position, 1502);
    }

    // The record drops its oldest chunks while a find runs: it goes on from the first chunk
    // kept and never reports a match in bytes that are gone; a count overtaken by the drops
    // counts what is kept.
    void dropsWhileFinding_data() {
        QTest::addColumn<QString>("run");        // forward, backward, count
        QTest::addColumn<QList<int>>("needles"); // chunks that hold one
        QTest::addColumn<int>("split"); // a sent chunk ending in its first half, the next its rest
        QTest::addColumn<double>("dropAt");  // of the run searched
        QTest::addColumn<int>("dropTo");     // the first chunk kept after the drops
        QTest::addColumn<bool>("keptAfter"); // a match is kept once the drops are done
        const auto row = [](const char* name, const char* run, const QList<int>& needles, int split,
                            double dropAt, int dropTo, bool keptAfter) {
            QTest::newRow(name) << run << needles << split << dropAt << dropTo << keptAfter;
        };
        row("forward: the first match goes", "forward", {2, 55}, -1, 0, 4, true);
        row("forward: overtaken", "forward", {20, 58}, -1, 0.2, 24, true);
        // Chunk 42 searched, then gone: what it began must not make a match with chunk 44.
        row("forward: a match begun in bytes now gone", "forward", {56}, 42, 0.717, 44, true);
        row("backward: the only match goes", "backward", {2}, -1, 0, 4, false);
        row("count: not overtaken", "count", {2, 20, 40, 58}, -1, 0, 24, true);
        row("count: overtaken", "count", {2, 20, 40, 58}, -1, 0.8, 24, true);
    }

    void dropsWhileFinding() {
        QFETCH(QString, run);
        QFETCH(QList<int>, needles);
        QFETCH(int, split);
        QFETCH(double, dropAt);
        QFETCH(int, dropTo);
        QFETCH(bool, keptAfter);
        TrafficRecord record(tinyLimits());
        // 60 chunks of 8 bytes, sent and received in turn: room for all of them.
        for (int i = 0; i < 60; ++i)
            record.Add(i % 2 ? TrafficDirection::DataReceived : TrafficDirection::DataSent,
                       needles.contains(i) ? QByteArray("-NEEDLE-")
                       : i == split        ? QByteArray(".....NEE")
                       : i == split + 2    ? QByteArray("DLE.....")
                                           : QByteArray(8, '.'));
        QCOMPARE(record.FirstChunk(), 0);
        const qint64 endChunk = record.EndChunk();
        const FindPattern needle{"NEEDLE"};
        TrafficFinder finder(record, Crawl);
        TrafficCounter counter(record, Crawl);
        QSignalSpy findProgress(&finder, &TrafficFinder::progress);
        QSignalSpy countProgress(&counter, &TrafficCounter::progress);
        const QSignalSpy& progress = run == QLatin1String("count") ? countProgress : findProgress;
        QSignalSpy found(&finder, &TrafficFinder::found);
        QSignalSpy counted(&counter, &TrafficCounter::counted);
        if (run == QLatin1String("count"))
            counter.Count(needle, {});
        else
            finder.Find(needle, {}, run == QLatin1String("forward") ? 0 : 60 * 8,
                        run == QLatin1String("backward"));
        // A pass at a time, so the drops come at that point of the run.
        const auto reached = [&] {
            return !progress.isEmpty() &&
                   progress.last().at(0).toDouble() >= dropAt * progress.last().at(1).toDouble();
        };
        while ((finder.Running() || counter.Running()) && !reached())
            QCoreApplication::processEvents();
        QVERIFY(reached());
        // The record drops its oldest files, four chunks each, as new chunks come.
        while (record.FirstChunk() < dropTo)
            record.Add(TrafficDirection::DataReceived, QByteArray(8, '.'));
        QCOMPARE(record.FirstChunk(), dropTo);
        finish(finder);
        finish(counter);
        const std::vector<TrafficMatch> kept = everyMatch(record, needle, {}, endChunk);
        QCOMPARE(!kept.empty(), keptAfter);
        if (run == QLatin1String("count")) {
            QCOMPARE(counted.size(), 1);
            QCOMPARE(counted.at(0).at(0).toLongLong(), qint64(kept.size()));
        } else if (keptAfter) {
            QCOMPARE(found.size(), 1);
            const TrafficMatch m = found.at(0).at(0).value<TrafficMatch>();
            QVERIFY(m.position >= record.DroppedBytes());
            QCOMPARE(describe(m),
                     describe(run == QLatin1String("forward") ? kept.front() : kept.back()));
        } else {
            QCOMPARE(found.size(), 0);
        }
    }

private:
    std::unique_ptr<TemporarySpool> spillDir;
    std::unique_ptr<ErrorRecorder> boxes;
};

QTEST_MAIN(TestTrafficFind)
#include "tst_trafficfind.moc"
