// The traffic window of the real main window: opened from the receive area's menu, one for the
// run, following the record while shown and costing it nothing while closed.
#include "app/Unit1.h"
#include "model/traffic/TrafficRecord.h"
#include "support/FakeDeviceServer.h"
#include "support/TemporarySpool.h"
#include "widgets/dialogs/FileDialogs.h"
#include "widgets/traffic/TrafficView.h"
#include "widgets/traffic/TrafficWindow.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

class TestTrafficWindow : public QObject {
    Q_OBJECT
private slots:
    void init() {
        server = std::make_unique<FakeDeviceServer>();
        errors = std::make_unique<ErrorRecorder>();
        window = makeTestWindow(*server);
        window->show();
    }

    void cleanup() {
        window.reset();
        errors.reset();
        server.reset();
    }

    // Traffic… comes after Save Received Data…; a second choice raises the same window, and a
    // window closed and opened again is the same one, as it was left.
    void oneWindowFromTheMenu() {
        const std::unique_ptr<QMenu> menu(window->CreateReceiveContextMenu());
        const QList<QAction*> actions = menu->actions();
        const qsizetype at = actions.indexOf(window->ac_traffic);
        QVERIFY(at > 0);
        QCOMPARE(actions.at(at - 1), window->ac_saveReceivedData);
        QCOMPARE(window->ac_traffic->text(), QStringLiteral(u"Traffic\u2026"));
        QVERIFY(!window->GetTrafficWindow());

        window->ac_traffic->trigger();
        TrafficWindow* traffic = window->GetTrafficWindow();
        QVERIFY(traffic);
        QVERIFY(traffic->isVisible());
        QVERIFY(traffic->isWindow());
        QCOMPARE(traffic->windowTitle(), QStringLiteral("Traffic - Ostrel Terminal Client"));
        traffic->sp_gap->setValue(50);
        window->ac_traffic->trigger();
        QCOMPARE(window->GetTrafficWindow(), traffic);
        QVERIFY(traffic->close());
        QVERIFY(!traffic->isVisible());
        window->ac_traffic->trigger();
        QCOMPARE(window->GetTrafficWindow(), traffic);
        QVERIFY(traffic->isVisible());
        QCOMPARE(traffic->sp_gap->value(), 50);
        QVERIFY(errors->boxes.isEmpty());
    }

