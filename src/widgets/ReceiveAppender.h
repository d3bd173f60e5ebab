#pragma once

#include "model/ReceiveRenderer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QObject>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <optional>

class QPlainTextEdit;

// How much of the most recent output the receive area keeps. The document costs about 2 bytes
// a character plus about 165 bytes a line, so characters are bounded as well as lines: text
// without line breaks (a display break every 1024 characters) then stays well within the memory
// of the line bound's 80-column lines. The bounds also set what the document's compaction of its
// text buffer costs (see ReceiveAppender.cpp): a copy of every line kept.
struct ReceiveScrollback {
    static constexpr int DefaultMaxLines = 100'000;
    static constexpr qsizetype DefaultMaxCharacters = 4 * 1024 * 1024;

    // The most characters one trim removes (a slice's worth), which keeps the document from
    // compacting its text twice in a row (see ReceiveAppender.cpp).
    static constexpr qsizetype MaxTrimCharacters = 40 * 1024;

    int maxLines = DefaultMaxLines;
    qsizetype maxCharacters = DefaultMaxCharacters;

    // How far over the bounds the area may go while a device sends at a steady rate before
    // the oldest lines are removed: a thirty-second of them, and at most MaxTrimCharacters.
    constexpr qsizetype SlackCharacters() const {
        return std::min(MaxTrimCharacters, maxCharacters / 32);
    }
    constexpr int SlackLines() const { return std::max(1, maxLines / 32); }
};

// Shows received bytes in the receive area: appends them at the very end, after whatever the
// view holds (text the user typed stays), in bursts. Bytes that arrive in many read
// notifications are inserted together from the event loop, at most once a frame; a large burst
// is inserted in slices, each pass bounded in time, so the window keeps answering during a
// flood. The view follows the new text while it shows the end, and stays put when the user has
// scrolled up, and while the user selects (HoldsView). Once the area holds more than its
// scrollback, the oldest whole lines are removed.
class ReceiveAppender : public QObject {
    Q_OBJECT
public:
    // The most bytes inserted in one edit of the document (a slice), which the view then lays
    // out once and a trim follows; a slice ends once it holds SliceCharacters (see Trim). A
    // pass sizes its slices by how long slices took so far, down to MinSliceBytes, so that it
    // ends within PassBudget; it renders RenderBytes at a time.
    static constexpr qsizetype SliceBytes = 32 * 1024;
    static constexpr qsizetype SliceCharacters = ReceiveScrollback::MaxTrimCharacters;
    static constexpr qsizetype MinSliceBytes = 4 * 1024;
    static constexpr qsizetype RenderBytes = 8 * 1024;
    // How long one pass from the event loop keeps inserting before it yields: with a paint, a
    // frame or a little more. Shorter passes cost throughput (a pass's own work, the view's
    // measuring and the scroll, is the same for few bytes as for many: at 4 ms, lines were shown
    // 15 % slower, random bytes 22 %), for 2 ms less of the longest stall.
    static constexpr std::chrono::milliseconds PassBudget{8};
    // How long bytes wait for more to join them before they are shown.
    static constexpr std::chrono::milliseconds CoalesceDelay{10};
    // The least time from one pass to the next while bytes arrive at a steady rate, and from
    // one paint to the next during a flood: a paint costs the same for one line as for a
    // frame's worth.
    static constexpr std::chrono::milliseconds FrameInterval{16};

    // The queue of bytes not yet shown: at this size the reader is asked to stop (Full()),
    // and drained() tells it to go on once the queue is down to ResumeBytes.
    static constexpr qsizetype BacklogBytes = 1024 * 1024;
    static constexpr qsizetype ResumeBytes = BacklogBytes / 2;

    // Turns off undo of view's document: an undo history of every byte received would grow
    // without bound.
    explicit ReceiveAppender(QPlainTextEdit* view,
                             qsizetype maxLineLength = ReceiveRenderer::MaxLineLength,
                             ReceiveScrollback scrollback = {});
    ~ReceiveAppender() override;

    // Queues bytes for the view; they appear from the event loop, one insert per burst.
    void Append(const QByteArray& bytes);
    // Writes everything that is queued into the view now.
    void Flush();
    // Forgets queued bytes and any half-seen line break (the view is being cleared).
    void Reset();
    // Empties the view while the stream goes on: what is queued is dropped with what is shown,
    // the bytes that arrive afterwards are shown (an LF that ends a CR from before is no new
    // line).
    void Clear();

    // Whether the view holds still for the user rather than following new text: while the
    // mouse button is held in it, and once the user has made a selection, until the user goes
    // back to the end (Ctrl+End, or scrolling down to it) or the selection is gone. A click
    // that selects nothing in a view that followed lets it follow again at once.
    bool HoldsView() const { return pressed_ || keepSelection_; }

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

protected:
    // Watches the view's mouse button and keys for HoldsView.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The bytes queued and not yet shown.
    QByteArrayView PendingBytes() const { return QByteArrayView(pending_).sliced(pendingStart_); }
    // Starts the timer for the next pass, if bytes are pending and none is due yet.
    void Schedule();
    void FlushPass();
    // Inserts slices while bytes are pending, and for at most budget if one is given, trimming
    // after each; then moves the view.
    void Insert(std::optional<std::chrono::nanoseconds> budget);
    // Inserts up to maxBytes of what is pending in one edit; returns how many.
    qsizetype InsertSlice(qsizetype maxBytes);
    // Takes the time a slice and its trim took into the estimate of the time per byte.
    void Learn(qsizetype bytes, qint64 ns);
    // Removes the oldest whole lines once the document exceeds the scrollback; returns the
    // number of characters removed from the start.
    qsizetype Trim();
    // After a pass that left the viewport's updates on: paints from the line that was last
    // before it (where lastBefore is) down to the end of the text.
    void PaintFrom(const QTextCursor& lastBefore);
    // Whether what is pending makes at most a third of the lines the viewport shows (a device
    // at a steady rate): a pass then keeps the pixels already shown, moved with their text, and
    // paints only what changed. With more, the viewport is painted anew: moving the pixels (a
    // copy of the whole viewport, here about as dear as painting a few lines) and painting half
    // of it cost about what painting all of it does.
    bool FewLinesPending() const;
    // Whether the area, with what is pending, could be beyond its slack over the bounds.
    // Counts the pending bytes.
    bool TrimDue() const;
    // Lets the viewport paint again if a flood held it.
    void ReleasePaint();
    void CheckDrained();

    QPlainTextEdit* view_;
    ReceiveRenderer renderer_;
    ReceiveScrollback scrollback_;
    QByteArray pending_;
    qsizetype pendingStart_ = 0; // bytes of pending_ already shown
    bool full_ = false;
    // What a slice and its trim take per byte received, as last measured (a start: 10 MB/s).
    double nsPerByte_ = 100;
    QElapsedTimer sincePass_;
    QElapsedTimer sincePaint_;
    bool paintHeld_ = false;        // the viewport's updates are off until the next frame
    bool pressed_ = false;          // the left mouse button is held in the view
    bool followingAtPress_ = false; // the view followed new text when it was pressed
    bool keepSelection_ = false;    // the user's selection holds the view
    bool adjusting_ = false;        // edits and scrolls of our own, not the user's
    QTimer timer_;
    // The start of the line after a CR that ended the text shown: an LF that follows makes the
    // break a CR LF. It keeps to that line whatever the user types meanwhile.
    QTextCursor crLine_;
};
