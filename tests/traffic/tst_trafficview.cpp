// The traffic view over a record: the rows it draws from the record, following the end,
// staying where the user went, modes, filters, and places that the record's bound takes away.
#include "support/CodePageCases.h"
#include "support/FakeDeviceServer.h"
#include "support/TemporarySpool.h"
#include "traffic/TrafficRecord.h"
#include "traffic/TrafficView.h"

#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// What a row shows after its header columns.
QStringList contents(TrafficView& view) {
    QStringList out;
    for (const QString& row : view.VisibleRows())
        out << row.mid(TrafficView::HeaderColumns);
    return out;
}

// The direction column of the rows that start a packet.
QStringList directions(TrafficView& view) {
    QStringList out;
    for (const QString& row : view.VisibleRows()) {
        const QString d = row.mid(TrafficView::TimeColumns + 2 + TrafficView::DeltaColumns + 2,
                                  TrafficView::DirectionColumns)
                              .trimmed();
        if (!d.isEmpty())
            out << d;
    }
    return out;
}

// A line "line N\r\n" received every 100 ms, each a packet of its own, and a poll sent
// before every tenth.
void addLines(TrafficRecord& record, int from, int count) {
    for (int i = from; i < from + count; ++i) {
        const qint64 t = qint64(i) * 100'000;
        if (i % 10 == 0)
            record.AddAt(TrafficDirection::DataSent, "?\r", t);
        record.AddAt(TrafficDirection::DataReceived,
                     QByteArray("line ") + QByteArray::number(i) + "\r\n", t + 50'000);
    }
}

} // namespace

class TestTrafficView : public QObject {
    Q_OBJECT
private slots:
    void init() {
        record = std::make_unique<TrafficRecord>();
        view = std::make_unique<TrafficView>(*record);
        view->resize(1000, 10 * view->fontMetrics().height() + 2 * view->frameWidth() +
                               view->horizontalScrollBar()->sizeHint().height());
        view->show();
    }
    void cleanup() {
        view.reset();
        record.reset();
    }

    // At the end the view shows the newest packets, and goes on showing the newest as more come.
    void followsTheEnd() {
        addLines(*record, 0, 30);
        view->RecordChanged();
        QVERIFY(view->Following());
        QStringList shown = contents(*view);
        QVERIFY(!shown.isEmpty());
        QVERIFY2(shown.last().contains(QStringLiteral("line 29")), qPrintable(shown.join('\n')));
        addLines(*record, 30, 5);
        view->RecordChanged();
        shown = contents(*view);
        QVERIFY2(shown.last().contains(QStringLiteral("line 34")), qPrintable(shown.join('\n')));
    }

    // Scrolled up, the view stays where it is while packets arrive and says how much came; End
    // goes back and follows again.
    void staysWhereTheUserWent() {
        addLines(*record, 0, 30);
        view->RecordChanged();
        QTest::keyClick(view.get(), Qt::Key_PageUp);
        QVERIFY(!view->Following());
        const QStringList before = view->VisibleRows();
        addLines(*record, 30, 20);
        view->RecordChanged();
        QCOMPARE(view->VisibleRows(), before);
        QVERIFY(view->ArrivedSinceAway() > 20 * 8);
        QTest::keyClick(view.get(), Qt::Key_End);
        QVERIFY(view->Following());
        QVERIFY(contents(*view).last().contains(QStringLiteral("line 49")));
        QCOMPARE(view->ArrivedSinceAway(), 0);
    }

    // Home shows the first packet on top; Down walks one row; the scroll bar reaches any place.
    void reachesAnyPlace() {
        addLines(*record, 0, 1000);
        view->RecordChanged();
        QTest::keyClick(view.get(), Qt::Key_Home);
        QVERIFY(contents(*view).first().contains(QStringLiteral("3F 0D")));
        QVERIFY(contents(*view).at(1).contains(QStringLiteral("line 0")));
        QTest::keyClick(view.get(), Qt::Key_Down);
        QVERIFY(contents(*view).first().contains(QStringLiteral("line 0")));
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
        QVERIFY(!view->Following());
        const QString top = contents(*view).first();
        // About half-way through the bytes: line 500, give or take a few.
        bool ok = false;
        const int line =
            top.section(QStringLiteral("line "), 1).section(QLatin1Char('.'), 0, 0).toInt(&ok);
        QVERIFY2(ok && line > 480 && line < 520, qPrintable(top));
        // Scrolling down to the end follows again.
        for (int i = 0; i < 30 && !view->Following(); ++i)
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        QVERIFY(view->Following());
    }