    // Every control says what it is to assistive technology.
    void everyControlIsNamed() {
        window->ac_traffic->trigger();
        const QList<QWidget*> controls = window->GetTrafficWindow()->findChildren<QWidget*>();
        int checked = 0;
        for (QWidget* w : controls) {
            if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QComboBox*>(w) &&
                !qobject_cast<QAbstractSpinBox*>(w))
                continue;
            if (w->parentWidget() && (qobject_cast<QComboBox*>(w->parentWidget()) ||
                                      qobject_cast<QLineEdit*>(w->parentWidget())))
                continue; // a combo box's or a line's own parts
            ++checked;
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
        }
        QVERIFY(checked >= 7);
    }

    // The counts follow the traffic while the window is shown: the bytes each way for this
    // connection and for the run; what arrived while it was closed is counted once it opens.
    void countsFollowTheTraffic() {
        window->ac_traffic->trigger();
        TrafficWindow* traffic = window->GetTrafficWindow();
        click(window->bt_connect);
        QTRY_COMPARE(seen(*window), seen(false, true, true, true, "Connected"));
        server->send(FakeDeviceServer::Data, QByteArray(1234, 'x'));
        QTRY_VERIFY2(traffic->CountsText().contains(QStringLiteral("received 1,234 bytes")),
                     qPrintable(traffic->CountsText()));
        QVERIFY(traffic->lb_counts->text().startsWith(QStringLiteral("This connection: ")));

        traffic->close();
        server->send(FakeDeviceServer::Data, QByteArray(766, 'y'));
        QTRY_COMPARE(window->GetTrafficRecord().RunCount(TrafficDirection::DataReceived).bytes,
                     2000);
        window->ac_traffic->trigger();
        QVERIFY2(traffic->lb_counts->text().contains(QStringLiteral("received 2,000 bytes")),
                 qPrintable(traffic->lb_counts->text()));

        // A new connection starts its own counts; the run's go on.
        click(window->bt_disconnect);
        click(window->bt_connect);
        QTRY_COMPARE(seen(*window), seen(false, true, true, true, "Connected"));
        server->send(FakeDeviceServer::Data, QByteArray(10, 'z'));
        QTRY_VERIFY2(
            traffic->lb_counts->text().contains(QStringLiteral(
                "This connection: sent 0 bytes in 0 packets (0 sends), received 10 bytes")),
            qPrintable(traffic->lb_counts->text()));
        QVERIFY(traffic->lb_counts->text().contains(QStringLiteral("received 2,010 bytes")));
        QVERIFY(!traffic->lb_kept->isVisibleTo(traffic));
    }

    // Find through the window: text or hex, a match across two reads found and shown with how
    // many there are, a direction that lacks it, next from a match, bad hex said with where.
    void findShowsTheMatch() {
        window->ac_traffic->trigger();
        TrafficWindow* traffic = window->GetTrafficWindow();
        click(window->bt_connect);
        QTRY_COMPARE(seen(*window), seen(false, true, true, true, "Connected"));
        window->ed_send->setText(QStringLiteral("QP"));
        click(window->bt_send);
        QTRY_COMPARE(server->dataReceived(), QByteArray("QP"));
        server->sendPieces(FakeDeviceServer::Data, {"hello\x02Q", "PW\x03 and \x02QPW\x03"},
                           std::chrono::milliseconds(30));
        QTRY_COMPARE(window->GetTrafficRecord().RunCount(TrafficDirection::DataReceived).bytes, 20);

        traffic->ed_find->setText(QStringLiteral("QPW"));
        traffic->bt_findPrevious->click(); // from the end, backward: the later one
        QTRY_VERIFY2(traffic->FindText() == QStringLiteral("Match 2 of 2."),
                     qPrintable(traffic->FindText()));
        QVERIFY(!traffic->view->Following());
        traffic->bt_findPrevious->click();
        QTRY_VERIFY2(traffic->FindText() == QStringLiteral("Match 1 of 2."),
                     qPrintable(traffic->FindText()));
        // The row of the first match is on screen: it spans two reads, two packets.
        QVERIFY(traffic->view->VisibleRows().join('\n').contains(
            QStringLiteral("68 65 6C 6C 6F 02 51")));
        QTest::keyClick(traffic, Qt::Key_F3);
        QTRY_COMPARE(traffic->FindText(), QStringLiteral("Match 2 of 2."));
        QTest::keyClick(traffic, Qt::Key_F3);
        QTRY_COMPARE(traffic->FindText(), QStringLiteral("No match after this place."));

        traffic->co_findAs->setCurrentIndex(1);
        traffic->ed_find->setText(QStringLiteral("03 20 61"));
        traffic->bt_findNext->click(); // a new pattern: from the top of the view on
        QTRY_COMPARE(traffic->FindText(), QStringLiteral("Match 1 of 1."));

        // Sent holds "QP" but no "QPW".
        traffic->co_findAs->setCurrentIndex(0);
        traffic->co_findIn->setCurrentIndex(1);
        traffic->ed_find->setText(QStringLiteral("QPW"));
        traffic->bt_findPrevious->click();
        QTRY_COMPARE(traffic->FindText(), QStringLiteral("No match before this place."));

        traffic->co_findAs->setCurrentIndex(1);
        traffic->ed_find->setText(QStringLiteral("02 0x51"));
        traffic->bt_findNext->click();
        QVERIFY2(traffic->FindText().startsWith(QStringLiteral("Character 4: \"0x\"")),
                 qPrintable(traffic->FindText()));
        QCOMPARE(traffic->ed_find->cursorPosition(), 3);
        QVERIFY(errors->boxes.isEmpty());
    }

    // Export… writes the packets shown, a line each in the window's columns, in passes, to the
    // file chosen; a filtered direction is left out; Stop leaves no file; a target that is no
    // file is refused with a box naming it.
    void exportWritesThePacketsShown() {
        QTemporaryDir dir;
        QString answer;
        SetSaveFileChooser([&](QWidget*, const FileDialogRequest&) { return answer; });
        window->ac_traffic->trigger();
        TrafficWindow* traffic = window->GetTrafficWindow();
        click(window->bt_connect);
        QTRY_COMPARE(seen(*window), seen(false, true, true, true, "Connected"));
        window->ed_send->setText(QStringLiteral("PING"));
        click(window->bt_send);
        QTRY_COMPARE(server->dataReceived(), QByteArray("PING"));
        // A reply in thousands of packets of their own (the gap at its smallest), so the export
        // takes several passes.
        traffic->sp_gap->setValue(1);
        QByteArray many;
        for (int i = 0; i < 3000; ++i)
            many += "reply " + QByteArray::number(i) + "\r\n";
        server->send(FakeDeviceServer::Data, many);
        QTRY_COMPARE(window->GetTrafficRecord().RunCount(TrafficDirection::DataReceived).bytes,
                     many.size());

        answer = dir.filePath(QStringLiteral("traffic.txt"));
        traffic->bt_export->click();
        QVERIFY(traffic->Exporting());
        QTRY_VERIFY(!traffic->Exporting());
        QVERIFY2(traffic->lb_export->text().startsWith(QStringLiteral("Exported ")),
                 qPrintable(traffic->lb_export->text()));
        QFile file(answer);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines =
            QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(lines.size() >= 8);
        // Every line has the six fields; the sent line and an event are there.
        for (const QString& line : lines)
            QCOMPARE(line.count(u'\t'), 5);
        QVERIFY(lines.join('\n').contains(QStringLiteral(u"\u2192 sent\t4\t50 49 4E 47\tPING")));
        QVERIFY(lines.join('\n').contains(QStringLiteral("Data connection up")));
        QVERIFY(lines.join('\n').contains(QStringLiteral("reply 2999")));
        // Closed before the next export replaces it: Windows replaces no file that is open.
        file.close();

        // Without sent packets shown, none is exported.
        traffic->cb_sent->setChecked(false);
        traffic->bt_export->click();
        QTRY_VERIFY(!traffic->Exporting());
        QVERIFY2(traffic->lb_export->text().startsWith(QStringLiteral("Exported ")),
                 qPrintable(traffic->lb_export->text()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString filtered = QString::fromUtf8(file.readAll());
        QVERIFY(filtered.contains(QStringLiteral("reply 2999")));
        QVERIFY(!filtered.contains(QStringLiteral(u"\u2192 sent")));
        file.close();

        // Stopped at once: the file chosen is not made.
        answer = dir.filePath(QStringLiteral("stopped.txt"));
        traffic->bt_export->click();
        QVERIFY(traffic->Exporting());
        traffic->bt_export->click();
        QVERIFY(!traffic->Exporting());
        QVERIFY(!QFile::exists(answer));
        QVERIFY(traffic->lb_export->text().startsWith(QStringLiteral("Export stopped")));

        // A folder is refused before anything is written.
        answer = dir.path();
        traffic->bt_export->click();
        QVERIFY(!traffic->Exporting());
        QTRY_COMPARE(errors->boxes.size(), 1);
        QVERIFY2(errors->boxes.first().startsWith(QStringLiteral("Cannot export the traffic to")),
                 qPrintable(errors->boxes.first()));
        SetSaveFileChooser({});
    }

    // Packets each way are counted as they come, cut as the view cuts them: by a change of
    // direction, an event, the packet gap (20 ms), and every 4,096 bytes of the record. This
    // connection's counts start at each Connect; the run's go on.
    void packetCounts_data() {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("connection");
        QTest::addColumn<QString>("run");
        QTest::addColumn<int>("gapMs");
        // rN@T and sN@T: N bytes received or sent at T ms; c@T a Connect, e@T another event.
        QTest::newRow("reads of one burst")
            << "r5@0 r5@5 r5@10"
            << "sent 0 bytes in 0 packets (0 sends), received 15 bytes in 1 packet (3 reads)"
            << "sent 0 bytes in 0 packets (0 sends), received 15 bytes in 1 packet (3 reads)" << 20;
        QTest::newRow("idle gaps")
            << "r1@0 r1@19 r1@39 r1@100"
            << "sent 0 bytes in 0 packets (0 sends), received 4 bytes in 3 packets (4 reads)"
            << "sent 0 bytes in 0 packets (0 sends), received 4 bytes in 3 packets (4 reads)" << 20;
        QTest::newRow("direction changes")
            << "s2@0 r3@1 s2@2"
            << "sent 4 bytes in 2 packets (2 sends), received 3 bytes in 1 packet (1 read)"
            << "sent 4 bytes in 2 packets (2 sends), received 3 bytes in 1 packet (1 read)" << 20;
        QTest::newRow("a long read")
            << "r10000@0"
            << "sent 0 bytes in 0 packets (0 sends), received 10,000 bytes in 3 packets (1 read)"
            << "sent 0 bytes in 0 packets (0 sends), received 10,000 bytes in 3 packets (1 read)"
            << 20;
        QTest::newRow("a long run of reads")
            << "r4000@0 r200@1 r10@2"
            << "sent 0 bytes in 0 packets (0 sends), received 4,210 bytes in 2 packets (3 reads)"
            << "sent 0 bytes in 0 packets (0 sends), received 4,210 bytes in 2 packets (3 reads)"
            << 20;
        QTest::newRow("events cut")
            << "c@0 r1@1 e@2 r1@3"
            << "sent 0 bytes in 0 packets (0 sends), received 2 bytes in 2 packets (2 reads)"
            << "sent 0 bytes in 0 packets (0 sends), received 2 bytes in 2 packets (2 reads)" << 20;
        QTest::newRow("a new connection")
            << "c@0 r5@1 s1@50 e@60 c@100 r2@101 r2@102"
            << "sent 0 bytes in 0 packets (0 sends), received 4 bytes in 1 packet (2 reads)"
            << "sent 1 byte in 1 packet (1 send), received 9 bytes in 2 packets (3 reads)" << 20;
        // The gap set in the window counts the packets that come after.
        QTest::newRow("a longer gap set")
            << "r1@0 r1@30 r1@100"
            << "sent 0 bytes in 0 packets (0 sends), received 3 bytes in 2 packets (3 reads)"
            << "sent 0 bytes in 0 packets (0 sends), received 3 bytes in 2 packets (3 reads)" << 50;
    }

    void packetCounts() {
        QFETCH(QString, steps);
        QFETCH(QString, connection);
        QFETCH(QString, run);
        QFETCH(int, gapMs);
        TrafficRecord record;
        TrafficWindow traffic(record);
        traffic.show();
        traffic.sp_gap->setValue(gapMs);
        for (const QString& step : steps.split(u' ')) {
            const qint64 t = step.section(u'@', 1).toLongLong() * 1000;
            const qsizetype n = step.mid(1).section(u'@', 0, 0).toInt();
            if (step.startsWith(u'c'))
                record.AddEventAt(TrafficEvent::Connecting, QStringLiteral("Connecting"), t, 0);
            else if (step.startsWith(u'e'))
                record.AddEventAt(TrafficEvent::Closed, QStringLiteral("Closed"), t);
            else
                record.AddAt(step.startsWith(u's') ? TrafficDirection::DataSent
                                                   : TrafficDirection::DataReceived,
                             QByteArray(n, 'x'), t);
        }
        QTRY_VERIFY2(
            traffic.lb_counts->text().contains(QStringLiteral("This connection: ") + connection),
            qPrintable(traffic.lb_counts->text()));
        QVERIFY2(traffic.CountsText().contains(QStringLiteral("Whole run: ") + run),
                 qPrintable(traffic.CountsText()));
        // The same packets as the view reads them from the record.
        qint64 packets[5] = {};
        TrafficPacketReader reader(record, 0, qint64(gapMs) * 1000);
        while (const std::optional<TrafficPacket> packet = reader.Next())
            ++packets[int(packet->direction)];
        for (const TrafficDirection d :
             {TrafficDirection::DataSent, TrafficDirection::DataReceived, TrafficDirection::Event})
            QCOMPARE(record.RunCount(d).packets, packets[int(d)]);
    }

    // The note of what is no longer kept names the bounds of this record, in files or, once
    // no file can be made, in memory, whichever of them forced the oldest out.
    void keptNoteNamesTheBounds_data() {
        QTest::addColumn<bool>("filesFail");
        QTest::addColumn<int>("chunks");
        QTest::addColumn<qsizetype>("chunkSize");
        QTest::addColumn<QString>("bound");
        const QString files =
            QStringLiteral("the newest 4 KiB, at most 64 reads, sends and events.");
        QTest::newRow("bytes") << false << 50 << qsizetype(200) << files;
        QTest::newRow("index") << false << 200 << qsizetype(1) << files;
        QTest::newRow("in memory")
            << true << 50 << qsizetype(200)
            << QStringLiteral("the newest 1 KiB, at most 16 reads, sends and events.");
    }
    void keptNoteNamesTheBounds() {
        QFETCH(bool, filesFail);
        QFETCH(int, chunks);
        QFETCH(qsizetype, chunkSize);
        QFETCH(QString, bound);
        const TemporarySpool spill;
        if (filesFail)
            SetSpoolDirectory(spill.filePath(QStringLiteral("no such directory")));
        TrafficRecord::Limits limits;
        limits.memoryBytes = 256;
        limits.fileBytes = 4096;
        limits.fallbackMemoryBytes = 1024;
        limits.indexMemoryBytes = 4 * TrafficRecord::IndexEntryBytes;
        limits.indexFileBytes = 64 * TrafficRecord::IndexEntryBytes;
        limits.indexFallbackMemoryBytes = 16 * TrafficRecord::IndexEntryBytes;
        TrafficRecord record(limits);
        TrafficWindow traffic(record);
        traffic.show();
        for (int i = 0; i < chunks; ++i)
            record.AddAt(i % 2 ? TrafficDirection::DataReceived : TrafficDirection::DataSent,
                         QByteArray(chunkSize, 'x'), qint64(i) * 1000);
        QVERIFY(record.DroppedChunks() > 0);
        QCOMPARE(record.StoreProblem().isEmpty(), !filesFail);
        QTRY_VERIFY2(traffic.lb_kept->text().contains(bound), qPrintable(traffic.lb_kept->text()));
    }

    // With rows selected, Export… offers them (and takes them unless told otherwise): it
    // writes exactly the selected rows, the lines a copy gives; without the choice, the whole
    // record; without a selection there is no choice.
    void exportWritesTheSelection() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("selection.txt"));
        SetSaveFileChooser([&](QWidget*, const FileDialogRequest&) { return path; });
        TrafficRecord record;
        for (int i = 0; i < 20; ++i)
            record.AddAt(TrafficDirection::DataReceived, "reply " + QByteArray::number(i) + "\r\n",
                         qint64(i) * 100'000);
        TrafficWindow traffic(record);
        traffic.resize(900, 700);
        traffic.show();
        traffic.co_view->setCurrentIndex(1); // text: a row a packet
        QVERIFY(!traffic.cb_exportSelection->isEnabled());
        const QStringList rows = traffic.view->VisibleRows();
        const auto rowOf = [&](const char* text) {
            for (int i = 0; i < rows.size(); ++i)
                if (rows.at(i).contains(QLatin1String(text)))
                    return i;
            return -1;
        };
        const int from = rowOf("reply 12"), to = rowOf("reply 15");
        QVERIFY2(from >= 0 && to > from, qPrintable(rows.join(u'\n')));
        const int height = traffic.view->fontMetrics().height();
        QTest::mouseClick(traffic.view->viewport(), Qt::LeftButton, {},
                          QPoint(40, from * height + height / 2));
        QTest::mouseClick(traffic.view->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          QPoint(40, to * height + height / 2));
        QVERIFY(traffic.cb_exportSelection->isEnabled());
        QVERIFY(traffic.cb_exportSelection->isChecked());
        QVERIFY(traffic.view->Copy());
        const QStringList copied = QGuiApplication::clipboard()->text().split(u'\n');
        QCOMPARE(copied.size(), 4);

        const auto exported = [&] {
            traffic.bt_export->click();
            if (!QTest::qWaitFor([&] { return !traffic.Exporting(); }))
                return QStringList();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return QStringList();
            return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        };
        QCOMPARE(exported(), copied);
        QVERIFY2(
            traffic.lb_export->text().startsWith(QStringLiteral("Exported 4 selected packets")),
            qPrintable(traffic.lb_export->text()));
        traffic.cb_exportSelection->setChecked(false);
        const QStringList whole = exported();
        QCOMPARE(whole.size(), 20);
        QCOMPARE(whole.mid(12, 4), copied);

        traffic.view->ClearSelection();
        QVERIFY(!traffic.cb_exportSelection->isEnabled());
        QVERIFY(!traffic.cb_exportSelection->isChecked());
        SetSaveFileChooser({});
    }

    // Closing the main window with the traffic window open takes both down cleanly.
    void closingTheMainWindowWithTrafficOpen() {
        window->ac_traffic->trigger();
        click(window->bt_connect);
        QTRY_COMPARE(seen(*window), seen(false, true, true, true, "Connected"));
        server->send(FakeDeviceServer::Data, "last");
        QTRY_COMPARE(window->GetTrafficRecord().RunCount(TrafficDirection::DataReceived).bytes, 4);
        window.reset();
        QCoreApplication::processEvents();
        QVERIFY(errors->boxes.isEmpty());
    }

private:
    std::unique_ptr<FakeDeviceServer> server;
    std::unique_ptr<ErrorRecorder> errors;
    std::unique_ptr<TForm1> window;
};

QTEST_MAIN(TestTrafficWindow)
#include "tst_trafficwindow.moc"
