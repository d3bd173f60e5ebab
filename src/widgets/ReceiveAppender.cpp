#include "widgets/ReceiveAppender.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <climits>
#include <utility>

// Each slice is followed by a trim that takes the document back to its bounds: a removal of
// about what the slice added, in one edit. (A pass at a steady rate that keeps the pixels shown
// leaves it to a later pass, until the area is a slack of at most SliceCharacters over.) After
// removals the document compacts its text buffer (a copy of its whole text, some milliseconds
// for 50,000 lines here) at the first edit that finds the buffer 90 % full and more than 48 Ki
// characters removed since the last compaction.
// A compaction leaves the buffer exactly full, and the next insert grows it to the next power of
// two. The character bound, 4 Mi characters, is a power of two in bytes: with the text at the
// bound, every insert takes the buffer past it to twice that, so the trims find it half full,
// and it fills up again only after some 3 Mi more characters: one compaction per 3 Mi
// characters received. (Under a bound just below a power of two, the buffer would stay at that
// power and be found 90 % full at every second trim.) Slices and slack of at most
// SliceCharacters keep each trim below 48 Ki characters, so a trim right after an insert that
// compacted does not compact again: the buffer is full then, and larger trims found it so.

ReceiveAppender::ReceiveAppender(QPlainTextEdit* view, qsizetype maxLineLength,
                                 ReceiveScrollback scrollback)
    : view_(view)
    , renderer_(maxLineLength)
    , scrollback_(scrollback) {
    view_->setUndoRedoEnabled(false);
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ReceiveAppender::FlushPass);

    view_->installEventFilter(this);
    view_->viewport()->installEventFilter(this);
    connect(view_, &QPlainTextEdit::selectionChanged, this, [this] {
        if (!adjusting_)
            keepSelection_ = view_->textCursor().hasSelection();
    });
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!adjusting_ && !pressed_ && value >= view_->verticalScrollBar()->maximum())
            keepSelection_ = false;
    });
}

bool ReceiveAppender::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
        if (watched != view_->viewport())
            break;
        const bool wasPressed = std::exchange(
            pressed_, static_cast<QMouseEvent*>(event)->buttons().testFlag(Qt::LeftButton));
        QScrollBar* bar = view_->verticalScrollBar();
        if (pressed_ && !wasPressed)
            followingAtPress_ = !keepSelection_ && bar->value() >= bar->maximum();
        // A click that selected nothing leaves the view following, if it was.
        if (!pressed_ && wasPressed && followingAtPress_)
            QMetaObject::invokeMethod(
                this,
                [this, bar] {
                    if (!HoldsView())
                        bar->setValue(bar->maximum());
                },
                Qt::QueuedConnection);
        break;
    }
    case QEvent::KeyPress:
        if (watched == view_) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->matches(QKeySequence::MoveToEndOfDocument) ||
                key->matches(QKeySequence::SelectEndOfDocument)) {
                keepSelection_ = false;
                // The widget shows the end's line; the view follows once it is at the end of
                // its range, where the key leaves it only sometimes.
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        QScrollBar* bar = view_->verticalScrollBar();
                        bar->setValue(bar->maximum());
                    },
                    Qt::QueuedConnection);
            }
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void ReceiveAppender::Append(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    pending_ += bytes;
    if (Pending() >= BacklogBytes)
        full_ = true;
    Schedule();
}

void ReceiveAppender::Flush() {
    timer_.stop();
    Insert(std::nullopt);
}

ReceiveAppender::~ReceiveAppender() {
    ReleasePaint();
}

void ReceiveAppender::Reset() {
    timer_.stop();
    ReleasePaint();
    pending_.clear();
    pendingStart_ = 0;
    renderer_.Reset();
    crLine_ = QTextCursor();
    CheckDrained();
}

