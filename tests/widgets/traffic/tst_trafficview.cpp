// The traffic view over a record: the rows it draws from the record, following the end,
// staying where the user went, modes, filters, and places that the record's bound takes away.
#include "model/traffic/TrafficRecord.h"
#include "support/CodePageCases.h"
#include "support/FakeDeviceServer.h"
#include "support/TemporarySpool.h"
#include "widgets/traffic/TrafficView.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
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

// A text without the forms of CR and LF: "line 21".
QString plain(QString text) {
    return text.remove(QStringLiteral(u"\u2039CR\u203A")).remove(QStringLiteral(u"\u2039LF\u203A"));
}

// The text field of each line on the clipboard, plain.
QStringList copiedTexts() {
    QStringList out;
    for (const QString& line : QGuiApplication::clipboard()->text().split(u'\n'))
        out << plain(line.section(u'\t', 5));
    return out;
}

// What the view marks of the match, row by row: the marked characters of each row, in order.
QStringList markedTexts(TrafficView& view) {
    QStringList out;
    const QStringList rows = view.VisibleRows();
    for (int i = 0; i < rows.size(); ++i) {
        const QString content = rows[i].mid(TrafficView::HeaderColumns);
        for (const auto& [from, to] : view.Rows().MarkedColumns(i))
            out << content.mid(from, to - from);
    }
    return out;
}

