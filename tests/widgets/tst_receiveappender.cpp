#include "widgets/ReceiveAppender.h"
#include "widgets/ReceiveArea.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <memory>

namespace {

// Numbered lines ("line 0", "line 1", ...), CR LF after each, at least atLeast bytes of them.
QByteArray numberedLines(qsizetype atLeast) {
    QByteArray bytes;
    for (int i = 0; bytes.size() < atLeast; ++i)
        bytes += "line " + QByteArray::number(i) + "\r\n";
    return bytes;
}

// The smallest rectangle holding every pixel where two pictures of one size differ.
QRect differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return QRect(QPoint(0, 0), a.size().expandedTo(b.size()));
    QRect differs;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                differs |= QRect(x, y, 1, 1);
    return differs;
}

// Notes the area of every paint of a widget.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget* widget)
        : widget_(widget) {
        widget->installEventFilter(this);
    }
    // Paints so far, and of them those that covered less than half the widget; counted while on.
    bool on = true;
    int paints = 0;
    int smallPaints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (on && watched == widget_ && event->type() == QEvent::Paint) {
            ++paints;
            qsizetype area = 0;
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                area += qsizetype(r.width()) * r.height();
            if (2 * area < qsizetype(widget_->width()) * widget_->height())
                ++smallPaints;
        }
        return false;
    }

private:
    QWidget* widget_;
};

} // namespace

// The receive area as the window has it: its class, wrapping, no scroll bars, editable.
class TestReceiveAppender : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void piecesInOrderWithNothingBetween();
    void burstIsOneInsert();
    void userTextStays();
    void userCursorStaysWhereItIs();
    void undoIsOff();
    void resetDropsQueuedBytesAndHalfBreak();
    void flushWritesEverything();
    void largeBurstIsInsertedInSlices();
    void followsWhileAtTheEnd();
    void staysWhenScrolledUp();
    void fullQueueDrains();
    void trimKeepsNewestWholeLines_data();
    void trimKeepsNewestWholeLines();
    void trimKeepsScrolledUpViewOnItsText();
    void trimAndSelection_data();
    void trimAndSelection();
    void trickleShowsEveryLineToTheLast();
    void followsAcrossSlicesOfOnePass();
    void floodKeepsBoundsBetweenPasses();
    void viewportPaintsAgainAfterFlood_data();
    void viewportPaintsAgainAfterFlood();
    void steadyStreamShowsWhatAFullPaintShows_data();
    void steadyStreamShowsWhatAFullPaintShows();
    void clickHoldsTheViewWhilePressed();
    void selectionHoldsTheView_data();
    void selectionHoldsTheView();
    void copyOfTypedText();
    void clearDropsWhatIsQueuedAndGoesOn();
    void wrapNeverSplitsAForm_data();
    void wrapNeverSplitsAForm();

private:
    void appendLines(int count);
    // An appender with a small scrollback in place of the window's.
    void bound(int maxLines, qsizetype maxCharacters, qsizetype maxLineLength = 1024);

    std::unique_ptr<QPlainTextEdit> view;
    std::unique_ptr<ReceiveAppender> appender;
};

void TestReceiveAppender::init() {
    view = std::make_unique<ReceiveArea>();
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->resize(465, 217);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    appender = std::make_unique<ReceiveAppender>(view.get());
}

void TestReceiveAppender::cleanup() {
    appender.reset();
    view.reset();
}

void TestReceiveAppender::bound(int maxLines, qsizetype maxCharacters, qsizetype maxLineLength) {
    appender.reset();
    view->clear();
    appender = std::make_unique<ReceiveAppender>(view.get(), maxLineLength,
                                                 ReceiveScrollback{maxLines, maxCharacters});
}

void TestReceiveAppender::appendLines(int count) {
    for (int i = 0; i < count; ++i)
        appender->Append("line " + QByteArray::number(i) + "\r\n");
}

void TestReceiveAppender::piecesInOrderWithNothingBetween() {
    appender->Append("one");
    appender->Append("two\r");
    appender->Append("\nthree");
    QTRY_COMPARE(view->toPlainText(), QStringLiteral("onetwo\nthree"));
    appender->Append("four");
    QTRY_COMPARE(view->toPlainText(), QStringLiteral("onetwo\nthreefour"));
}

