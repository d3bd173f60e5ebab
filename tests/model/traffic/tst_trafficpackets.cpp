// The traffic record read as packets, found from any place and walked either way, and the forms
// a packet is shown in: text, hex rows, settings records, the export line.
#include "model/ByteSpool.h"
#include "model/traffic/TrafficLineFormat.h"
#include "model/traffic/TrafficPackets.h"
#include "support/CodePageCases.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr qint64 Gap = DefaultPacketGapUs;

TrafficDirection directionOf(QChar letter) {
    switch (letter.toLatin1()) {
    case 's':
        return TrafficDirection::DataSent;
    case 'r':
        return TrafficDirection::DataReceived;
    case 'c':
        return TrafficDirection::ControlSent;
    case 'k':
        return TrafficDirection::ControlReceived;
    default:
        return TrafficDirection::Event;
    }
}

QChar letterOf(TrafficDirection direction) {
    return QLatin1Char("srcke"[int(direction)]);
}

// Adds chunks written as "s5@1000": sent (s), received (r), control sent (c), control received
// (k) or an event (e), so many bytes (an event's kind and words), at a time in microseconds.
// A byte's value follows from its position, so bytes read from a wrong place show.
void addChunks(TrafficRecord& record, const QString& chunks) {
    for (const QString& chunk : chunks.split(u' ', Qt::SkipEmptyParts)) {
        const qsizetype at = chunk.indexOf(u'@');
        const TrafficDirection direction = directionOf(chunk.at(0));
        const qsizetype length = chunk.mid(1, at - 1).toLongLong();
        const qint64 time = chunk.mid(at + 1).toLongLong();
        if (direction == TrafficDirection::Event) {
            record.AddEventAt(TrafficEvent::Connected, QString(length - 1, u'w'), time);
            continue;
        }
        QByteArray bytes(length, Qt::Uninitialized);
        const qint64 start = record.BytesHeld() + record.DroppedBytes();
        for (qsizetype i = 0; i < length; ++i)
            bytes[i] = char('a' + (start + i) % 26);
        record.AddAt(direction, bytes, time);
    }
}

// "s0:5": direction, position, length; "~" when it continues a run cut by the length bound.
QString describe(const TrafficPacket& packet) {
    return QStringLiteral("%1%2:%3%4")
        .arg(letterOf(packet.direction))
        .arg(packet.position)
        .arg(packet.length)
        .arg(packet.continued ? QStringLiteral("~") : QString());
}

QString describe(const std::optional<TrafficPacket>& packet) {
    return packet ? describe(*packet) : QStringLiteral("none");
}

std::vector<TrafficPacket> walk(const TrafficRecord& record, qint64 gap) {
    std::vector<TrafficPacket> packets;
    for (auto p = FirstPacket(record, gap); p && packets.size() < 100'000;
         p = NextPacket(record, *p, gap))
        packets.push_back(*p);
    return packets;
}

