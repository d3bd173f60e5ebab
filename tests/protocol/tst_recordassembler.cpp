/*
 * Feeds a RecordAssembler numbered byte streams in chosen pieces. It checks that whole 30-byte
 * records come back in stream order, that any tail is held as pending, and that Clear forgets a
 * partial record. Bytes are numbered from 1, so the first byte of each record shows where the
 * stream was cut.
 */
#include "protocol/RecordAssembler.h"

#include <QTest>

#include <numeric>

namespace {

// Produces bytes 1, 2, 3 and so on. An 8-bit value would wrap past 255, but no stream here is
// longer than 60 bytes, so every byte is distinct.
std::vector<std::uint8_t> stream(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t(1));
    return bytes;
}

} // namespace

class TestRecordAssembler : public QObject {
    Q_OBJECT
private slots:
    // However TCP cuts the stream, the same whole records come out, in order.
    void piecesMakeWholeRecords_data() {
        QTest::addColumn<QList<int>>("pieces");
        QTest::addColumn<QList<int>>("recordsAfterEach");
        QTest::newRow("one record") << QList<int>{30} << QList<int>{1};
        QTest::newRow("10 + 20") << QList<int>{10, 20} << QList<int>{0, 1};
        QTest::newRow("29 + 1") << QList<int>{29, 1} << QList<int>{0, 1};
        QTest::newRow("60 at once") << QList<int>{60} << QList<int>{2};
        QTest::newRow("45 + 15") << QList<int>{45, 15} << QList<int>{1, 1};
        QTest::newRow("1 + 58 + 1") << QList<int>{1, 58, 1} << QList<int>{0, 1, 1};
    }

    void piecesMakeWholeRecords() {
        QFETCH(QList<int>, pieces);
        QFETCH(QList<int>, recordsAfterEach);
        const int total = std::accumulate(pieces.begin(), pieces.end(), 0);
        const auto bytes = stream(static_cast<std::size_t>(total));

        RecordAssembler assembler;
        std::vector<TPortSettingsRecord> out;
        std::size_t at = 0;
        // Take the row "45 + 15". The first feed returns one record (bytes 1-30) and keeps 15
        // pending. The second feed brings pending to 30 and returns the second record.
        for (int i = 0; i < pieces.size(); ++i) {
            const auto records = assembler.Feed(bytes.data() + at, std::size_t(pieces[i]));
            at += std::size_t(pieces[i]);
            QCOMPARE(int(records.size()), recordsAfterEach[i]);
            out.insert(out.end(), records.begin(), records.end());
        }
        // Record r must equal stream bytes 30r to 30r+29, which proves both order and alignment.
        for (std::size_t r = 0; r < out.size(); ++r)
            QVERIFY(std::equal(out[r].Bytes.begin(), out[r].Bytes.end(), bytes.begin() + 30 * r));
        // Bytes that do not fill a record stay pending. Every row totals 30 or 60, so every row
        // ends with none.
        QCOMPARE(assembler.Pending(), std::size_t(total % 30));
    }

    void byteByByte() {
        const auto bytes = stream(30);
        RecordAssembler assembler;
        for (std::size_t i = 0; i < 29; ++i)
            QVERIFY(assembler.Feed(&bytes[i], 1).empty());
        const auto records = assembler.Feed(&bytes[29], 1);
        QCOMPARE(records.size(), std::size_t(1));
        QVERIFY(std::equal(records[0].Bytes.begin(), records[0].Bytes.end(), bytes.begin()));
    }

    void clearDropsAnUnfinishedRecord() {
        const auto bytes = stream(30);
        RecordAssembler assembler;
        assembler.Feed(bytes.data(), 12);
        // After Clear the 12 held bytes are gone, so a fresh 30 yields exactly one record starting
        // at byte 1, not one that starts mid-stream.
        assembler.Clear();
        QCOMPARE(assembler.Pending(), std::size_t(0));
        const auto records = assembler.Feed(bytes.data(), 30);
        QCOMPARE(records.size(), std::size_t(1));
        QCOMPARE(records[0].Bytes[0], std::uint8_t(1));
    }
};

QTEST_GUILESS_MAIN(TestRecordAssembler)
#include "tst_recordassembler.moc"