void TestReceiveAppender::burstIsOneInsert() {
    QSignalSpy inserts(view->document(), &QTextDocument::contentsChange);
    for (int i = 0; i < 100; ++i)
        appender->Append(QByteArray::number(i % 10));
    QCOMPARE(inserts.count(), 0); // nothing inside the notifications themselves
    QTRY_COMPARE(view->toPlainText().size(), 100);
    QCOMPARE(inserts.count(), 1);
}

void TestReceiveAppender::userTextStays() {
    view->setFocus();
    QTest::keyClicks(view.get(), "typed");
    appender->Append("abc");
    QTRY_COMPARE(view->toPlainText(), QStringLiteral("typedabc"));
    QTest::keyClicks(view.get(), "!");
    appender->Append("def");
    QTRY_COMPARE(view->toPlainText(), QStringLiteral("typedabc!def"));
}

void TestReceiveAppender::userCursorStaysWhereItIs() {
    view->setPlainText("hello world");
    QTextCursor c = view->textCursor();
    c.setPosition(2);
    c.setPosition(5, QTextCursor::KeepAnchor);
    view->setTextCursor(c);
    appender->Append("\r\nmore");
    QTRY_COMPARE(view->toPlainText(), QStringLiteral("hello world\nmore"));
    QCOMPARE(view->textCursor().selectedText(), QStringLiteral("llo"));
    QTest::keyClicks(view.get(), "X");
    QCOMPARE(view->toPlainText(), QStringLiteral("heX world\nmore"));
}

void TestReceiveAppender::undoIsOff() {
    QVERIFY(!view->document()->isUndoRedoEnabled());
    appender->Append("abc");
    appender->Flush();
    view->clear();
    QVERIFY(!view->document()->isUndoRedoEnabled());
    QVERIFY(!view->document()->isUndoAvailable());
}

void TestReceiveAppender::resetDropsQueuedBytesAndHalfBreak() {
    appender->Append("shown\r");
    appender->Flush();
    appender->Append("dropped");
    appender->Reset();
    view->clear();
    // After a reset the LF is a break of its own, not the end of the earlier CR LF.
    appender->Append("\nmarker");
    QTRY_COMPARE(view->toPlainText(), QStringLiteral("\nmarker"));
}

void TestReceiveAppender::flushWritesEverything() {
    const QByteArray bytes(3 * ReceiveAppender::SliceBytes + 17, 'x');
    appender->Append(bytes);
    appender->Flush();
    QCOMPARE(appender->Pending(), 0);
    QCOMPARE(view->toPlainText().remove('\n'), QString::fromLatin1(bytes));
}

// A big burst goes in several passes, with the event loop running in between.
void TestReceiveAppender::largeBurstIsInsertedInSlices() {
    // Room for all of it, so the whole text can be compared.
    bound(ReceiveScrollback::DefaultMaxLines, 16 * 1024 * 1024);
    QByteArray bytes;
    for (int i = 0; bytes.size() < 4 * 1024 * 1024; ++i)
        bytes += QByteArray::number(i) + ' ';
    QSignalSpy inserts(view->document(), &QTextDocument::contentsChange);
    int ticks = 0;
    int ticksWhilePending = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        ++ticks;
        if (inserts.count() > 0 && appender->Pending() > 0)
            ++ticksWhilePending;
    });
    ticker.start(0);
    appender->Append(bytes);
    QTRY_VERIFY_WITH_TIMEOUT(appender->Pending() == 0 && ticks > 0, 30000);
    QVERIFY(inserts.count() >= bytes.size() / ReceiveAppender::SliceBytes);
    QVERIFY(ticksWhilePending > 1);
    QCOMPARE(view->toPlainText().remove('\n'), QString::fromLatin1(bytes));
}

void TestReceiveAppender::followsWhileAtTheEnd() {
    QScrollBar* bar = view->verticalScrollBar();
    appendLines(200);
    appender->Flush();
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    const int before = bar->maximum();
    appendLines(50);
    appender->Append("tail");
    QTRY_COMPARE(view->document()->lastBlock().text(), QStringLiteral("tail"));
    QVERIFY(bar->maximum() > before);
    QCOMPARE(bar->value(), bar->maximum());
    // The last line received is what the bottom of the view shows.
    const QPoint bottom(5, view->viewport()->height() - 5);
    QCOMPARE(view->cursorForPosition(bottom).block().text(), QStringLiteral("tail"));
}

