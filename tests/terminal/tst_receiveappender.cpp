/*
 * Tests ReceiveAppender against a QPlainTextEdit that is shown at a fixed size, so scrolling and
 * positions in the view are real. Append only queues the bytes, and the text goes in later from
 * the event loop: a burst becomes one insertion, or several passes of at most SliceBytes each when
 * it is large. Flush writes the whole queue at once, Pending gives what is still queued, and Reset
 * drops the queue together with a CR that is waiting for its LF. The tests also check that the
 * user's text, cursor and scroll position are kept.
 */
#include "connection/ReceiveAppender.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

// The receive area as the window has it: wrapping, no scroll bars, editable.
class TestReceiveAppender : public QObject {
    Q_OBJECT
private slots:
    // A fresh view and appender for each test; the window must be exposed before the scroll bar
    // and cursorForPosition give real values.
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

private:
    void appendLines(int count);

    std::unique_ptr<QPlainTextEdit> view;
    std::unique_ptr<ReceiveAppender> appender;
};

void TestReceiveAppender::init() {
    view = std::make_unique<QPlainTextEdit>();
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // At this size 200 lines overflow the view, which is what the scrolling tests rely on.
    view->resize(465, 217);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    appender = std::make_unique<ReceiveAppender>(view.get());
}

void TestReceiveAppender::cleanup() {
    // The appender was given the view, so it is destroyed first and never outlives it.
    appender.reset();
    view.reset();
}

// Each line ends in CR LF, so n lines make n new blocks: 200 lines leave 201 blocks, the last one
// empty.
void TestReceiveAppender::appendLines(int count) {
    for (int i = 0; i < count; ++i)
        appender->Append("line " + QByteArray::number(i) + "\r\n");
}

// The CR that ends "two\r" and the LF that starts the next piece join into one line break:
// "onetwo\nthree" has no empty line.
void TestReceiveAppender::piecesInOrderWithNothingBetween() {
    appender->Append("one");
    appender->Append("two\r");
    appender->Append("\nthree");
    QTRY_COMPARE(view->toPlainText(), QStringLiteral("onetwo\nthree"));
    appender->Append("four");
    QTRY_COMPARE(view->toPlainText(), QStringLiteral("onetwo\nthreefour"));
}

// One hundred one-digit pieces: no change right after the calls shows that the insert is deferred,
// and exactly one change afterwards shows it is a single insert of all 100 characters.
void TestReceiveAppender::burstIsOneInsert() {
    QSignalSpy inserts(view->document(), &QTextDocument::contentsChange);
    for (int i = 0; i < 100; ++i)
        appender->Append(QByteArray::number(i % 10));
    QCOMPARE(inserts.count(), 0); // nothing inside the notifications themselves
    QTRY_COMPARE(view->toPlainText().size(), 100);
    QCOMPARE(inserts.count(), 1);
}

// With the cursor at the end, the received text goes after what was typed, and the next keystroke
// lands after the received text.
void TestReceiveAppender::userTextStays() {
    view->setFocus();
    QTest::keyClicks(view.get(), "typed");
    appender->Append("abc");
    QTRY_COMPARE(view->toPlainText(), QStringLiteral("typedabc"));
    QTest::keyClicks(view.get(), "!");
    appender->Append("def");
    QTRY_COMPARE(view->toPlainText(), QStringLiteral("typedabc!def"));
}

// The selection 2..5 ("llo") survives the insertion, so typing X replaces it and gives "heX
// world\nmore".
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

// Undo stays disabled both after a flush and after clear(), so received text never piles up in the
// undo stack.
void TestReceiveAppender::undoIsOff() {
    QVERIFY(!view->document()->isUndoRedoEnabled());
    appender->Append("abc");
    appender->Flush();
    view->clear();
    QVERIFY(!view->document()->isUndoRedoEnabled());
    QVERIFY(!view->document()->isUndoAvailable());
}

// The flushed "shown\r" leaves a CR waiting and "dropped" is still queued; after Reset neither
// shows up, and the LF starts a line of its own.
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
    // Three full slices plus 17 bytes, so the data cannot fit in one slice and Flush has to write
    // them all at once.
    const QByteArray bytes(3 * ReceiveAppender::SliceBytes + 17, 'x');
    appender->Append(bytes);
    appender->Flush();
    QCOMPARE(appender->Pending(), 0);
    QCOMPARE(view->toPlainText().remove('\n'), QString::fromLatin1(bytes));
}

// A big burst goes in several passes, with the event loop running in between.
void TestReceiveAppender::largeBurstIsInsertedInSlices() {
    QByteArray bytes;
    // Numbers separated by spaces, at least 4 MiB in all.
    for (int i = 0; bytes.size() < 4 * 1024 * 1024; ++i)
        bytes += QByteArray::number(i) + ' ';
    QSignalSpy inserts(view->document(), &QTextDocument::contentsChange);
    int ticks = 0;
    int ticksWhilePending = 0;
    // A zero-interval timer runs once per event loop pass; counting passes where some text is in
    // but some is still pending proves the loop ran between slices.
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        ++ticks;
        if (inserts.count() > 0 && appender->Pending() > 0)
            ++ticksWhilePending;
    });
    ticker.start(0);
    appender->Append(bytes);
    // Four mebibytes take time to lay out, hence the 30-second limit.
    QTRY_VERIFY_WITH_TIMEOUT(appender->Pending() == 0 && ticks > 0, 30000);
    // At least one insert per full slice of the data.
    QVERIFY(inserts.count() >= bytes.size() / ReceiveAppender::SliceBytes);
    QVERIFY(ticksWhilePending > 1);
    QCOMPARE(view->toPlainText().remove('\n'), QString::fromLatin1(bytes));
}

void TestReceiveAppender::followsWhileAtTheEnd() {
    QScrollBar* bar = view->verticalScrollBar();
    appendLines(200);
    appender->Flush();
    // The 200 lines overflow the view, so the bar has room to move, and it sits at the bottom.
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
    // Scrolls to the middle, away from the end, so the appender must not follow.
    bar->setValue(bar->maximum() / 2);
    const int where = bar->value();
    const int firstVisible = view->cursorForPosition(QPoint(5, 5)).blockNumber();
    appendLines(50);
    // 200 + 50 lines with CR LF give 251 blocks, so every line is in before the checks run.
    QTRY_COMPARE(view->document()->blockCount(), 251);
    QCOMPARE(bar->value(), where);
    QCOMPARE(view->cursorForPosition(QPoint(5, 5)).blockNumber(), firstVisible);

    // Back at the end, it follows again.
    bar->setValue(bar->maximum());
    appendLines(10);
    QTRY_COMPARE(view->document()->blockCount(), 261);
    QCOMPARE(bar->value(), bar->maximum());
}

// A full application is needed, since the test shows widgets.
QTEST_MAIN(TestReceiveAppender)
#include "tst_receiveappender.moc"
