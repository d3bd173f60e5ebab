#include "connection/ReceiveAppender.h"

#include <QPlainTextEdit>

ReceiveAppender::ReceiveAppender(QPlainTextEdit* view) : view_(view) {}

void ReceiveAppender::Append(const QByteArray& bytes)
{
    pending_ += bytes;
    Flush();
}

void ReceiveAppender::Flush()
{
    if (pending_.isEmpty())
        return;
    view_->moveCursor(QTextCursor::End);
    view_->insertPlainText(QString::fromLatin1(pending_));
    pending_.clear();
}

void ReceiveAppender::Reset() { pending_.clear(); }
