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
    while (Pending() > 0)
        InsertSlice(SliceBytes);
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
    do {
        InsertSlice(SliceBytes);
    } while (Pending() > 0 && elapsed.elapsed() < PassBudget.count());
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

    QScrollBar* bar = view_->verticalScrollBar();
    const int before = bar->value();
    const bool following = before >= bar->maximum();

    // A cursor of our own at the very end: the user's cursor and selection stay as they are.
    QTextCursor cursor(view_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);

    bar->setValue(following ? bar->maximum() : before);
}
