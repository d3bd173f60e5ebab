// The traffic view's rows without a widget: a page of so many rows and columns laid out from a
// record, in hex and in wrapped text, and the moves over it (rows, the scroll bar's place,
// bringing a packet on the page, following the end).
#include "model/traffic/TrafficRecord.h"
#include "model/traffic/TrafficRows.h"

#include <QTest>

namespace {

// n packets received 100 ms apart, packet i being "packet i" and then i bytes of 'x' (so that
// the packets have different numbers of rows).
void addPackets(TrafficRecord& record, int n) {
    for (int i = 0; i < n; ++i)
        record.AddAt(TrafficDirection::DataReceived,
                     QByteArray("packet ") + QByteArray::number(i) + QByteArray(i, 'x'),
                     qint64(i) * 100'000);
}

// The content of each row of the page, after the header.
QStringList contents(TrafficRows& rows) {
    QStringList out;
    for (const TrafficRow& row : rows.Rows())
        out << row.content;
    return out;
}

// The first row's content, "packet N...", as N.
int topPacket(TrafficRows& rows) {
    const QString first = rows.Rows().front().content;
    return first.section(u' ', 1).section(u'x', 0, 0).toInt();
}

} // namespace

class TestTrafficRows : public QObject {
    Q_OBJECT
private slots:
    // Wrapped text: rows of the page's width, a form never cut, the header on the first row only.
    void wrapsTextToTheWidth() {
        TrafficRecord record;
        record.AddAt(TrafficDirection::DataReceived,
                     QByteArray("abcdefghijklmn\x1b"
                                "opq"),
                     0);
        TrafficRows rows(record);
        rows.SetMode(TrafficRows::Mode::Text);
        rows.SetPage(10, 16);
        // 14 letters, then ‹ESC› (5 characters) does not fit in the 2 left: it starts the next.
        QCOMPARE(contents(rows), QStringList({QStringLiteral("abcdefghijklmn"),
                                              QStringLiteral(u"\u2039ESC\u203Aopq")}));
        const std::vector<TrafficRow>& laid = rows.Rows();
        QVERIFY(laid[0].first);
        QVERIFY(!laid[1].first);
        QCOMPARE(laid[1].index, 1);
        QCOMPARE(TrafficRows::HeaderText(laid[1]), QString(TrafficRows::HeaderColumns, u' '));
        QVERIFY(TrafficRows::HeaderText(laid[0]).contains(QStringLiteral("18")));
        // Narrower than the least width: wrapped at the least.
        rows.SetPage(10, 3);
        QCOMPARE(contents(rows).first().size(), TrafficRows::MinTextColumns - 2);
    }

    // Hex: 16 bytes a row, and a match marked on its bytes' pairs and characters.
    void marksAMatchInHex() {
        TrafficRecord record;
        record.AddAt(TrafficDirection::DataSent, QByteArray(20, 'a') + "MATCH", 0);
        TrafficRows rows(record);
        rows.SetPage(10, 80);
        QCOMPARE(rows.Rows().size(), std::size_t(2));
        rows.ShowMatch(20, 5);
        QVERIFY(!rows.Following());
        QCOMPARE(rows.MarkedColumns(0), std::vector<TrafficRows::ColumnSpan>{});
        const std::vector<TrafficRows::ColumnSpan> marks = rows.MarkedColumns(1);
        QCOMPARE(marks.size(), std::size_t(10)); // a pair and a character for each byte
        const QString row = rows.Rows()[1].content;
        QString marked;
        for (const auto& [from, to] : marks)
            marked += row.mid(from, to - from);
        QCOMPARE(marked, QStringLiteral("4DM41A54T43C48H"));
        rows.ClearMatch();
        QCOMPARE(rows.MarkedColumns(1), std::vector<TrafficRows::ColumnSpan>{});
    }