void TestReceiveAppender::staysWhenScrolledUp() {
    QScrollBar* bar = view->verticalScrollBar();
    appendLines(200);
    appender->Flush();
    bar->setValue(bar->maximum() / 2);
    const int where = bar->value();
    const int firstVisible = view->cursorForPosition(QPoint(5, 5)).blockNumber();
    appendLines(50);
    QTRY_COMPARE(view->document()->blockCount(), 251);
    QCOMPARE(bar->value(), where);
    QCOMPARE(view->cursorForPosition(QPoint(5, 5)).blockNumber(), firstVisible);

    // Back at the end, it follows again.
    bar->setValue(bar->maximum());
    appendLines(10);
    QTRY_COMPARE(view->document()->blockCount(), 261);
    QCOMPARE(bar->value(), bar->maximum());
}

void TestReceiveAppender::fullQueueDrains() {
    QSignalSpy drained(appender.get(), &ReceiveAppender::drained);
    qsizetype pendingWhenDrained = -1;
    connect(appender.get(), &ReceiveAppender::drained, this,
            [&] { pendingWhenDrained = appender->Pending(); });
    appender->Append(QByteArray(ReceiveAppender::BacklogBytes - 1, 'x'));
    QVERIFY(!appender->Full());
    QCOMPARE(appender->Room(), 1);
    appender->Append("y");
    QVERIFY(appender->Full());
    QCOMPARE(appender->Room(), 0);
    QVERIFY(drained.wait(30000));
    QCOMPARE(drained.count(), 1);
    QVERIFY(pendingWhenDrained <= ReceiveAppender::ResumeBytes);
    QVERIFY(!appender->Full());
    QTRY_COMPARE(appender->Pending(), 0);
    QCOMPARE(drained.count(), 1);
}

void TestReceiveAppender::trimKeepsNewestWholeLines_data() {
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<qsizetype>("maxCharacters");
    QTest::addColumn<qsizetype>("maxLineLength");
    QTest::addColumn<QByteArray>("bytes");

    QByteArray lines;
    for (int i = 0; i < 30000; ++i)
        lines += "line " + QByteArray::number(i) + "\r\n";
    QByteArray noBreaks(300000, Qt::Uninitialized);
    for (qsizetype i = 0; i < noBreaks.size(); ++i)
        noBreaks[i] = char(0x21 + i % 94);
    QByteArray controls; // four characters a byte, and lines of varying length
    for (int i = 0; i < 60000; ++i)
        controls += i % 37 == 0 ? QByteArray("\n") : QByteArray(1, char(0x80 + i % 32));

    QTest::newRow("line bound") << 500 << qsizetype(1 << 30) << qsizetype(1024) << lines;
    QTest::newRow("character bound, no line breaks")
        << 1000000 << qsizetype(20000) << qsizetype(100) << noBreaks;
    QTest::newRow("character bound, C1 bytes")
        << 1000000 << qsizetype(30000) << qsizetype(1024) << controls;
    QTest::newRow("both bounds") << 2000 << qsizetype(20000) << qsizetype(1024) << lines;
}

void TestReceiveAppender::trimKeepsNewestWholeLines() {
    QFETCH(int, maxLines);
    QFETCH(qsizetype, maxCharacters);
    QFETCH(qsizetype, maxLineLength);
    QFETCH(QByteArray, bytes);
    bound(maxLines, maxCharacters, maxLineLength);

    ReceiveRenderer renderer(maxLineLength);
    QString all;
    for (qsizetype at = 0; at < bytes.size(); at += 4000) {
        const QByteArray piece = bytes.mid(at, 4000);
        all += renderer.Render(piece);
        appender->Append(piece);
    }
    QTRY_COMPARE_WITH_TIMEOUT(appender->Pending(), 0, 30000);

    QTextDocument* doc = view->document();
    QVERIFY(doc->blockCount() <= maxLines);
    QVERIFY(doc->characterCount() <= maxCharacters);
    // It keeps the most it may: no more than a step and one slice below a bound.
    QVERIFY(doc->blockCount() > maxLines * 9 / 10 ||
            doc->characterCount() > maxCharacters * 9 / 10);
    // The newest lines, exactly, starting with a whole line.
    const QString kept = view->toPlainText();
    QVERIFY(kept.size() < all.size());
    QVERIFY(all.endsWith(kept));
    QCOMPARE(all.at(all.size() - kept.size() - 1), QChar('\n'));
}