void clickRow(TrafficView& view, int row, Qt::KeyboardModifiers modifiers = {}) {
    const int height = view.fontMetrics().height();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, modifiers,
                      QPoint(40, row * height + height / 2));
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

    // A click chooses a packet, Shift+click and Shift with the keys extend the choice from where
    // it started, a drag extends it, Ctrl+A takes all; what is copied is what is drawn selected.
    void selectsByMouseAndKeys_data() {
        QTest::addColumn<QString>("gestures");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<int>("count");
        // The rows on screen at the end are the packets "line 20" to "line 29". Gestures: cN
        // clicks row N, sN Shift+clicks it, dN-M drags from it to row M; D, U, PD, PU, H, E are
        // Shift with Down, Up, Page Down, Page Up, Home, End; A is Select All.
        QTest::newRow("click") << "c2"
                               << "line 22"
                               << "line 22" << 1;
        QTest::newRow("click again") << "c2 c4"
                                     << "line 24"
                                     << "line 24" << 1;
        QTest::newRow("shift click") << "c2 s5"
                                     << "line 22"
                                     << "line 25" << 4;
        QTest::newRow("shift click upward") << "c5 s2"
                                            << "line 22"
                                            << "line 25" << 4;
        QTest::newRow("drag") << "d2-6"
                              << "line 22"
                              << "line 26" << 5;
        QTest::newRow("shift down") << "c3 D D"
                                    << "line 23"
                                    << "line 25" << 3;
        QTest::newRow("shift up") << "c3 U"
                                  << "line 22"
                                  << "line 23" << 2;
        QTest::newRow("shift down, none chosen") << "D"
                                                 << "line 20"
                                                 << "line 21" << 2;
        QTest::newRow("shift up, none chosen") << "U"
                                               << "line 28"
                                               << "line 29" << 2;
        QTest::newRow("shift page down") << "c1 PD"
                                         << "line 21"
                                         << "line 29" << 9;
        // Up past the poll sent before line 20: the view scrolls to show where it went.
        QTest::newRow("shift page up") << "c0 PU"
                                       << "line 12"
                                       << "line 20" << 10;
        QTest::newRow("shift home") << "c8 H"
                                    << "?"
                                    << "line 28" << 32;
        QTest::newRow("shift end") << "c2 E"
                                   << "line 22"
                                   << "line 29" << 8;
        QTest::newRow("select all") << "A"
                                    << "?"
                                    << "line 29" << 33;
    }

    void selectsByMouseAndKeys() {
        QFETCH(QString, gestures);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(int, count);
        addLines(*record, 0, 30);
        view->SetMode(TrafficView::Mode::Text);
        // Ten rows exactly: a page is ten rows.
        const int height = view->fontMetrics().height();
        view->resize(1000, 10 * height + 2 * view->frameWidth());
        view->RecordChanged();
        QVERIFY2(contents(*view).first().startsWith(QStringLiteral("line 20")),
                 qPrintable(contents(*view).join(u'\n')));
        const std::pair<const char*, int> keys[] = {
            {"D", Qt::Key_Down},    {"U", Qt::Key_Up},   {"PD", Qt::Key_PageDown},
            {"PU", Qt::Key_PageUp}, {"H", Qt::Key_Home}, {"E", Qt::Key_End}};
        for (const QString& g : gestures.split(u' ')) {
            const int row = g.mid(1).section(u'-', 0, 0).toInt();
            if (g == QLatin1String("A"))
                QTest::keySequence(view.get(), QKeySequence::SelectAll);
            else if (g.startsWith(u'c'))
                clickRow(*view, row);
            else if (g.startsWith(u's'))
                clickRow(*view, row, Qt::ShiftModifier);
            else if (g.startsWith(u'd')) {
                const auto at = [&](int r) { return QPoint(40, r * height + height / 2); };
                const int to = g.section(u'-', 1).toInt();
                QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at(row));
                QTest::mouseMove(view->viewport(), at(to));
                QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at(to));
            }
            for (const auto& [name, key] : keys)
                if (g == QLatin1String(name))
                    QTest::keyClick(view.get(), Qt::Key(key), Qt::ShiftModifier);
        }
        QVERIFY(view->Selection());
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keySequence(view.get(), QKeySequence::Copy);
        const QStringList copied = copiedTexts();
        QCOMPARE(copied.size(), count);
        QCOMPARE(copied.first(), first);
        QCOMPARE(copied.last(), last);
        // Exactly the rows copied are drawn selected, and some are on screen.
        const QList<int> selected = view->VisibleSelection();
        QVERIFY(!selected.isEmpty());
        const QStringList shown = contents(*view);
        for (int i = 0; i < shown.size(); ++i) {
            const QString text = plain(shown.at(i));
            QVERIFY2(selected.contains(i) == copied.contains(text), qPrintable(text));
        }
    }

    // A copy holds the rows as the view shows them, one line a packet in Export's fields, and
    // Copy as Hex the bytes of each packet as bare hex; the menu offers both.
    void copyMatchesWhatIsShown() {
        record->AddEventAt(TrafficEvent::Connected, QStringLiteral("Data connection up"), 1000);
        record->AddAt(TrafficDirection::DataSent, "PING", 2000);
        record->AddAt(TrafficDirection::DataReceived, "\x02QP", 30'000);
        record->AddAt(TrafficDirection::DataReceived, "W\x03", 35'000);
        record->AddAt(TrafficDirection::DataSent, "?\r", 1'250'000);
        view->SetMode(TrafficView::Mode::Text);
        view->RecordChanged();
        const std::unique_ptr<QMenu> none(view->CreateContextMenu());
        QCOMPARE(none->actions().first()->text(), QStringLiteral("&Copy"));
        QVERIFY(!none->actions().first()->isEnabled());
        QTest::keySequence(view.get(), QKeySequence::SelectAll);
        const QStringList rows = view->VisibleRows();
        QCOMPARE(rows.size(), 4);
        QCOMPARE(view->VisibleSelection(), QList<int>({0, 1, 2, 3}));
        QVERIFY(view->Copy());
        const QStringList lines = QGuiApplication::clipboard()->text().split(u'\n');
        QCOMPARE(lines.size(), rows.size());
        const int columns[] = {TrafficView::TimeColumns, TrafficView::DeltaColumns,
                               TrafficView::DirectionColumns, TrafficView::LengthColumns};
        for (int i = 0; i < rows.size(); ++i) {
            const QStringList fields = lines.at(i).split(u'\t');
            QCOMPARE(fields.size(), 6);
            int at = 0;
            for (int f = 0; f < 4; ++f) {
                QCOMPARE(fields.at(f), rows.at(i).mid(at, columns[f]).trimmed());
                at += columns[f] + 2;
            }
            QCOMPARE(fields.at(5), rows.at(i).mid(TrafficView::HeaderColumns));
        }
        QCOMPARE(lines.at(2).section(u'\t', 4),
                 QStringLiteral(u"02 51 50 57 03\t\u2039STX\u203AQPW\u2039ETX\u203A"));

        // In hex the same packets show the same bytes; Copy as Hex from the menu gives them
        // bare, a line a packet, events left out.
        view->SetMode(TrafficView::Mode::Hex);
        const QStringList hexRows = contents(*view);
        const std::unique_ptr<QMenu> menu(view->CreateContextMenu());
        QAction* hex = menu->actions().at(1);
        QCOMPARE(hex->text(), QStringLiteral("Copy as &Hex"));
        hex->trigger();
        const QStringList hexLines = QGuiApplication::clipboard()->text().split(u'\n');
        QCOMPARE(hexLines, QStringList({"50 49 4E 47", "02 51 50 57 03", "3F 0D"}));
        for (int i = 0; i < hexLines.size(); ++i) {
            QCOMPARE(hexRows.at(i + 1).mid(6, 3 * TrafficView::HeaderColumns).simplified(),
                     hexLines.at(i) + u' ' + hexRows.at(i + 1).mid(HexRowTextColumn));
            QCOMPARE(lines.at(i + 1).section(u'\t', 4, 4), hexLines.at(i));
        }
        // A click on one row copies that packet alone.
        clickRow(*view, 2);
        QVERIFY(view->Copy(TrafficCopyForm::Hex));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("02 51 50 57 03"));
    }

    // A copy that could exceed the bound is refused with a box pointing to Export…, reckoned
    // from the selection's places alone (so Select All and Copy over a big record cost what
    // they do over a small one); the clipboard keeps what it held.
    void copyIsBounded_data() {
        QTest::addColumn<int>("form");
        QTest::addColumn<int>("mebibytes");
        QTest::addColumn<bool>("copied");
        const int rows = int(TrafficCopyForm::Rows), hex = int(TrafficCopyForm::Hex);
        QTest::newRow("rows, 1 MiB") << rows << 1 << true;
        QTest::newRow("rows, 4 MiB") << rows << 4 << false;
        QTest::newRow("hex, 4 MiB") << hex << 4 << true;
        QTest::newRow("hex, 8 MiB") << hex << 8 << false;
        QTest::newRow("rows, 64 MiB") << rows << 64 << false;
    }

    void copyIsBounded() {
        QFETCH(int, form);
        QFETCH(int, mebibytes);
        QFETCH(bool, copied);
        const TemporarySpool spill;
        TrafficRecord big;
        // Reads of 4 KiB a millisecond apart: one packet each.
        const QByteArray block(4096, 'x');
        const int blocks = mebibytes * 256;
        for (int i = 0; i < blocks; ++i)
            big.AddAt(TrafficDirection::DataReceived, block, qint64(i) * 1000);
        TrafficView bigView(big);
        bigView.resize(view->size());
        bigView.RecordChanged();
        const ErrorRecorder errors;
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keySequence(&bigView, QKeySequence::SelectAll);
        // All of it is two places: the first packet's and the last one's.
        QCOMPARE(bigView.Selection(),
                 std::optional(TrafficSelection{0, big.EndPosition() - block.size()}));
        QCOMPARE(bigView.Copy(TrafficCopyForm(form)), copied);
        flushPosted();
        const QString clip = QGuiApplication::clipboard()->text();
        if (copied) {
            QVERIFY(errors.boxes.isEmpty());
            const QStringList lines = clip.split(u'\n');
            QCOMPARE(lines.size(), blocks);
            if (TrafficCopyForm(form) == TrafficCopyForm::Hex)
                QCOMPARE(clip.size(), qsizetype(blocks) * 4096 * 3 - 1);
            return;
        }
        QCOMPARE(clip, QStringLiteral("before"));
        QCOMPARE(errors.boxes.size(), 1);
        const QString box = errors.boxes.first();
        QVERIFY2(box.startsWith(QStringLiteral("The selection is too large to copy: ")),
                 qPrintable(box));
        QVERIFY2(box.contains(QStringLiteral("use Export\u2026")), qPrintable(box));
        QVERIFY2(box.contains(QLocale(QLocale::English).toString(big.EndPosition()) +
                              QStringLiteral(" bytes")),
                 qPrintable(box));
    }

    // The selection stays while the view follows new packets and while it scrolls.
    void selectionSurvivesScrollingAndFollowing() {
        addLines(*record, 0, 30);
        view->SetMode(TrafficView::Mode::Text);
        view->RecordChanged();
        int row = contents(*view).indexOf(QStringLiteral(u"line 25\u2039CR\u203A\u2039LF\u203A"));
        QVERIFY(row >= 0);
        clickRow(*view, row);
        addLines(*record, 30, 40);
        view->RecordChanged();
        QVERIFY(view->Following());
        QVERIFY(view->VisibleSelection().isEmpty());
        row = -1;
        for (int i = 0; i < 80 && row < 0; ++i) {
            QTest::keyClick(view.get(), Qt::Key_Up);
            row = contents(*view).indexOf(QStringLiteral(u"line 25\u2039CR\u203A\u2039LF\u203A"));
        }
        QVERIFY(row >= 0);
        QCOMPARE(view->VisibleSelection(), QList<int>({int(row)}));
        QTest::keyClick(view.get(), Qt::Key_End);
        QVERIFY(view->Copy());
        QCOMPARE(copiedTexts(), QStringList({"line 25"}));
    }

    // When the record's bound drops the oldest packets of a selection, the selection starts
    // at the first packet kept; when it drops all of them, nothing is selected. Either way it
    // never names bytes that are gone, even before the view hears of the drop.
    void dropUnderSelection_data() {
        QTest::addColumn<bool>("all");
        QTest::newRow("the oldest part dropped") << true;
        QTest::newRow("all of it dropped") << false;
    }

    void dropUnderSelection() {
        QFETCH(bool, all);
        const TemporarySpool spill;
        TrafficRecord::Limits limits;
        limits.memoryBytes = 256;
        limits.fileBytes = 4096;
        TrafficRecord small(limits);
        TrafficView smallView(small);
        smallView.resize(view->size());
        smallView.SetMode(TrafficView::Mode::Text);
        addLines(small, 0, 100);
        smallView.RecordChanged();
        if (all) {
            QTest::keySequence(&smallView, QKeySequence::SelectAll);
        } else {
            QTest::keyClick(&smallView, Qt::Key_Home);
            clickRow(smallView, 1); // line 0
        }
        const TrafficSelection before = *smallView.Selection();
        QCOMPARE(before.First(), all ? 0 : 2); // after the poll "?\r"
        QSignalSpy changed(&smallView, &TrafficView::selectionChanged);
        // Until the bound takes the first packets of the selection, or all of them.
        int next = 100;
        while (next < 5000 &&
               (all ? small.DroppedBytes() == 0 : small.DroppedBytes() <= before.Last())) {
            addLines(small, next, 10);
            next += 10;
        }
        QVERIFY(small.DroppedBytes() > 0);
        QVERIFY(!all || small.DroppedBytes() <= before.Last());
        // Before the view is told: already clipped.
        if (all)
            QCOMPARE(smallView.Selection()->First(), small.DroppedBytes());
        else
            QVERIFY(!smallView.Selection());
        smallView.RecordChanged();
        QCOMPARE(changed.size(), 1);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        if (!all) {
            QVERIFY(!smallView.Selection());
            QVERIFY(!smallView.Copy());
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
            return;
        }
        QCOMPARE(smallView.Selection()->Last(), before.Last());
        QVERIFY(smallView.Copy());
        const QStringList copied = copiedTexts();
        const std::optional<TrafficPacket> first = FirstPacket(small);
        QVERIFY(first);
        QCOMPARE(copied.first(), plain(PacketText(*first, *PacketBytes(small, *first),
                                                  TrafficTextEncoding::Latin1)));
        QCOMPARE(copied.last(), QStringLiteral("line 99"));
        QVERIFY(!copied.contains(QStringLiteral("line 0")));
    }

    // A match marks exactly its bytes: in text each byte's character or whole form, in every row
    // that holds some of them (the next packet's, a wrapped row's), a UTF-8 character whole.
    void marksTheMatch_data() {
        QTest::addColumn<QByteArrayList>("packets");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("hex");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QStringList>("marked");
        const auto row = [](const char* name, QByteArrayList packets, qint64 position,
                            qint64 length, bool utf8, QStringList marked) {
            QTest::newRow(name) << packets << position << length << false << utf8 << marked;
        };
        row("plain", {"hello world"}, 6, 5, false, {"world"});
        row("forms", {"ab\r\ncd"}, 1, 3, false, {QStringLiteral(u"b\u2039CR\u203A\u2039LF\u203A")});
        row("one form", {"\x02QPW\x03"}, 0, 1, false, {QStringLiteral(u"\u2039STX\u203A")});
        row("into the next packet", {"hello wor", "ld\r\n"}, 6, 5, false, {"wor", "ld"});
        // Sixteen columns a row.
        row("wrapped", {"0123456789abcdefghij"}, 14, 4, false, {"ef", "gh"});
        row("far into a long packet", {QByteArray(300, 'a') + "XY"}, 300, 2, false, {"XY"});
        row("wrapped before a form", {"0123456789abcd\r\n"}, 13, 2, false,
            {"d", QStringLiteral(u"\u2039CR\u203A")});
        row("8-bit",
            {"Gr\xC3\xBC\xC3\x9F"
             "e \xE2\x82\xAC"},
            2, 2, false, {QStringLiteral(u"\u00C3\u00BC")});
        row("UTF-8",
            {"Gr\xC3\xBC\xC3\x9F"
             "e \xE2\x82\xAC"},
            2, 2, true, {QStringLiteral(u"\u00FC")});
        row("UTF-8 after a character",
            {"Gr\xC3\xBC\xC3\x9F"
             "e \xE2\x82\xAC"},
            4, 3, true, {QStringLiteral(u"\u00DFe")});
        row("part of a UTF-8 character",
            {"Gr\xC3\xBC\xC3\x9F"
             "e \xE2\x82\xAC"},
            8, 1, true, {QStringLiteral(u"\u20AC")});
        row("UTF-8 in hex",
            {"a\xC3"
             "b"},
            1, 1, true, {QStringLiteral(u"\u2039C3\u203A")});
        QTest::newRow("hex") << QByteArrayList{"hello world"} << qint64(6) << qint64(2) << true
                             << false << QStringList{"77", "w", "6F", "o"};
    }
    void marksTheMatch() {
        QFETCH(QByteArrayList, packets);
        QFETCH(qint64, position);
        QFETCH(qint64, length);
        QFETCH(bool, hex);
        QFETCH(bool, utf8);
        QFETCH(QStringList, marked);
        for (qsizetype i = 0; i < packets.size(); ++i)
            record->AddAt(TrafficDirection::DataReceived, packets[i], qint64(i) * 100'000);
        // Narrow: text wraps at its least, sixteen columns.
        view->resize(200, view->height());
        view->SetMode(hex ? TrafficView::Mode::Hex : TrafficView::Mode::Text);
        view->SetEncoding(utf8 ? TrafficTextEncoding::Utf8 : TrafficTextEncoding::Latin1);
        view->RecordChanged();
        view->ShowMatch(position, length);
        QCOMPARE(markedTexts(*view), marked);
        view->ClearMatch();
        QCOMPARE(markedTexts(*view), QStringList());
    }

    // The marks are drawn where the marked characters are drawn, after forms of other widths.
    void drawsTheMarks() {
        record->AddAt(TrafficDirection::DataReceived,
                      "\x02"
                      "ab world\r\n",
                      0);
        view->SetMode(TrafficView::Mode::Text);
        view->RecordChanged();
        view->ShowMatch(4, 5);
        const QString content = view->VisibleRows().value(0).mid(TrafficView::HeaderColumns);
        const std::vector<TrafficRows::ColumnSpan> marks = view->Rows().MarkedColumns(0);
        QCOMPARE(marks.size(), std::size_t(1));
        const QImage image = view->viewport()->grab().toImage();
        const QFontMetrics metrics = view->fontMetrics();
        const int contentX = 2 + TrafficView::HeaderColumns * metrics.horizontalAdvance(u'0');
        const QColor highlight = view->palette().color(QPalette::Highlight);
        // Below the letters (none of them descends), in the middle of each character.
        const auto markedAt = [&](int column) {
            const int x = contentX + metrics.horizontalAdvance(content.left(column)) +
                          metrics.horizontalAdvance(content.at(column)) / 2;
            return QColor(image.pixel(x, metrics.height() - 1)) == highlight;
        };
        for (int c = 0; c < content.size(); ++c) {
            const bool inside = c >= marks[0].first && c < marks[0].second;
            QVERIFY2(markedAt(c) == inside, qPrintable(QStringLiteral("column %1").arg(c)));
        }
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
