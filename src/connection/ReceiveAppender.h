#pragma once

#include "connection/ReceiveRenderer.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

class QPlainTextEdit;

// Shows received bytes in the receive area: appends them at the very end, after whatever the
// view holds (text the user typed stays), in bursts. Bytes that arrive in many read
// notifications are inserted together from the event loop; a large burst is inserted in
// slices, each pass bounded in time, so the window keeps answering during a flood. The view
// follows the new text while it shows the end, and stays put when the user has scrolled up.
class ReceiveAppender : public QObject {
    Q_OBJECT
public:
    // Bytes rendered and inserted at a time.
    static constexpr qsizetype SliceBytes = 64 * 1024;
    // How long one pass from the event loop keeps inserting before it yields.
    static constexpr std::chrono::milliseconds PassBudget{25};
    // How long bytes wait for more to join them before they are shown.
    static constexpr std::chrono::milliseconds CoalesceDelay{10};

    // Turns off undo of view's document: an undo history of every byte received would grow
    // without bound.
    explicit ReceiveAppender(QPlainTextEdit* view,
                             qsizetype maxLineLength = ReceiveRenderer::MaxLineLength);

    // Queues bytes for the view; they appear from the event loop, one insert per burst.
    void Append(const QByteArray& bytes);
    // Writes everything that is queued into the view now.
    void Flush();
    // Forgets queued bytes and any half-seen line break (the view is being cleared).
    void Reset();

    // Bytes queued and not yet shown.
    qsizetype Pending() const { return pending_.size() - pendingStart_; }

private:
    void FlushPass();
    // Inserts slices while bytes are pending and goOn() holds, then moves the view.
    void Insert(const std::function<bool()>& goOn);
    void InsertSlice(qsizetype maxBytes);

    QPlainTextEdit* view_;
    ReceiveRenderer renderer_;
    QByteArray pending_;
    qsizetype pendingStart_ = 0; // bytes of pending_ already shown
    QTimer timer_;
};