void TestReceiveAppender::trimKeepsScrolledUpViewOnItsText() {
    bound(1000, 1 << 30);
    QScrollBar* bar = view->verticalScrollBar();
    // Lines that wrap: a view line is not a document line.
    const QByteArray tail(90, 'w');
    const auto line = [&](int i) { return "line " + QByteArray::number(i) + ' ' + tail + "\r\n"; };
    for (int i = 0; i < 990; ++i)
        appender->Append(line(i));
    appender->Flush();
    bar->setValue(bar->maximum() / 2);
    QCoreApplication::processEvents();
    const QPoint topLeft(5, 5);
    const QString reading = view->cursorForPosition(topLeft).block().text();
    const int before = bar->value();
    QVERIFY(reading.startsWith(QStringLiteral("line 4")));

    for (int i = 990; i < 1200; ++i)
        appender->Append(line(i));
    appender->Flush();
    QVERIFY(view->document()->blockCount() <= 1000);
    QVERIFY(!view->document()->firstBlock().text().startsWith(QStringLiteral("line 0 ")));
    QCoreApplication::processEvents();
    QCOMPARE(view->cursorForPosition(topLeft).block().text(), reading);
    QVERIFY(bar->value() < before);

    // Back at the end, it follows again, trimming or not.
    bar->setValue(bar->maximum());
    for (int i = 1200; i < 1500; ++i)
        appender->Append(line(i));
    appender->Flush();
    QCOMPARE(bar->value(), bar->maximum());
    const QPoint bottom(5, view->viewport()->height() - 5);
    QCOMPARE(view->cursorForPosition(bottom).block().text(), QString());
    QCOMPARE(view->document()->lastBlock().previous().text(),
             QString::fromLatin1(line(1499)).trimmed());
}

void TestReceiveAppender::trimAndSelection_data() {
    QTest::addColumn<int>("fromLine");
    QTest::addColumn<int>("toLine");
    QTest::addColumn<bool>("stays");
    QTest::newRow("below the removed lines") << 600 << 602 << true;
    QTest::newRow("reaching into the removed lines") << 10 << 602 << false;
    QTest::newRow("inside the removed lines") << 10 << 12 << false;
}

void TestReceiveAppender::trimAndSelection() {
    QFETCH(int, fromLine);
    QFETCH(int, toLine);
    QFETCH(bool, stays);
    bound(1000, 1 << 30);
    appendLines(1000);
    appender->Flush();
    QTextDocument* doc = view->document();
    QTextCursor selection(doc);
    selection.setPosition(doc->findBlockByNumber(fromLine).position() + 2);
    selection.setPosition(doc->findBlockByNumber(toLine).position() + 3, QTextCursor::KeepAnchor);
    view->setTextCursor(selection);
    const QString selected = view->textCursor().selectedText();

    appendLines(100); // past the bound: some of the oldest lines go
    appender->Flush();
    QVERIFY(doc->blockCount() <= 1000);
    QVERIFY(doc->firstBlock().text() != QStringLiteral("line 0"));
    QVERIFY(doc->firstBlock().text().startsWith(QStringLiteral("line ")));
    if (stays) {
        QCOMPARE(view->textCursor().selectedText(), selected);
    } else {
        QVERIFY(!view->textCursor().hasSelection());
    }
    // Typing goes where the cursor is, and the area stays editable.
    QVERIFY(!view->isReadOnly());
}

// Lines arriving one by one, as from a device at a steady rate, wait for the next frame
// together; the last of them is shown too, with nothing more arriving after it.
void TestReceiveAppender::trickleShowsEveryLineToTheLast() {
    constexpr int Lines = 120;
    int sent = 0;
    QTimer device;
    connect(&device, &QTimer::timeout, this, [&] {
        appender->Append("line " + QByteArray::number(sent) + "\r\n");
        if (++sent == Lines)
            device.stop();
    });
    device.start(1);
    QTRY_COMPARE_WITH_TIMEOUT(view->document()->blockCount(), Lines + 1, 30000);
    QCOMPARE(appender->Pending(), 0);
    QTextBlock block = view->document()->firstBlock();
    for (int i = 0; i < Lines; ++i, block = block.next())
        QCOMPARE(block.text(), QStringLiteral("line %1").arg(i));
    QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
}