// Finds the packets of the record every way there is, and says where they disagree with the
// walk from the first packet kept (empty when nowhere): the walk covers every byte kept, in
// order; each packet is found again from each of its bytes and chunks, from the one after it,
// from the one before it, by a reader started at any of its bytes, and as the last one.
QString packetProblems(const TrafficRecord& record, qint64 gap) {
    const std::vector<TrafficPacket> packets = walk(record, gap);
    const std::optional<TrafficChunk> first = record.Chunk(record.FirstChunk());
    const std::optional<TrafficChunk> last = record.Chunk(record.EndChunk() - 1);
    if (!first || packets.empty())
        return QStringLiteral("no packets");
    if (packets.front().position != first->position || packets.front().deltaUs)
        return QStringLiteral("first packet ") + describe(packets.front());
    if (packets.back().End() != last->position + last->length)
        return QStringLiteral("walk ends early at ") + describe(packets.back());
    if (describe(LastPacket(record, gap)) != describe(packets.back()))
        return QStringLiteral("last packet ") + describe(LastPacket(record, gap));
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const TrafficPacket& p = packets[i];
        if (i > 0 &&
            (p.position != packets[i - 1].End() || p.deltaUs != p.timeUs - packets[i - 1].timeUs))
            return QStringLiteral("gap or delta before ") + describe(p);
        if (p.length > MaxPacketBytes && p.direction != TrafficDirection::Event)
            return QStringLiteral("too long: ") + describe(p);
        const std::optional<QByteArray> bytes = PacketBytes(record, p);
        if (!bytes || bytes->size() != p.length)
            return QStringLiteral("bytes of ") + describe(p);
        for (qint64 at = p.position; at < p.End(); ++at) {
            if (PacketAt(record, at, gap) != p)
                return QStringLiteral("from byte %1: %2 rather than %3")
                    .arg(at)
                    .arg(describe(PacketAt(record, at, gap)), describe(p));
        }
        for (qint64 c = p.firstChunk; c <= p.lastChunk; ++c) {
            const std::optional<TrafficChunk> chunk = record.Chunk(c);
            if (chunk->position >= p.position && PacketOfChunk(record, c, gap) != p)
                return QStringLiteral("from chunk %1: ").arg(c) +
                       describe(PacketOfChunk(record, c, gap));
        }
        const std::optional<TrafficPacket> previous = PreviousPacket(record, p, gap);
        if (i == 0 ? previous.has_value() : previous != packets[i - 1])
            return QStringLiteral("before %1: %2").arg(describe(p), describe(previous));
        TrafficPacketReader reader(record, p.position + p.length / 2, gap);
        for (std::size_t j = i; j < packets.size(); ++j) {
            if (reader.Next() != packets[j])
                return QStringLiteral("reader from %1 at %2")
                    .arg(describe(p), describe(packets[j]));
        }
        if (reader.Next())
            return QStringLiteral("reader from %1 goes on past the end").arg(describe(p));
    }
    return {};
}

// 1 KiB in memory, sixteen files of 1 KiB; an index of 64 chunks in memory and 1,024 in files.
TrafficRecord::Limits smallLimits() {
    TrafficRecord::Limits limits;
    limits.memoryBytes = 1024;
    limits.fileBytes = 16 * 1024;
    limits.fallbackMemoryBytes = 16 * 1024;
    limits.indexMemoryBytes = 1024;
    limits.indexFileBytes = 16 * 1024;
    limits.indexFallbackMemoryBytes = 16 * 1024;
    return limits;
}

QByteArray settingsRecord(quint8 baudCode, quint8 lineControl, quint16 handshake) {
    QByteArray record(30, '\0');
    record[9] = char(baudCode);
    record[10] = char(lineControl);
    record[27] = char(handshake & 0xFF);
    record[28] = char(handshake >> 8);
    return record;
}

} // namespace