void ReceiveAppender::Clear() {
    timer_.stop();
    ReleasePaint();
    renderer_.Skip(PendingBytes());
    pending_.clear();
    pendingStart_ = 0;
    crLine_ = QTextCursor();
    view_->clear();
    CheckDrained();
}

void ReceiveAppender::Schedule() {
    if (timer_.isActive() || Pending() == 0)
        return;
    using std::chrono::milliseconds;
    const milliseconds since(sincePass_.isValid() ? sincePass_.elapsed() : FrameInterval.count());
    timer_.start(std::max(CoalesceDelay, FrameInterval - since));
}

void ReceiveAppender::FlushPass() {
    sincePass_.start();
    Insert(PassBudget);
    // A flood: the rest follows as soon as the event loop has handled input and painting.
    if (Pending() > 0)
        timer_.start(0);
}

void ReceiveAppender::CheckDrained() {
    if (full_ && Pending() <= ResumeBytes) {
        full_ = false;
        emit drained();
    }
}

qsizetype ReceiveAppender::InsertSlice(qsizetype maxBytes) {
    // A cursor of our own at the very end: the user's cursor and selection stay as they are.
    // Inside an edit block a cursor does not lay out the line it is on to note its x position
    // (a moving cursor would lay out the first line, the one it starts on, too), and the view
    // lays out and measures its last page once for the whole slice.
    QTextDocument* doc = view_->document();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.setPosition(doc->characterCount() - 1);
    qsizetype inserted = 0;
    qsizetype characters = 0;
    ReceiveRenderer::Breaks breaks;
    do {
        const qsizetype n = std::min({Pending(), RenderBytes, maxBytes - inserted});
        const QString text = renderer_.Render(PendingBytes().first(n), &breaks);
        pendingStart_ += n;
        inserted += n;
        characters += text.size();
        if (pendingStart_ == pending_.size()) {
            pending_.clear();
            pendingStart_ = 0;
        } else if (pendingStart_ >= SliceBytes && pendingStart_ * 2 >= pending_.size()) {
            // Drop what has been shown once it is most of the buffer, so a long flood does not
            // keep every byte twice.
            pending_.remove(0, pendingStart_);
            pendingStart_ = 0;
        }
        // Each new line keeps what ended the one before it, for the copy (ReceiveArea).
        if (breaks.previousCrIsCrLf && !crLine_.isNull()) {
            QTextBlock afterCr = crLine_.block();
            if (afterCr.userState() == int(ReceiveLineBreak::Cr))
                afterCr.setUserState(int(ReceiveLineBreak::CrLf));
        }
        QTextBlock block = doc->lastBlock();
        cursor.insertText(text);
        for (const char kind : std::as_const(breaks.kinds)) {
            block = block.next();
            block.setUserState(kind);
        }
        if (renderer_.AfterCr() && !breaks.kinds.isEmpty()) {
            crLine_ = QTextCursor(block);
            crLine_.setKeepPositionOnInsert(true);
        }
    } while (Pending() > 0 && inserted < maxBytes && characters < SliceCharacters);
    cursor.endEditBlock();
    return inserted;
}