// A pass inserts several slices while the view is told of the new size once, at its end: the
// view still follows to the very last line.
void TestReceiveAppender::followsAcrossSlicesOfOnePass() {
    appender->Append(numberedLines(4 * ReceiveAppender::SliceCharacters) + "tail");
    QTRY_COMPARE_WITH_TIMEOUT(view->document()->lastBlock().text(), QStringLiteral("tail"), 30000);
    QScrollBar* bar = view->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    const QPoint bottom(5, view->viewport()->height() - 5);
    QCOMPARE(view->cursorForPosition(bottom).block().text(), QStringLiteral("tail"));
}

// Each slice is trimmed at once: between passes, while a flood is still being shown, the area
// is never beyond its bounds.
void TestReceiveAppender::floodKeepsBoundsBetweenPasses() {
    constexpr int MaxLines = 3000;
    constexpr qsizetype MaxCharacters = 60000;
    bound(MaxLines, MaxCharacters);
    QByteArray bytes;
    for (int i = 0; bytes.size() < 2 * 1024 * 1024; ++i)
        bytes += "line " + QByteArray::number(i) + (i % 3 ? "\r\n" : " and a longer one\r\n");
    int checks = 0;
    int beyond = 0;
    QTimer between;
    connect(&between, &QTimer::timeout, this, [&] {
        ++checks;
        const QTextDocument* doc = view->document();
        if (doc->blockCount() > MaxLines || doc->characterCount() > MaxCharacters)
            ++beyond;
    });
    between.start(0);
    appender->Append(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(appender->Pending(), 0, 30000);
    QVERIFY(checks > 1);
    QCOMPARE(beyond, 0);
}

void TestReceiveAppender::viewportPaintsAgainAfterFlood_data() {
    QTest::addColumn<bool>("reset");
    QTest::newRow("flood shown to its end") << false;
    QTest::newRow("area cleared during the flood") << true;
}

// During a flood the viewport is painted at most once a frame: its updates are off between
// passes. Once the flood is shown, or the area cleared in the middle of it, it paints again.
void TestReceiveAppender::viewportPaintsAgainAfterFlood() {
    QFETCH(bool, reset);
    const QByteArray bytes = numberedLines(4 * 1024 * 1024);
    bool held = false;
    bool paintsAfterReset = false;
    QTimer between;
    connect(&between, &QTimer::timeout, this, [&] {
        if (view->viewport()->updatesEnabled() || appender->Pending() == 0 || held)
            return;
        held = true;
        if (reset) {
            appender->Reset();
            view->clear();
            paintsAfterReset = view->viewport()->updatesEnabled();
        }
    });
    between.start(0);
    appender->Append(bytes);
    QTRY_VERIFY_WITH_TIMEOUT(appender->Pending() == 0 && held, 60000);
    QVERIFY(view->viewport()->updatesEnabled());
    if (reset)
        QVERIFY(paintsAfterReset);
    // Typing still shows: the area was not left frozen.
    view->setFocus();
    QTest::keyClicks(view.get(), "typed");
    QVERIFY(view->toPlainText().endsWith(QStringLiteral("typed")));
}

void TestReceiveAppender::steadyStreamShowsWhatAFullPaintShows_data() {
    QTest::addColumn<QString>("shape");
    QTest::addColumn<int>("maxLines");
    // What the view shows: "end", "above the end", "top", or the end with the last lines
    // selected, which holds it still ("selected").
    QTest::addColumn<QString>("where");
    constexpr int All = ReceiveScrollback::DefaultMaxLines;
    // A scrollback of 320 lines is trimmed once it is 10 lines over, every few passes here.
    constexpr int Full = 320;
    for (const char* shape : {"lines", "lines in two pieces", "wrapping lines", "control bytes"}) {
        QTest::addRow("%s", shape) << shape << All << "end";
        QTest::addRow("%s, scrollback full", shape) << shape << Full << "end";
    }
    QTest::newRow("scrolled up") << "lines" << All << "above the end";
    QTest::newRow("scrolled up, scrollback full") << "wrapping lines" << Full << "above the end";
    QTest::newRow("at the top, scrollback full") << "wrapping lines" << Full << "top";
    QTest::newRow("selected, scrollback full") << "control bytes" << Full << "selected";
}

// A device at a steady rate: each pass moves what is shown with its text (up while the view
// follows) and paints only what is new; the trims come every few passes, which paint it all.
// After every pass the screen shows what painting the whole area shows, with lines that grow,
// wrap, or hold control bytes in another font; few paints were of the whole area; and the
// view stays where it was, at the end, above it, on the oldest line, or on a selection.
void TestReceiveAppender::steadyStreamShowsWhatAFullPaintShows() {
    QFETCH(QString, shape);
    QFETCH(int, maxLines);
    QFETCH(QString, where);
    bound(maxLines, ReceiveScrollback::DefaultMaxCharacters);
    // The caret, where the user left it at the start, is not shown blinking.
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    const auto restore = qScopeGuard([&] { QApplication::setCursorFlashTime(flashTime); });
    QScrollBar* bar = view->verticalScrollBar();
    if (where != "end" || maxLines < ReceiveScrollback::DefaultMaxLines) {
        appender->Append(numberedLines(4000));
        appender->Flush();
        QCOMPARE_GT(bar->maximum(), 5);
        bar->setValue(where == "top"                          ? 0
                      : where == "end" || where == "selected" ? bar->maximum()
                                                              : bar->maximum() - 5);
    }
    QString selected;
    if (where == "selected") {
        QTextCursor lastLines(view->document()->lastBlock().previous().previous());
        lastLines.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        view->setTextCursor(lastLines);
        selected = lastLines.selectedText();
    }
    const QString oldest = view->document()->firstBlock().text();
    PaintRecorder recorder(view->viewport());
    constexpr int Pieces = 60;
    for (int i = 0; i < Pieces; ++i) {
        const QByteArray n = QByteArray::number(i);
        QByteArray piece = "line " + n + "\r\n";
        if (shape == "lines in two pieces")
            piece = i % 2 ? "and its end " + n + "\r\n" : "the start of line " + n + ", ";
        else if (shape == "wrapping lines")
            piece = "line " + n + " " + QByteArray(60 + 7 * (i % 13), 'w') + "\r\n";
        else if (shape == "control bytes")
            piece = "\x1b[1mline " + n + (i % 3 ? "\x07\r\n" : "\x85\x01\r\n");
        appender->Append(piece);
        QTRY_COMPARE(appender->Pending(), 0);
        QCoreApplication::sendPostedEvents(); // the paint, if any
        const QImage shown = view->screen()->grabWindow(view->winId()).toImage();
        recorder.on = false; // a grab paints everything, but not on the screen
        const QImage painted = view->grab().toImage().convertToFormat(shown.format());
        recorder.on = true;
        // (Comparing pixel by pixel only when the pictures differ somewhere keeps this quick.)
        if (const QRect differs = shown == painted ? QRect() : differingPixels(shown, painted);
            !differs.isEmpty()) {
            shown.save(QDir::temp().filePath("receive-shown.png"));
            painted.save(QDir::temp().filePath("receive-painted.png"));
            QFAIL(qPrintable(QStringLiteral("after piece %1 the screen differs from a full paint "
                                            "in %2x%3 at (%4, %5) (both saved in %6)")
                                 .arg(i)
                                 .arg(differs.width())
                                 .arg(differs.height())
                                 .arg(differs.x())
                                 .arg(differs.y())
                                 .arg(QDir::tempPath())));
        }
    }
    if (maxLines < ReceiveScrollback::DefaultMaxLines) {
        QCOMPARE_GE(view->document()->blockCount(), maxLines);
        QCOMPARE_LE(view->document()->blockCount(), maxLines + appender->Scrollback().SlackLines());
        QVERIFY(view->document()->firstBlock().text() != oldest); // trimmed
    }
    if (where == "end")
        QCOMPARE(bar->value(), bar->maximum());
    else if (where == "top")
        QCOMPARE(bar->value(), 0);
    else
        QCOMPARE_LT(bar->value(), bar->maximum());
    if (where == "selected")
        QCOMPARE(view->textCursor().selectedText(), selected);
    QVERIFY2(recorder.paints - recorder.smallPaints <= Pieces / 4,
             qPrintable(QStringLiteral("%1 of %2 paints were of the whole area")
                            .arg(recorder.paints - recorder.smallPaints)
                            .arg(recorder.paints)));
}

// A click that selects nothing holds the view while the button is down; after it, the view
// goes on following.
void TestReceiveAppender::clickHoldsTheViewWhilePressed() {
    QScrollBar* bar = view->verticalScrollBar();
    appendLines(250);
    QTRY_COMPARE(appender->Pending(), 0);
    QCOMPARE(bar->value(), bar->maximum());
    const QPoint at(5, 30);
    const int before = bar->value();
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at);
    appendLines(20);
    QTRY_COMPARE(appender->Pending(), 0);
    QCOMPARE(bar->value(), before);
    QCOMPARE_LT(bar->value(), bar->maximum());
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
    QVERIFY(!view->textCursor().hasSelection());
    appendLines(20);
    QTRY_COMPARE(appender->Pending(), 0);
    QCOMPARE(bar->value(), bar->maximum());
}

