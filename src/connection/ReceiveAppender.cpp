#include "connection/ReceiveAppender.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <climits>

namespace {

// A trim goes a twentieth of each bound below it. Each removal makes the document compact its
// text buffer, a copy of the whole text, as soon as that buffer is nearly full; trimming after
// every slice could then copy the whole text every time, while steps of this size keep the
// copies rare and each step within a few tens of milliseconds.
constexpr int TrimSlackDivisor = 20;

} // namespace

ReceiveAppender::ReceiveAppender(QPlainTextEdit* view, qsizetype maxLineLength,
                                 ReceiveScrollback scrollback)
    : view_(view)
    , renderer_(maxLineLength)
    , scrollback_(scrollback) {
    view_->setUndoRedoEnabled(false);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &ReceiveAppender::FlushPass);
}

void ReceiveAppender::Append(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    pending_ += bytes;
    if (Pending() >= BacklogBytes)
        full_ = true;
    if (!timer_.isActive())
        timer_.start(CoalesceDelay);
}

void ReceiveAppender::Flush() {
    timer_.stop();
    Insert([] { return true; });
}

void ReceiveAppender::Reset() {
    timer_.stop();
    pending_.clear();
    pendingStart_ = 0;
    renderer_.Reset();
    CheckDrained();
}

void ReceiveAppender::FlushPass() {
    QElapsedTimer elapsed;
    elapsed.start();
    Insert([&] { return elapsed.elapsed() < PassBudget.count(); });
    // The rest follows after the event loop has handled input and painting.
    if (Pending() > 0)
        timer_.start(0);
}

void ReceiveAppender::CheckDrained() {
    if (full_ && Pending() <= ResumeBytes) {
        full_ = false;
        emit drained();
    }
}

void ReceiveAppender::InsertSlice(qsizetype maxBytes) {
    const qsizetype n = std::min(Pending(), maxBytes);
    const QString text = renderer_.Render(QByteArrayView(pending_).sliced(pendingStart_, n));
    pendingStart_ += n;
    if (pendingStart_ == pending_.size()) {
        pending_.clear();
        pendingStart_ = 0;
    } else if (pendingStart_ >= 4 * SliceBytes && pendingStart_ * 2 >= pending_.size()) {
        // Drop what has been shown once it is most of the buffer, so a long flood does not
        // keep every byte twice.
        pending_.remove(0, pendingStart_);
        pendingStart_ = 0;
    }
    if (text.isEmpty())
        return;

    // A cursor of our own at the very end: the user's cursor and selection stay as they are.
    QTextCursor cursor(view_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
}

qsizetype ReceiveAppender::Trim() {
    QTextDocument* doc = view_->document();
    const int blocks = doc->blockCount();
    const qsizetype characters = doc->characterCount();
    if (blocks <= scrollback_.maxLines && characters <= scrollback_.maxCharacters)
        return 0;

    // The first line kept: as many as the line bound keeps, less its slack, and whole lines
    // only, so that the characters left are within the character bound, less its slack.
    const int keepLines = scrollback_.maxLines - scrollback_.maxLines / TrimSlackDivisor;
    const qsizetype keepCharacters =
        scrollback_.maxCharacters - scrollback_.maxCharacters / TrimSlackDivisor;
    int first = std::max(0, blocks - keepLines);
    if (characters > keepCharacters) {
        const qsizetype excess = characters - keepCharacters;
        const QTextBlock block = doc->findBlock(int(std::min<qsizetype>(excess, INT_MAX)));
        first = std::max(first, block.blockNumber() + (block.position() < excess ? 1 : 0));
    }
    // The last line, where new text goes on, always stays.
    first = std::min(first, blocks - 1);
    if (first <= 0)
        return 0;
    const QTextBlock firstKept = doc->findBlockByNumber(first);
    const int end = firstKept.position();

    // A selection that reaches into the removed text would shrink onto what is left of it;
    // it is dropped instead. One wholly below keeps its text: cursors move with the removal.
    const QTextCursor user = view_->textCursor();
    const bool dropSelection = user.hasSelection() && user.selectionStart() < end;

    QTextCursor cut(doc);
    cut.setPosition(end, QTextCursor::KeepAnchor);
    cut.removeSelectedText();

    if (dropSelection) {
        QTextCursor cleared = view_->textCursor();
        cleared.clearSelection();
        view_->setTextCursor(cleared);
    }
    return end;
}

void ReceiveAppender::Insert(const std::function<bool()>& goOn) {
    if (Pending() == 0)
        return;
    QScrollBar* bar = view_->verticalScrollBar();
    const int before = bar->value();
    const bool following = before >= bar->maximum();
    // The view's top, by text rather than by line number: a trim renumbers the lines.
    const QTextBlock topBlock = view_->document()->findBlockByLineNumber(before);
    const int topLineInBlock = before - topBlock.firstLineNumber();
    const QTextCursor top(topBlock);
    const int topPosition = top.position();
    qsizetype removed = 0;
    do {
        InsertSlice(SliceBytes);
        removed += Trim();
    } while (Pending() > 0 && goOn());
    CheckDrained();
    if (!following) {
        // The cursor moved with the text; if its line went, the oldest line left is the top.
        bar->setValue(topPosition >= removed ? top.block().firstLineNumber() + topLineInBlock : 0);
        return;
    }
    // While the viewport repaints, a scroll measures (and lays out) every line it passes over
    // to move the old pixels; with updates off it just jumps, and the viewport is painted anew.
    QWidget* viewport = view_->viewport();
    const bool updates = viewport->updatesEnabled();
    viewport->setUpdatesEnabled(false);
    bar->setValue(bar->maximum());
    viewport->setUpdatesEnabled(updates);
}