qsizetype ReceiveAppender::Trim() {
    QTextDocument* doc = view_->document();
    const int blocks = doc->blockCount();
    const qsizetype characters = doc->characterCount();
    if (blocks <= scrollback_.maxLines && characters <= scrollback_.maxCharacters)
        return 0;

    // The first line kept: as many as the line bound keeps, and whole lines only, so that the
    // characters left are within the character bound.
    int first = std::max(0, blocks - scrollback_.maxLines);
    if (characters > scrollback_.maxCharacters) {
        const qsizetype excess = characters - scrollback_.maxCharacters;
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
    cut.beginEditBlock();
    cut.setPosition(end, QTextCursor::KeepAnchor);
    cut.removeSelectedText();
    cut.endEditBlock();

    if (dropSelection) {
        QTextCursor cleared = view_->textCursor();
        cleared.clearSelection();
        view_->setTextCursor(cleared);
        keepSelection_ = false;
    }
    return end;
}

void ReceiveAppender::Learn(qsizetype bytes, qint64 ns) {
    // Small slices are mostly the edit's fixed cost; a pause of the whole process (another
    // program, the system) says nothing about the next slice.
    if (bytes < RenderBytes)
        return;
    const double observed = std::min(double(ns) / double(bytes), 4 * nsPerByte_);
    nsPerByte_ = 0.75 * nsPerByte_ + 0.25 * observed;
}

void ReceiveAppender::Insert(std::optional<std::chrono::nanoseconds> budget) {
    if (Pending() == 0)
        return;
    const QScopedValueRollback ours(adjusting_, true);
    QWidget* viewport = view_->viewport();
    QScrollBar* bar = view_->verticalScrollBar();
    const int before = bar->value();
    const bool following = !HoldsView() && before >= bar->maximum();
    // A selection that ends where the text ends would take in what is inserted there: it keeps
    // its own text. (The user's cursor alone moves on with the text, so typing goes after it.)
    QTextDocument* doc = view_->document();
    std::optional<std::pair<QTextCursor, QTextCursor>> selection;
    if (const QTextCursor user = view_->textCursor();
        user.hasSelection() && user.selectionEnd() >= doc->characterCount() - 1) {
        selection.emplace(QTextCursor(doc), QTextCursor(doc));
        selection->first.setPosition(user.anchor());
        selection->second.setPosition(user.position());
        selection->first.setKeepPositionOnInsert(true);
        selection->second.setKeepPositionOnInsert(true);
    }
    // The view's top, by text rather than by line number: a trim renumbers the lines.
    const QTextBlock topBlock = view_->document()->findBlockByLineNumber(before);
    const int topLineInBlock = before - topBlock.firstLineNumber();
    const QTextCursor top(topBlock);
    const int topPosition = top.position();
    // A few lines (a device at a steady rate): the pixels already shown stay, moved up with
    // their text when the view follows, and only the line that was last and the new ones are
    // painted. Such a pass leaves the trim to a later one while the area is within its slack
    // over the bounds: a trim renumbers the lines above the view, and the view, which counts its
    // top line by number, would then move its pixels by the wrong distance.
    std::optional<QTextCursor> lastBefore;
    if (budget && !paintHeld_ && viewport->updatesEnabled() && viewport->isVisible() &&
        FewLinesPending() && !TrimDue()) {
        lastBefore = QTextCursor(view_->document()->lastBlock());
        lastBefore->setKeepPositionOnInsert(true); // it stays on the start of its line
    }
    const bool keepShown = lastBefore.has_value();
    // Otherwise: while the viewport repaints, a scroll measures (and lays out) every line it
    // passes over to move the old pixels; with updates off it just jumps, and the viewport is
    // painted anew. During a flood the viewport stays so between passes until a frame has
    // passed.
    if (!keepShown && !paintHeld_ && viewport->updatesEnabled()) {
        viewport->setUpdatesEnabled(false);
        paintHeld_ = true;
    }
    qsizetype removed = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    // After each edit the view measures its last page, laying out the lines new there, to set
    // its scroll range. Of the pass's edits only the last one's counts: the layout tells the
    // view once, at the end.
    QAbstractTextDocumentLayout* layout = view_->document()->documentLayout();
    QSignalBlocker quiet(layout);
    do {
        // A slice as large as the time left is likely to take, by what slices took so far.
        qsizetype bytes = SliceBytes;
        if (budget) {
            const double leftNs = double(budget->count() - elapsed.nsecsElapsed());
            bytes = std::clamp(qsizetype(leftNs / nsPerByte_), MinSliceBytes, SliceBytes);
        }
        const qint64 startNs = elapsed.nsecsElapsed();
        const qsizetype inserted = InsertSlice(bytes);
        if (!keepShown)
            removed += Trim();
        Learn(inserted, elapsed.nsecsElapsed() - startNs);
    } while (Pending() > 0 && (!budget || elapsed.nsecsElapsed() < budget->count()));
    quiet.unblock();
    emit layout->documentSizeChanged(layout->documentSize());
    CheckDrained();
    if (selection && view_->textCursor().hasSelection()) {
        QTextCursor kept(doc);
        kept.setPosition(selection->first.position());
        kept.setPosition(selection->second.position(), QTextCursor::KeepAnchor);
        view_->setTextCursor(kept);
    }
    // Where the view goes: to the end if it was there; else its top line stays on its text,
    // which the cursor followed; if that line went, the oldest line left is the top.
    const int value = following                ? bar->maximum()
                      : topPosition >= removed ? top.block().firstLineNumber() + topLineInBlock
                                               : 0;
    // With its updates on, the view moves the pixels shown as its top line changes.
    bar->setValue(value);
    if (keepShown)
        PaintFrom(*lastBefore);
    // A pass that took much longer than its budget (the document compacted its text) leaves
    // the paint to the next one, unless that would make it two frames.
    const qint64 sincePaint =
        sincePaint_.isValid() ? sincePaint_.elapsed() : 2 * FrameInterval.count();
    const bool longPass = budget && elapsed.nsecsElapsed() > 2 * budget->count();
    if (Pending() == 0 || sincePaint >= (longPass ? 2 : 1) * FrameInterval.count())
        ReleasePaint();
}

bool ReceiveAppender::TrimDue() const {
    // What is pending adds at most a form and a wrap point a byte, and a line a line break, plus
    // one display break for every MaxLineLength characters.
    const QByteArrayView bytes = PendingBytes();
    const qsizetype characters = bytes.size() * ReceiveRenderer::MaxCharactersPerByte;
    const qsizetype lines = bytes.count('\n') + bytes.count('\r') + 1 +
                            characters / std::max<qsizetype>(1, renderer_.GetMaxLineLength());
    const QTextDocument* doc = view_->document();
    return doc->characterCount() + characters >
               scrollback_.maxCharacters + scrollback_.SlackCharacters() ||
           doc->blockCount() + lines > scrollback_.maxLines + scrollback_.SlackLines();
}

bool ReceiveAppender::FewLinesPending() const {
    // The lines shown, and the lines what is pending takes at most: one a line break, and one
    // a row of the viewport's width (taken generously: the average character's width).
    const QFontMetrics metrics(view_->font());
    const QWidget* viewport = view_->viewport();
    const qsizetype rows = viewport->height() / std::max(1, metrics.lineSpacing());
    const qsizetype columns =
        std::max(1, viewport->width() / std::max(1, metrics.averageCharWidth()));
    if (Pending() > rows * columns)
        return false;
    const QByteArrayView bytes = PendingBytes();
    // (CR LF is one break: of CR and LF, the more frequent one counts.)
    const qsizetype lines = std::max(bytes.count('\n'), bytes.count('\r')) + bytes.size() / columns;
    return 3 * lines <= rows;
}

void ReceiveAppender::PaintFrom(const QTextCursor& lastBefore) {
    // From the top of the line that was last (it may have grown) to the bottom of the text.
    QTextCursor end(view_->document());
    end.movePosition(QTextCursor::End);
    const QRect from = view_->cursorRect(lastBefore);
    const QRect to = view_->cursorRect(end);
    QWidget* viewport = view_->viewport();
    const QRect area = QRect(0, from.top() - 1, viewport->width(), to.bottom() - from.top() + 3) &
                       viewport->rect();
    if (!area.isEmpty())
        viewport->update(area);
}

void ReceiveAppender::ReleasePaint() {
    if (!paintHeld_)
        return;
    paintHeld_ = false;
    view_->viewport()->setUpdatesEnabled(true);
    sincePaint_.start();
}