void TestReceiveAppender::selectionHoldsTheView_data() {
    QTest::addColumn<bool>("toTheEnd"); // the drag goes below the last line, and lines come after
    QTest::addColumn<QString>("back");  // how the user goes back to the end
    QTest::newRow("lines during the drag, back by scrolling down") << false << "scrolling";
    QTest::newRow("lines during the drag, back by Ctrl+End") << false << "Ctrl+End";
    QTest::newRow("to the end of the text, back by scrolling down") << true << "scrolling";
}

// Lines arrive while the user drags a selection over a view that follows them: while the button
// is held the view holds still, so the selection is what was under the mouse; afterwards it
// stays on its text and in view, lines going away above it, until the user goes back to the
// end, and the view then follows again.
void TestReceiveAppender::selectionHoldsTheView() {
    QFETCH(bool, toTheEnd);
    QFETCH(QString, back);
    bound(300, 1 << 30);
    QScrollBar* bar = view->verticalScrollBar();
    int next = 0;
    const auto lines = [&](int count) {
        for (int end = next + count; next < end; ++next)
            appender->Append("line " + QByteArray::number(next) + "\r\n");
        QTRY_COMPARE(appender->Pending(), 0); // shown from the event loop, as they arrive
    };
    lines(250);
    QCOMPARE(bar->value(), bar->maximum());

    QWidget* viewport = view->viewport();
    const QPoint from(5, 30);
    const QPoint to = toTheEnd ? QPoint(5, viewport->height() - 2) : from + QPoint(0, 40);
    const int start = view->cursorForPosition(from).position();
    const int end = view->cursorForPosition(to).position();
    QCOMPARE(end == view->document()->characterCount() - 1, toTheEnd);
    const int during = toTheEnd ? 0 : 10;
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    lines(during);
    QTest::mouseMove(viewport, from + QPoint(0, 20));
    lines(during);
    QTest::mouseMove(viewport, to);
    lines(during);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
    const QTextCursor selected = view->textCursor();
    QCOMPARE(selected.selectionStart(), start);
    QCOMPARE(selected.selectionEnd(), end);
    const QString text = selected.selectedText();

    for (int i = 0; i < 5; ++i) {
        lines(30); // the oldest lines go past 300
        QCOMPARE(view->textCursor().selectedText(), text);
        QVERIFY(viewport->rect().contains(view->cursorRect(view->textCursor()).center()));
    }
    QVERIFY(!view->document()->firstBlock().text().startsWith(QStringLiteral("line 0")));
    QCOMPARE_LT(bar->value(), bar->maximum());

    if (back == "Ctrl+End")
        QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier);
    else
        bar->setValue(bar->maximum());
    lines(30);
    QCOMPARE(bar->value(), bar->maximum());
    const QPoint bottom(5, viewport->height() - 5);
    QCOMPARE(view->cursorForPosition(bottom).block().text(), QString());
}

