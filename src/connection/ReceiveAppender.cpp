#include "connection/ReceiveAppender.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

ReceiveAppender::ReceiveAppender(QPlainTextEdit* view, qsizetype maxLineLength)
    : view_(view)
    , renderer_(maxLineLength) {
    view_->setUndoRedoEnabled(false);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &ReceiveAppender::FlushPass);
}

void ReceiveAppender::Append(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    pending_ += bytes;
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
}

void ReceiveAppender::FlushPass() {
    QElapsedTimer elapsed;
    elapsed.start();
    Insert([&] { return elapsed.elapsed() < PassBudget.count(); });
    // The rest follows after the event loop has handled input and painting.
    if (Pending() > 0)
        timer_.start(0);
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

void ReceiveAppender::Insert(const std::function<bool()>& goOn) {
    if (Pending() == 0)
        return;
    QScrollBar* bar = view_->verticalScrollBar();
    const int before = bar->value();
    const bool following = before >= bar->maximum();
    do {
        InsertSlice(SliceBytes);
    } while (Pending() > 0 && goOn());
    if (!following) {
        bar->setValue(before);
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
