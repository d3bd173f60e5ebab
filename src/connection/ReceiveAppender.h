#pragma once

#include "connection/ReceiveRenderer.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

class QPlainTextEdit;

// How much of the most recent output the receive area keeps. The document costs about 2 bytes
// a character plus about 165 bytes a line, so characters are bounded as well as lines: text
// without line breaks (a display break every 1024 characters) then stays within about the
// memory of the line bound's 80-column lines.
struct ReceiveScrollback {
    static constexpr int DefaultMaxLines = 100'000;
    static constexpr qsizetype DefaultMaxCharacters = 12 * 1024 * 1024;

    int maxLines = DefaultMaxLines;
    qsizetype maxCharacters = DefaultMaxCharacters;
};

// Shows received bytes in the receive area: appends them at the very end, after whatever the
// view holds (text the user typed stays), in bursts. Bytes that arrive in many read
// notifications are inserted together from the event loop; a large burst is inserted in
// slices, each pass bounded in time, so the window keeps answering during a flood. The view
// follows the new text while it shows the end, and stays put when the user has scrolled up.
// Once the area holds more than its scrollback, the oldest whole lines are removed.
class ReceiveAppender : public QObject {
    Q_OBJECT
public:
    // Bytes rendered and inserted at a time.
    static constexpr qsizetype SliceBytes = 64 * 1024;
    // How long one pass from the event loop keeps inserting before it yields.
    static constexpr std::chrono::milliseconds PassBudget{25};
    // How long bytes wait for more to join them before they are shown.
    static constexpr std::chrono::milliseconds CoalesceDelay{10};
    // The queue of bytes not yet shown: at this size the reader is asked to stop (Full()),
    // and drained() tells it to go on once the queue is down to ResumeBytes.
    static constexpr qsizetype BacklogBytes = 1024 * 1024;
    static constexpr qsizetype ResumeBytes = BacklogBytes / 2;

    // Turns off undo of view's document: an undo history of every byte received would grow
    // without bound.
    explicit ReceiveAppender(QPlainTextEdit* view,
                             qsizetype maxLineLength = ReceiveRenderer::MaxLineLength,
                             ReceiveScrollback scrollback = {});

    // Queues bytes for the view; they appear from the event loop, one insert per burst.
    void Append(const QByteArray& bytes);
    // Writes everything that is queued into the view now.
    void Flush();
    // Forgets queued bytes and any half-seen line break (the view is being cleared).
    void Reset();

    // Bytes queued and not yet shown.
    qsizetype Pending() const { return pending_.size() - pendingStart_; }
    // Room left in the queue before it is full.
    qsizetype Room() const { return std::max<qsizetype>(0, BacklogBytes - Pending()); }
    // True from the moment the queue held BacklogBytes until drained() is emitted.
    bool Full() const { return full_; }

    const ReceiveScrollback& Scrollback() const { return scrollback_; }

signals:
    // The queue was full and is now down to ResumeBytes or less.
    void drained();

private:
    void FlushPass();
    // Inserts slices while bytes are pending and goOn() holds, then moves the view.
    void Insert(const std::function<bool()>& goOn);
    void InsertSlice(qsizetype maxBytes);
    // Removes the oldest whole lines once the document exceeds the scrollback; returns the
    // number of characters removed from the start.
    qsizetype Trim();
    void CheckDrained();

    QPlainTextEdit* view_;
    ReceiveRenderer renderer_;
    ReceiveScrollback scrollback_;
    QByteArray pending_;
    qsizetype pendingStart_ = 0; // bytes of pending_ already shown
    bool full_ = false;
    QTimer timer_;
};