// Line breaks the user typed are copied as LF, the device's as they came, even when the user
// breaks a received line in two.
void TestReceiveAppender::copyOfTypedText() {
    appender->Append("abc\r\ndef\r");
    appender->Flush();
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(1);
    view->setTextCursor(cursor);
    QTest::keyClick(view.get(), Qt::Key_Return);
    QTest::keyClicks(view.get(), "x");
    view->moveCursor(QTextCursor::End);
    QTest::keyClicks(view.get(), "typed");
    QTest::keyClick(view.get(), Qt::Key_Return);
    appender->Append("\nghi\n");
    appender->Flush();
    QCOMPARE(view->toPlainText(), QStringLiteral("a\nxbc\ndef\ntyped\nghi\n"));
    view->selectAll();
    view->copy();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("a\nxbc\r\ndef\r\ntyped\nghi\n"));
}

// Clear drops what is shown and what is queued; bytes after it are shown, and a full queue no
// longer holds reading back.
void TestReceiveAppender::clearDropsWhatIsQueuedAndGoesOn() {
    QSignalSpy drained(appender.get(), &ReceiveAppender::drained);
    appender->Append("shown\r");
    appender->Flush();
    appender->Append(QByteArray(ReceiveAppender::BacklogBytes, 'q') + "\r");
    QVERIFY(appender->Full());
    appender->Clear();
    QCOMPARE(view->toPlainText(), QString());
    QCOMPARE(appender->Pending(), 0);
    QVERIFY(!appender->Full());
    QCOMPARE(drained.count(), 1);
    // The LF ends the CR that ended what was dropped: no empty line.
    appender->Append("\nafter");
    QTRY_COMPARE(view->toPlainText(), QStringLiteral("after"));
    view->selectAll();
    view->copy();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("after"));
}