    // Hex and text are two views of the same packets; the place stays when switching.
    void hexAndTextKeepThePlace() {
        addLines(*record, 0, 100);
        record->AddAt(TrafficDirection::DataReceived,
                      QByteArray("Gr\xC3\xBC\xC3\x9F"
                                 "e"),
                      20'000'000);
        view->RecordChanged();
        QVERIFY(contents(*view).last().contains(QStringLiteral("47 72 C3 BC C3 9F 65")));
        view->SetEncoding(TrafficTextEncoding::Utf8);
        view->SetMode(TrafficView::Mode::Text);
        QCOMPARE(contents(*view).last(), QStringLiteral(u"Gr\u00FC\u00DFe"));
        view->SetEncoding(TrafficTextEncoding::Latin1);
        QCOMPARE(contents(*view).last(),
                 QStringLiteral(u"Gr\u00C3\u00BC\u00C3%1e").arg(ExpectedHighForm(0x9F)));

        QTest::keyClick(view.get(), Qt::Key_Home);
        QTest::keyClick(view.get(), Qt::Key_Down);
        QTest::keyClick(view.get(), Qt::Key_Down);
        const QString topText = contents(*view).first();
        QVERIFY(topText.startsWith(QStringLiteral(u"line 1\u2039CR\u203A")));
        view->SetMode(TrafficView::Mode::Hex);
        QVERIFY(contents(*view).first().contains(QStringLiteral("6C 69 6E 65 20 31")));
    }

    // The filter hides what the user does not want to read.
    void filterHidesDirections_data() {
        QTest::addColumn<int>("hidden");
        QTest::addColumn<QString>("absent");
        QTest::newRow("sent") << int(TrafficDirection::DataSent) << QStringLiteral(u"\u2192 sent");
        QTest::newRow("received") << int(TrafficDirection::DataReceived)
                                  << QStringLiteral(u"\u2190 received");
        QTest::newRow("events") << int(TrafficDirection::Event) << QStringLiteral(u"\u2022 event");
    }

    void filterHidesDirections() {
        QFETCH(int, hidden);
        QFETCH(QString, absent);
        record->AddEventAt(TrafficEvent::Connecting, QStringLiteral("Connecting"), 1);
        addLines(*record, 1, 30);
        record->AddEventAt(TrafficEvent::Closed, QStringLiteral("Data connection closed"),
                           4'000'000);
        view->RecordChanged();
        QTest::keyClick(view.get(), Qt::Key_Home);
        QVERIFY(directions(*view).contains(absent));
        view->SetShown(TrafficDirection(hidden), false);
        QVERIFY(!directions(*view).isEmpty());
        QVERIFY2(!directions(*view).contains(absent), qPrintable(directions(*view).join('\n')));
        QTest::keyClick(view.get(), Qt::Key_End);
        QVERIFY(!directions(*view).contains(absent));
        view->SetShown(TrafficDirection(hidden), true);
        QTest::keyClick(view.get(), Qt::Key_Home);
        QVERIFY(directions(*view).contains(absent));
    }

    // When the record's bound takes the packets on screen, the view moves on to what is kept
    // and says so; it never shows bytes that are gone.
    void movesOnWhenThePlaceIsDropped() {
        const TemporarySpool spill;
        TrafficRecord::Limits limits;
        limits.memoryBytes = 256;
        limits.fileBytes = 4096;
        TrafficRecord small(limits);
        TrafficView smallView(small);
        smallView.resize(view->size());
        addLines(small, 0, 100);
        smallView.RecordChanged();
        QTest::keyClick(&smallView, Qt::Key_Home);
        QVERIFY(!smallView.Following());
        const QString first = contents(smallView).value(1);
        addLines(small, 100, 1000);
        smallView.RecordChanged();
        const QStringList shown = contents(smallView);
        QVERIFY(smallView.MovedOnByDrop());
        QVERIFY(!shown.contains(first));
        QVERIFY(small.DroppedBytes() > 0);
        // The first row is of a packet kept: the oldest lines are gone.
        QVERIFY2(!shown.join('\n').contains(QStringLiteral("line 5.")),
                 qPrintable(shown.join('\n')));
    }

private:
    std::unique_ptr<TrafficRecord> record;
    std::unique_ptr<TrafficView> view;
};

QTEST_MAIN(TestTrafficView)
#include "tst_trafficview.moc"