    // Rows up and down across packets of different heights, clamped at the start, following
    // again at the end; the place is said each time following starts or stops.
    void scrollsByRows() {
        TrafficRecord record;
        addPackets(record, 40);
        TrafficRows rows(record);
        rows.SetMode(TrafficRows::Mode::Text);
        rows.SetPage(5, 16);
        int placeChanges = 0;
        rows.OnPlaceChanged = [&] { ++placeChanges; };
        QVERIFY(rows.Following());
        QVERIFY(contents(rows).last().endsWith(u'x'));
        QCOMPARE(rows.Rows().size(), std::size_t(5));

        rows.GoToStart();
        QCOMPARE(placeChanges, 1);
        QCOMPARE(topPacket(rows), 0);
        // Packets 0 to 8 are one row each ("packet 8xxxxxxxx" is 16 characters), 9 wraps to two.
        rows.ScrollRows(10);
        QCOMPARE(contents(rows).first(), QStringLiteral("x")); // the second row of packet 9
        QCOMPARE(rows.Rows().front().index, 1);
        rows.ScrollRows(-1);
        QCOMPARE(topPacket(rows), 9);
        rows.ScrollRows(-100);
        QCOMPARE(topPacket(rows), 0);
        QVERIFY(!rows.Following());

        rows.ScrollRows(100'000);
        QVERIFY(rows.Following());
        QCOMPARE(placeChanges, 2);
        QCOMPARE(rows.ArrivedSinceAway(), 0);
    }

    // Away from the end, arrivals are counted and the page stays where it was.
    void staysAwayFromTheEnd() {
        TrafficRecord record;
        addPackets(record, 10);
        TrafficRows rows(record);
        rows.SetPage(3, 80);
        rows.ScrollRows(-1);
        QVERIFY(!rows.Following());
        const QStringList before = contents(rows);
        record.AddAt(TrafficDirection::DataReceived, "12345", 2'000'000);
        rows.RecordChanged();
        QCOMPARE(contents(rows), before);
        QCOMPARE(rows.ArrivedSinceAway(), 5);
    }

    // The scroll bar's place stands for the bytes kept: a place and back gives the same top, or
    // the packet before it where the place's rounding falls short of its first byte.
    void scrollBarPlace() {
        TrafficRecord record;
        addPackets(record, 100);
        TrafficRows rows(record);
        rows.SetMode(TrafficRows::Mode::Text);
        rows.SetPage(4, 80);
        QCOMPARE(rows.ScrollValue(), TrafficRows::ScrollMax);
        rows.ScrollTo(0);
        QCOMPARE(topPacket(rows), 0);
        QCOMPARE(rows.ScrollValue(), 0);
        rows.ScrollTo(TrafficRows::ScrollMax / 2);
        const int middle = topPacket(rows);
        QVERIFY2(middle > 50 && middle < 80, qPrintable(QString::number(middle)));
        const int value = rows.ScrollValue();
        QVERIFY(value > 0 && value <= TrafficRows::ScrollMax / 2);
        rows.ScrollTo(value);
        QVERIFY(topPacket(rows) == middle || topPacket(rows) == middle - 1);
        rows.ScrollTo(TrafficRows::ScrollMax);
        QVERIFY(rows.Following());
    }

    // Bringing a packet on the page moves as little as it takes: not at all when it is on it,
    // down by the rows to it when it is just below, to it as the top when it is above or far.
    void bringsAPacketIntoView() {
        TrafficRecord record;
        addPackets(record, 50);
        TrafficRows rows(record);
        rows.SetMode(TrafficRows::Mode::Text);
        rows.SetPage(4, 80);
        rows.GoToStart();
        const auto packet = [&](int n) {
            std::optional<TrafficPacket> p = FirstPacket(record);
            for (int i = 0; i < n && p; ++i)
                p = NextPacket(record, *p);
            return *p;
        };
        rows.BringIntoView(packet(2));
        QCOMPARE(topPacket(rows), 0);
        rows.BringIntoView(packet(5));
        QCOMPARE(topPacket(rows), 2); // packet 5 is now the bottom row
        rows.BringIntoView(packet(30));
        QCOMPARE(topPacket(rows), 30);
        rows.BringIntoView(packet(10));
        QCOMPARE(topPacket(rows), 10);
    }

    // A filter hides a direction: its packets are no rows, and the top moves to one shown.
    void filtersDirections() {
        TrafficRecord record;
        for (int i = 0; i < 6; ++i)
            record.AddAt(i % 2 ? TrafficDirection::DataSent : TrafficDirection::DataReceived,
                         QByteArray("p") + QByteArray::number(i), qint64(i) * 100'000);
        TrafficRows rows(record);
        rows.SetMode(TrafficRows::Mode::Text);
        rows.SetPage(10, 80);
        QCOMPARE(contents(rows).size(), 6);
        rows.SetShown(TrafficDirection::DataReceived, false);
        QCOMPARE(contents(rows), QStringList({"p1", "p3", "p5"}));
        rows.GoToStart();
        QCOMPARE(contents(rows).first(), QStringLiteral("p1"));
    }
};

QTEST_GUILESS_MAIN(TestTrafficRows)
#include "tst_trafficrows.moc"