void TestReceiveAppender::wrapNeverSplitsAForm_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QByteArray>("bytes");
    QByteArray random;
    QRandomGenerator generator(7);
    for (int i = 0; i < 30000; ++i)
        random += char(generator.bounded(256));
    QByteArray controls; // forms only, no line breaks
    for (int i = 0; i < 3000; ++i)
        controls += char(i % 3 ? i % 32 == 10 || i % 32 == 13 ? 0x85 : i % 32 : 0x80 + i % 33);
    QByteArray mixed; // runs of text without blanks, forms between, quotes and brackets beside
    for (int i = 0; i < 400; ++i)
        mixed += QByteArray("(x\x06y)\xAB\x15\xBBz/\x1B[1m") + QByteArray(i % 23, 'w') + "\x95-9";
    QByteArray longRuns; // runs longer than a line, broken anywhere, between forms
    for (int i = 0; i < 40; ++i)
        longRuns += QByteArray(100 + 37 * i, char('a' + i % 26)) + "\x1B\x06" +
                    QByteArray(i % 7, 'z') + "\x9B";
    for (const int width : {465, 331, 200}) {
        QTest::addRow("random bytes, %d px", width) << width << random;
        QTest::addRow("control bytes, %d px", width) << width << controls;
        QTest::addRow("text and forms, %d px", width) << width << mixed;
        QTest::addRow("long runs and forms, %d px", width) << width << longRuns;
    }
}

// The widget wraps lines at its width: no line of the layout starts (or ends, where the next
// starts) inside a form.
void TestReceiveAppender::wrapNeverSplitsAForm() {
    QFETCH(int, width);
    QFETCH(QByteArray, bytes);
    view->resize(width, view->height());
    appender->Append(bytes);
    appender->Flush();
    static const QRegularExpression form(QStringLiteral(u"\u2039[^\u203A]*\u203A"));
    int wrapped = 0;
    for (QTextBlock block = view->document()->firstBlock(); block.isValid(); block = block.next()) {
        view->document()->documentLayout()->blockBoundingRect(block); // lays it out
        const QTextLayout* layout = block.layout();
        const QString text = block.text();
        for (int i = 1; i < layout->lineCount(); ++i, ++wrapped) {
            const int at = layout->lineAt(i).textStart();
            for (auto m = form.globalMatch(text); m.hasNext();) {
                const auto match = m.next();
                QVERIFY2(
                    at <= match.capturedStart() || at >= match.capturedEnd(),
                    qPrintable(QStringLiteral("block %1 wrapped in %2|%3")
                                   .arg(block.blockNumber())
                                   .arg(text.mid(match.capturedStart(), at - match.capturedStart()),
                                        text.mid(at, match.capturedEnd() - at))));
            }
        }
    }
    QCOMPARE_GT(wrapped, 100);
}

QTEST_MAIN(TestReceiveAppender)
#include "tst_receiveappender.moc"