class TestTrafficPackets : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        spillDir = std::make_unique<QTemporaryDir>();
        QVERIFY(spillDir->isValid());
        SetSpoolDirectory(spillDir->path());
    }
    void cleanupTestCase() { SetSpoolDirectory({}); }

    // Where packets end: a change of direction, an event, an idle gap of at least the gap
    // between two chunks' times, and the multiples of MaxPacketBytes among the record's
    // positions. Every packet is found alike from any of its bytes, from its neighbours and by
    // a reader.
    void packetsEndWhereTheyShould_data() {
        QTest::addColumn<qint64>("gap");
        QTest::addColumn<QString>("chunks");
        QTest::addColumn<QStringList>("packets");
        const auto row = [](const char* name, const char* chunks, const char* packets,
                            qint64 gap = Gap) {
            QTest::newRow(name) << gap << QString::fromLatin1(chunks)
                                << QString::fromLatin1(packets).split(u' ');
        };
        row("one chunk", "s5@0", "s0:5");
        row("direction changes", "s3@0 r2@0 s1@0", "s0:3 r3:2 s5:1");
        row("data and control apart", "c1@0 s1@0 k30@0 r2@0 k1@0", "c0:1 s1:1 k2:30 r32:2 k34:1");
        row("one direction joins", "r3@0 r2@100 r4@200", "r0:9");
        row("gap just below", "r3@0 r2@19999", "r0:5");
        row("gap reached", "r3@0 r2@20000", "r0:3 r3:2");
        row("gap passed", "r3@0 r2@20001", "r0:3 r3:2");
        row("gap from the chunk before, not the packet's start", "r1@0 r1@15000 r1@30000", "r0:3");
        row("a gap of its own", "r1@0 r1@999 r1@1999", "r0:2 r2:1", 1000);
        row("event between", "s2@0 e3@0 s2@0", "s0:2 e2:3 s5:2");
        row("events each a packet", "e3@0 e3@0", "e0:3 e3:3");
        row("long run cut at aligned places",
            "r1000@0 r1000@0 r1000@0 r1000@0 r1000@0 r1000@0 r1000@0 r1000@0 r1000@0 r1000@0",
            "r0:4096 r4096:4096~ r8192:1808~");
        row("one chunk longer than a packet", "r10000@0", "r0:4096 r4096:4096~ r8192:1808~");
        row("cut where the position is aligned, not after MaxPacketBytes", "s100@0 r5000@0",
            "s0:100 r100:3996 r4096:1004~");
        row("a run that starts on an aligned place after a gap", "r4096@0 r10@30000",
            "r0:4096 r4096:10");
        row("a run that goes on from an aligned place", "r4096@0 r10@0", "r0:4096 r4096:10~");
        row("an event across an aligned place is not cut", "s4090@0 e21@0 s10@0",
            "s0:4090 e4090:21 s4111:10");
    }
    void packetsEndWhereTheyShould() {
        QFETCH(qint64, gap);
        QFETCH(QString, chunks);
        QFETCH(QStringList, packets);
        TrafficRecord record;
        addChunks(record, chunks);
        QStringList found;
        for (const TrafficPacket& p : walk(record, gap))
            found << describe(p);
        QCOMPARE(found, packets);
        QCOMPARE(packetProblems(record, gap), QString());
    }

    // Once the record drops its oldest chunks, the packets start at the first chunk kept (a
    // packet whose start went starts there, shorter), and the rest are as they were. A packet
    // found before the drop and now gone has no bytes and no packet before it; the one after it
    // is the first kept; a reader whose place went goes on from there.
    void packetsAfterDrops() {
        TrafficRecord record(smallLimits());
        // A long run of received bytes in 100-byte chunks (cut at aligned places), sends, gaps.
        // Chunk n joins chunk n - 1 unless n is a multiple of 5 (a gap) or either is a send.
        QStringList chunks;
        for (int n = 0; n < 400; ++n) {
            const qint64 time = qint64(n) * 5000 + (n / 5) * 30'000;
            chunks
                << (n % 50 == 49 ? QStringLiteral("s10@%1") : QStringLiteral("r100@%1")).arg(time);
        }
        addChunks(record, chunks.mid(0, 100).join(u' '));
        const std::optional<TrafficPacket> early = FirstPacket(record);
        QVERIFY(early);
        TrafficPacketReader reader(record, 0);
        QCOMPARE(reader.Next(), early);
        addChunks(record, chunks.mid(100).join(u' '));

        const qint64 n = record.FirstChunk();
        QVERIFY2(n > 0 && n % 5 != 0 && n % 50 != 49 && n % 50 != 0,
                 "the drop should fall inside a packet");
        const TrafficChunk first = *record.Chunk(n);
        const std::optional<TrafficPacket> firstPacket = FirstPacket(record);
        QVERIFY(firstPacket);
        QCOMPARE(firstPacket->position, first.position);
        QCOMPARE(firstPacket->firstChunk, first.number);
        QVERIFY(!firstPacket->deltaUs);
        QVERIFY(!firstPacket->continued);
        QCOMPARE(packetProblems(record, Gap), QString());

        QVERIFY(!PacketBytes(record, *early));
        QVERIFY(!PacketAt(record, early->position));
        QVERIFY(!PreviousPacket(record, *early));
        QCOMPARE(NextPacket(record, *early), firstPacket);
        QCOMPARE(reader.Next(), firstPacket);
        QCOMPARE(reader.Next(), NextPacket(record, *firstPacket));
    }

    // Each byte's text: control bytes by name (TAB, CR and LF too), DEL, C1 codes and the
    // invisible ones in hex; in UTF-8 what is well-formed as its character and every other byte
    // in hex.
    void byteText_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QString>("text");
        QByteArray c0;
        for (int b = 0; b < 0x20; ++b)
            c0 += char(b);
        const QString c0Names = QStringLiteral(
            u"‹NUL›‹SOH›‹STX›‹ETX›‹EOT›‹ENQ›‹ACK›‹BEL›‹BS›‹HT›‹LF›‹VT›‹FF›‹CR›‹SO›‹SI›"
            u"‹DLE›‹DC1›‹DC2›‹DC3›‹DC4›‹NAK›‹SYN›‹ETB›‹CAN›‹EM›‹SUB›‹ESC›‹FS›‹GS›‹RS›‹US›");
        QByteArray c1;
        QString c1Hex;
        for (int b = 0x80; b < 0xA0; ++b) {
            c1 += char(b);
            c1Hex += ExpectedHighForm(b);
        }
        const QByteArray grusse = QByteArray::fromHex("4772c3bcc39f6520e282ac");
        for (const bool utf8 : {false, true}) {
            const auto row = [utf8](const char* name, const QByteArray& bytes,
                                    const QString& text) {
                QTest::addRow("%s, %s", utf8 ? "UTF-8" : "Latin-1", name) << bytes << utf8 << text;
            };
            row("C0 controls", c0, c0Names);
            row("printable ASCII", "A z~ 0", QStringLiteral("A z~ 0"));
            row("DEL", "\x7f", QStringLiteral(u"‹DEL›"));
            row("STX text ETX CR LF", "\x02QPW\x03\r\n", QStringLiteral(u"‹STX›QPW‹ETX›‹CR›‹LF›"));
        }
        const auto latin1 = [](const char* name, const QByteArray& bytes, const QString& text) {
            QTest::addRow("Latin-1, %s", name) << bytes << false << text;
        };
        latin1("C1 controls", c1, c1Hex);
        latin1("no-break space, soft hyphen", "\xa0\xad", QStringLiteral(u"‹A0›‹AD›"));
        latin1("upper half", "\xa1\xe9\xff", QStringLiteral(u"¡éÿ"));
        latin1(
            "Grüße € in UTF-8 bytes", grusse,
            QStringLiteral(u"GrÃ¼Ã%1e â%2¬").arg(ExpectedHighForm(0x9F), ExpectedHighForm(0x82)));
        latin1("Grüße in Latin-1 bytes",
               "Gr\xfc\xdf"
               "e",
               QStringLiteral(u"Grüße"));

        const auto utf8 = [](const char* name, const char* hex, const QString& text) {
            QTest::addRow("UTF-8, %s", name) << QByteArray::fromHex(hex) << true << text;
        };
        utf8("Grüße €", "4772c3bcc39f6520e282ac", QStringLiteral(u"Grüße €"));
        utf8("Grüße in Latin-1 bytes", "4772fcdf65", QStringLiteral(u"Gr‹FC›‹DF›e"));
        utf8("four bytes", "f09f9880", QStringLiteral(u"\U0001F600"));
        utf8("highest code point", "f48fbfbf", QStringLiteral(u"\U0010FFFF"));
        utf8("stray continuation", "41804180", QStringLiteral(u"A‹80›A‹80›"));
        utf8("lead byte at the end", "41e282", QStringLiteral(u"A‹E2›‹82›"));
        utf8("lead byte before ASCII", "e28241", QStringLiteral(u"‹E2›‹82›A"));
        utf8("lead byte before a lead byte", "e2e282ac", QStringLiteral(u"‹E2›€"));
        utf8("overlong two bytes", "c080c1bf", QStringLiteral(u"‹C0›‹80›‹C1›‹BF›"));
        utf8("overlong three bytes", "e08080e09fbf", QStringLiteral(u"‹E0›‹80›‹80›‹E0›‹9F›‹BF›"));
        utf8("overlong four bytes", "f08fbfbf", QStringLiteral(u"‹F0›‹8F›‹BF›‹BF›"));
        utf8("surrogate", "eda080", QStringLiteral(u"‹ED›‹A0›‹80›"));
        utf8("above U+10FFFF", "f4908080f5", QStringLiteral(u"‹F4›‹90›‹80›‹80›‹F5›"));
        utf8("bytes never in UTF-8", "c0fffe", QStringLiteral(u"‹C0›‹FF›‹FE›"));
        utf8("C1 control encoded", "c285c29f", QStringLiteral(u"‹U+0085›‹U+009F›"));
        utf8("no-break space and soft hyphen", "c2a0c2ad", QStringLiteral(u"‹U+00A0›‹U+00AD›"));
        utf8("guillemets cannot fake a form", "e280b9535458e280ba",
             QStringLiteral(u"‹U+2039›STX‹U+203A›"));
        utf8("invisible and layout marks", "e2808be2808fe280a8e280aeefbbbf",
             QStringLiteral(u"‹U+200B›‹U+200F›‹U+2028›‹U+202E›‹U+FEFF›"));
        utf8("visible neighbours", "c2a1e28094", QStringLiteral(u"¡—"));
    }
    void byteText() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        QFETCH(QString, text);
        const auto encoding = utf8 ? TrafficTextEncoding::Utf8 : TrafficTextEncoding::Latin1;
        QCOMPARE(ByteText(bytes, encoding), text);
        QString appended = QStringLiteral("x");
        AppendByteText(appended, bytes, encoding);
        QCOMPARE(appended, QStringLiteral("x") + text);
    }

    // A character read in two chunks of one packet reads whole; split between two packets, it
    // shows in hex on both sides.
    void utf8AcrossChunksAndPackets_data() {
        QTest::addColumn<qint64>("secondTime");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("two chunks, one packet")
            << qint64(100) << QStringList{QStringLiteral(u"a€b")};
        QTest::newRow("two packets")
            << qint64(100 + Gap)
            << QStringList{QStringLiteral(u"a‹E2›"), QStringLiteral(u"‹82›‹AC›b")};
    }
    void utf8AcrossChunksAndPackets() {
        QFETCH(qint64, secondTime);
        QFETCH(QStringList, texts);
        TrafficRecord record;
        record.AddAt(TrafficDirection::DataReceived, "a\xe2", 100);
        record.AddAt(TrafficDirection::DataReceived,
                     "\x82\xac"
                     "b",
                     secondTime);
        QStringList found;
        for (const TrafficPacket& p : walk(record, Gap))
            found << PacketText(p, *PacketBytes(record, p), TrafficTextEncoding::Utf8);
        QCOMPARE(found, texts);
    }

    // 16 bytes a row, a wider gap after the eighth; the text column stays put on a short row.
    void hexRows_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<QStringList>("rows");
        // "\x02QPW\x03" and the alphabet after it.
        QTest::newRow("1") << 1
                           << QStringList{QStringLiteral("0000  02") + QString(46, u' ') +
                                          QStringLiteral("  .")};
        QTest::newRow("8") << 8
                           << QStringList{QStringLiteral("0000  02 51 50 57 03 61 62 63") +
                                          QString(25, u' ') + QStringLiteral("  .QPW.abc")};
        QTest::newRow("15") << 15
                            << QStringList{QStringLiteral(
                                   "0000  02 51 50 57 03 61 62 63  64 65 66 67 68 69 6A     "
                                   ".QPW.abcdefghij")};
        const QString full = QStringLiteral(
            "0000  02 51 50 57 03 61 62 63  64 65 66 67 68 69 6A 6B  .QPW.abcdefghijk");
        QTest::newRow("16") << 16 << QStringList{full};
        QTest::newRow("17") << 17
                            << QStringList{full, QStringLiteral("0010  6C") + QString(46, u' ') +
                                                     QStringLiteral("  l")};
    }
    void hexRows() {
        QFETCH(int, size);
        QFETCH(QStringList, rows);
        const QByteArray bytes = QByteArray("\x02QPW\x03"
                                            "abcdefghijklmnop")
                                     .left(size);
        QStringList found;
        for (qsizetype r = 0; r < HexRowCount(bytes.size()); ++r)
            found << HexRow(bytes.mid(r * HexRowBytes, HexRowBytes), r * HexRowBytes);
        QCOMPARE(found, rows);
        for (const QString& row : found)
            QCOMPARE(row.at(HexRowTextColumn - 1), u' ');
        QCOMPARE(found.front().mid(HexRowPairColumn(0), 2), QStringLiteral("02"));
        QCOMPARE(HexRow(QByteArray(1, '\xff'), 0x12345),
                 QStringLiteral("12345  FF") + QString(46, u' ') + QStringLiteral("  ."));
        QCOMPARE(HexBytes("\x02QPW\x03"), QStringLiteral("02 51 50 57 03"));
        QCOMPARE(HexBytes({}), QString());
    }

    // What control packets say as settings records, each way; nothing for a data packet or for
    // a run cut by the length bound.
    void settingsText_data() {
        QTest::addColumn<int>("direction");
        QTest::addColumn<bool>("continued");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        const int sent = int(TrafficDirection::ControlSent);
        const int received = int(TrafficDirection::ControlReceived);
        const QByteArray rtsCts = settingsRecord(0x0F, 0x03, 0x0091);
        QByteArray set9600 = settingsRecord(0x03, 0x03, 0x3003);
        set9600[24] = 2;
        const QString rtsCtsText = QStringLiteral("115200 none 8 1 RTS/CTS");
        const auto row = [](const char* name, int direction, const QByteArray& bytes,
                            const QString& text, bool continued = false) {
            QTest::newRow(name) << direction << continued << bytes << text;
        };
        row("received record", received, rtsCts, rtsCtsText);
        row("received, no rate", received, settingsRecord(0x04, 0x1E, 0x3C0F),
            QStringLiteral("? even 7 2 XON/XOFF"));
        row("received zeros", received, QByteArray(30, '\0'),
            QStringLiteral("57600 none 7 1 special"));
        row("received two records", received, rtsCts + settingsRecord(0x0B, 0x0B, 0x3003),
            rtsCtsText + QStringLiteral("; 230400 odd 8 1 none"));
        row("received a record and a part", received, rtsCts + QByteArray(10, '\x01'),
            rtsCtsText + QStringLiteral("; 10 bytes, not a whole record"));
        row("received a part", received, QByteArray(10, '\x01'),
            QStringLiteral("10 bytes, not a whole record"));
        row("received, continued", received, rtsCts, QString(), true);
        row("opening request", sent, QByteArray(1, '\0'), QStringLiteral("opening request"));
        row("Set", sent, set9600, QStringLiteral("Set: 9600 none 8 1 none"));
        row("opening request and Set", sent, QByteArray(1, '\0') + set9600,
            QStringLiteral("opening request; Set: 9600 none 8 1 none"));
        row("sent, one byte", sent, "A", QStringLiteral("1 byte, not a whole record"));
        row("data, 30 bytes", int(TrafficDirection::DataReceived), rtsCts, QString());
    }
    void settingsText() {
        QFETCH(int, direction);
        QFETCH(bool, continued);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        TrafficPacket packet;
        packet.direction = TrafficDirection(direction);
        packet.length = bytes.size();
        packet.continued = continued;
        QCOMPARE(SettingsText(packet, bytes), text);
        QCOMPARE(PacketText(packet, bytes, TrafficTextEncoding::Latin1),
                 text.isEmpty() ? ByteText(bytes, TrafficTextEncoding::Latin1) : text);
    }

    // One line a packet, tab-separated: time of day, delta, direction, length, hex, text.
    void lines() {
        TrafficRecord record;
        const QDateTime at(QDate(2024, 6, 5), QTime(14, 7, 9, 123));
        const qint64 wallUs = at.toMSecsSinceEpoch() * 1000 + 456;
        record.AddEventAt(TrafficEvent::Connecting,
                          QStringLiteral("Connecting to a\tb, data port 1"), 1000, wallUs);
        record.AddAt(TrafficDirection::DataSent, "\x02QPW\x03", 126'999);
        record.AddAt(TrafficDirection::ControlReceived, settingsRecord(0x0F, 0x03, 0x0091),
                     1'127'000);
        record.AddAt(TrafficDirection::DataReceived, "\xe2\x82\xac\r\n", 3'727'000'000);
        QStringList lines;
        TrafficLineFormat format(TrafficTextEncoding::Utf8);
        for (const TrafficPacket& p : walk(record, Gap))
            lines << format.Line(record, p, *PacketBytes(record, p));
        QCOMPARE(lines,
                 (QStringList{
                     QStringLiteral(u"14:07:09.123\t\t• event\t\t\tConnecting to a b, data port 1"),
                     QStringLiteral(u"14:07:09.249\t+0.125 s\t→ sent\t5\t02 51 50 57 03\t"
                                    u"‹STX›QPW‹ETX›"),
                     QStringLiteral(u"14:07:10.249\t+1.000 s\t⇠ control received\t30\t00") +
                         QStringLiteral(" 00").repeated(8) + QStringLiteral(" 0F 03") +
                         QStringLiteral(" 00").repeated(16) +
                         QStringLiteral(" 91 00 00\t115200 none 8 1 RTS/CTS"),
                     QStringLiteral(u"15:09:16.122\t+3725.873 s\t← received\t5\tE2 82 AC 0D 0A\t"
                                    u"€‹CR›‹LF›"),
                 }));
        QCOMPARE(DirectionText(TrafficDirection::ControlSent), QStringLiteral(u"⇢ control sent"));
    }

    // The time of day as the system's zone has it, also across a change of its offset (the
    // test runs in a zone with summer time) and back and forth between days.
    void timeOfDay() {
        const qint64 change =
            QDateTime(QDate(2024, 3, 31), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
        const qint64 times[] = {change - 1,
                                change,
                                change + 3'600'000,
                                change - 86'400'000 + 5,
                                change + 7 * 86'400'000 + 999,
                                0};
        TimeOfDayFormat format;
        for (const qint64 ms : times) {
            QCOMPARE(format.Text(ms * 1000 + 999),
                     QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss.zzz")));
        }
        QCOMPARE(DeltaText(std::nullopt), QString());
        QCOMPARE(DeltaText(999), QStringLiteral("+0.000 s"));
        QCOMPARE(DeltaText(125'999), QStringLiteral("+0.125 s"));
    }

private:
    std::unique_ptr<QTemporaryDir> spillDir;
};

QTEST_GUILESS_MAIN(TestTrafficPackets)
#include "tst_trafficpackets.moc"
