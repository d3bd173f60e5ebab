#pragma once

#include <QByteArray>
#include <QObject>

class QPlainTextEdit;

// Shows received bytes in the receive area: appends them at the end, in bursts.
class ReceiveAppender : public QObject {
    Q_OBJECT
public:
    explicit ReceiveAppender(QPlainTextEdit* view);

    // Queues bytes for the view; they appear from the event loop, one insert per burst.
    void Append(const QByteArray& bytes);
    // Writes what is queued into the view now.
    void Flush();
    // Forgets queued bytes and any half-seen line break (the view is being cleared).
    void Reset();

private:
    QPlainTextEdit* view_;
    QByteArray pending_;
};
