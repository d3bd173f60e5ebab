/*
 * Draws a TrafficRecord as rows in a scroll area: packets, cut by gapUs_ and filtered by the shown
 * directions, each become one or more rows from RowsOf, and the first row of each carries the
 * time, delta, direction and length header. The view either follows the record's end (following_)
 * or keeps a top packet top_ and a row within it, topRow_. When layoutDirty_ is set, VisibleRows
 * rebuilds rows_ from one or the other, so each method that reads rows_ calls it first; Relayout
 * only marks the layout stale, repaints and resets the scroll bar. The selection is kept as anchor
 * and cursor byte positions and read through Selection(), which trims it to what the record still
 * holds. The vertical scroll bar maps its range linearly onto byte positions from DroppedBytes to
 * EndPosition.
 */
#include "traffic/TrafficView.h"

#include "platform/ErrorReporter.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QRawFont>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <memory>

namespace {

// The scroll bar's range: fine enough for a gigabyte (a step is about a kilobyte).
constexpr int ScrollMax = 1'000'000;
// The most packets a filter skips in one look for the next one shown: a filter that hides
// nearly everything still costs a bounded walk per row.
constexpr int MaxSkipped = 20'000;

// Bytes both ways on both connections over the run, events left out.
qint64 trafficBytes(const TrafficRecord& record) {
    qint64 bytes = 0;
    for (const TrafficRecord::Counts& c : record.RunCounts())
        bytes += c.bytes;
    // The total grows with every data byte logged, so its difference from the count taken on
    // leaving is what ArrivedSinceAway reports.
    return bytes - record.RunCount(TrafficDirection::Event).bytes;
}

std::size_t directionIndex(TrafficDirection d) {
    // The enum's value indexes shown_ directly.
    return std::size_t(d);
}

// Draws text with its character i at x + i * charWidth, as one run of glyphs: drawn character by
// character, the hex rows took some 800 draws of text a frame, most of the cost of following a
// serial line. A character the face lacks is drawn on its own, from whichever font has it.
void drawOnGrid(QPainter& painter, const QRawFont& face, QStringView text, int x, int baseline,
                int charWidth) {
    QList<quint32> glyphs;
    QList<QPointF> positions;
    glyphs.reserve(text.size());
    positions.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A space needs no glyph, because the row's background is already filled; the index still
        // counts it, so the next character keeps its column.
        if (c == u' ')
            continue;
        quint32 glyph = 0;
        int count = 1;
        const int at = x + int(i) * charWidth;
        // A surrogate half cannot be looked up alone, and glyph 0 means the face lacks the
        // character; drawText then lets Qt's font fallback find one, drawn at the same grid
        // position.
        if (c.isSurrogate() || !face.glyphIndexesForChars(&c, 1, &glyph, &count) || glyph == 0) {
            painter.drawText(at, baseline, QString(c));
            continue;
        }
        glyphs.push_back(glyph);
        positions.push_back(QPointF(at, baseline));
    }
    if (glyphs.isEmpty())
        return;
    QGlyphRun run;
    run.setRawFont(face);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    // The positions are already absolute, so the run is drawn from the origin.
    painter.drawGlyphRun(QPointF(0, 0), run);
}

} // namespace

TrafficView::TrafficView(const TrafficRecord& record, QWidget* parent)
    : QAbstractScrollArea(parent)
    , record_(record) {
    setObjectName(QStringLiteral("TrafficView"));
    setAccessibleName(QStringLiteral("Packets"));
    setFocusPolicy(Qt::StrongFocus);
    // A face of fixed pitch, so that columns are columns: the system's, named first by the faces
    // every system here has, since the system's choice is not fixed pitch on every platform.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed face comes last, as the fallback when none of the named families is
    // available.
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                      QStringLiteral("Consolas"), QStringLiteral("Courier New"), font.family()});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    setFont(font);
    viewport()->setAutoFillBackground(true);
    // The range is fixed. Its maximum means following the end, and UpdateScrollBar keeps every
    // other place below it.
    verticalScrollBar()->setRange(0, ScrollMax);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // settingScrollBar_ is set while UpdateScrollBar moves the bar itself, so only the user's
    // moves reach ScrollBarMoved and make the view leave the end.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!settingScrollBar_)
            ScrollBarMoved(value);
    });
    // paintEvent shifts every row left by this value, so a change needs only a repaint, not a new
    // layout.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { viewport()->update(); });
}

// Both control directions share one colour; events, and any direction the switch does not name,
// are grey.
QColor TrafficView::DirectionColour(TrafficDirection direction) {
    switch (direction) {
    case TrafficDirection::DataSent:
        return QColor(0xdd, 0xea, 0xfb);
    case TrafficDirection::DataReceived:
        return QColor(0xe2, 0xf4, 0xe0);
    case TrafficDirection::ControlSent:
    case TrafficDirection::ControlReceived:
        return QColor(0xfb, 0xf1, 0xd5);
    case TrafficDirection::Event:
        break;
    }
    return QColor(0xea, 0xea, 0xea);
}

void TrafficView::SetMode(Mode mode) {
    if (mode == mode_)
        return;
    // topRow_ is reset because a packet's row count differs between hex and text, so the old row
    // index may not exist in the new mode.
    mode_ = mode;
    // The place stays: the top packet stays on top, from its first row.
    topRow_ = 0;
    Relayout();
}

void TrafficView::SetEncoding(TrafficTextEncoding encoding) {
    if (encoding == encoding_)
        return;
    encoding_ = encoding;
    Relayout();
}

void TrafficView::SetGapUs(qint64 gapUs) {
    if (gapUs == gapUs_)
        return;
    gapUs_ = gapUs;
    // Packets are cut anew: the top is the packet now holding the old top's first byte, and
    // the selection runs from the packet now holding its first byte to the one holding its last.
    if (top_)
        TopAt(top_->position);
    if (selection_) {
        // A position that no packet holds is kept unchanged.
        const auto start = [&](qint64 position) {
            const std::optional<TrafficPacket> packet = PacketAt(record_, position, gapUs_);
            return packet ? packet->position : position;
        };
        selection_->anchor = start(selection_->anchor);
        selection_->cursor = start(selection_->cursor);
    }
    Relayout();
}

void TrafficView::SetShown(TrafficDirection direction, bool shown) {
    const auto set = [&](TrafficDirection d) { shown_[directionIndex(d)] = shown; };
    set(direction);
    // The two control directions are one filter: showing or hiding either one sets both.
    if (direction == TrafficDirection::ControlSent ||
        direction == TrafficDirection::ControlReceived) {
        set(TrafficDirection::ControlSent);
        set(TrafficDirection::ControlReceived);
    }
    // The top packet may now be hidden; TopAt walks forward from its position to the next shown
    // packet.
    if (top_)
        TopAt(top_->position);
    Relayout();
}

void TrafficView::GoToEnd() {
    // Leave(true) drops top_, so the next layout is built from the end up; Relayout runs even when
    // the view was already following.
    Leave(true);
    Relayout();
}

void TrafficView::GoToStart() {
    // Cleared on every move the user makes; only VisibleRows sets it, when the top packet was
    // dropped.
    movedOnByDrop_ = false;
    Leave(false);
    top_ = ShownFrom(FirstPacket(record_, gapUs_), true);
    topRow_ = 0;
    Relayout();
}

void TrafficView::Leave(bool following) {
    // Nothing changes and nothing is emitted when the state is the same, so bytesWhenLeft_ keeps
    // the count from the first time the view left.
    if (following_ == following)
        return;
    following_ = following;
    if (!following) {
        // The byte count at this moment is the baseline for ArrivedSinceAway.
        bytesWhenLeft_ = trafficBytes(record_);
    } else {
        // A following view has no top; VisibleRows lays it out from the end instead.
        top_.reset();
        topRow_ = 0;
    }
    emit placeChanged();
}

qint64 TrafficView::ArrivedSinceAway() const {
    // Example: a view left when 10,000 bytes were logged, with 12,500 logged now, gives 2,500; a
    // following view always gives 0.
    return following_ ? 0 : trafficBytes(record_) - bytesWhenLeft_;
}

void TrafficView::RecordChanged() {
    // While the view is away, each change is announced, because ArrivedSinceAway grows with the
    // record.
    if (!following_)
        emit placeChanged();
    // What the record dropped leaves the selection.
    if (selection_ && Selection() != selection_)
        SetSelection(Selection());
    Relayout();
}

std::optional<TrafficSelection> TrafficView::Selection() const {
    // The stored selection may name bytes the record has since dropped; KeptSelection gives what
    // remains of it.
    return selection_ ? KeptSelection(record_, *selection_) : std::nullopt;
}

void TrafficView::SetSelection(std::optional<TrafficSelection> selection) {
    // An equal selection emits no selectionChanged and causes no repaint.
    if (selection == selection_)
        return;
    selection_ = selection;
    viewport()->update();
    emit selectionChanged();
}

void TrafficView::SelectAll() {
    const std::optional<TrafficPacket> first = FirstPacket(record_, gapUs_);
    const std::optional<TrafficPacket> last = LastPacket(record_, gapUs_);
    // The selection runs from the first packet to the last whatever the filter, and an empty
    // record leaves the selection as it was; Copy passes the filter on to CopyText.
    if (first && last)
        SetSelection(TrafficSelection{first->position, last->position});
}

void TrafficView::ClearSelection() {
    SetSelection(std::nullopt);
}

bool TrafficView::Copy(TrafficCopyForm form) {
    const std::optional<TrafficSelection> selection = Selection();
    if (!selection)
        return false;
    QString refusal;
    const std::optional<QString> text = CopyText(
        record_, *selection, form, gapUs_, encoding_,
        [this](TrafficDirection d) { return Shown(d); }, &refusal);
    // A missing text is a refusal and is shown to the user. An empty text is no error but leaves
    // the clipboard untouched, so only a non-empty text returns true.
    if (!text) {
        ShowError(refusal);
        return false;
    }
    if (text->isEmpty())
        return false;
    QGuiApplication::clipboard()->setText(*text);
    return true;
}

QMenu* TrafficView::CreateContextMenu() {
    // The menu is parented to the view and owned by the caller; contextMenuEvent deletes it after
    // exec. The copy actions need a selection, and Select All is always enabled.
    auto* menu = new QMenu(this);
    const bool selected = Selection().has_value();
    QAction* copy = menu->addAction(QStringLiteral("&Copy"), this, [this] { Copy(); });
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(selected);
    QAction* hex = menu->addAction(QStringLiteral("Copy as &Hex"), this,
                                   [this] { Copy(TrafficCopyForm::Hex); });
    hex->setEnabled(selected);
    menu->addSeparator();
    QAction* all = menu->addAction(QStringLiteral("Select &All"), this, [this] { SelectAll(); });
    all->setShortcut(QKeySequence::SelectAll);
    return menu;
}

int TrafficView::RowAt(int y) {
    // The rows are laid out first, so the index refers to the rows as painted.
    VisibleRows();
    const int i = y / RowHeight();
    // A y below 0 is checked separately because integer division maps y = -5 to row 0 too; a y
    // past the last row gives -1.
    return y >= 0 && i < int(rows_.size()) ? i : -1;
}

void TrafficView::ExtendSelection(bool down, bool page) {
    std::optional<TrafficPacket> at;
    std::optional<TrafficSelection> selection = Selection();
    // With a selection, the cursor moves on and the anchor stays.
    if (selection) {
        at = PacketAt(record_, selection->cursor, gapUs_);
    } else {
        // From the top row down, or from the bottom row up.
        VisibleRows();
        if (!rows_.empty())
            at = (down ? rows_.front() : rows_.back()).packet;
        // Without a selection, the anchor is the edge row's packet, and the first step already
        // moves the cursor one packet past it.
        if (at)
            selection = TrafficSelection{at->position, at->position};
    }
    if (!at || !selection)
        return;
    // A page counts rows, one fewer than fit, not packets. Example: with 20 rows a page and
    // packets of 5 rows each, left goes 19, 14, 9, 4, -1, so the cursor moves four packets.
    int left = page ? std::max(1, RowsPerPage() - 1) : 1;
    while (left > 0) {
        const std::optional<TrafficPacket> next = down ? NextShown(*at) : PreviousShown(*at);
        if (!next)
            break;
        at = next;
        left -= page ? int(RowsOf(*at).size()) : 1;
    }
    selection->cursor = at->position;
    SetSelection(selection);
    // The new cursor packet is then scrolled into view if it is off screen.
    BringIntoView(*at);
}

void TrafficView::ExtendSelectionTo(bool end) {
    // The cursor goes to the first or last shown packet of the whole record.
    const std::optional<TrafficPacket> at = end ? ShownFrom(LastPacket(record_, gapUs_), false)
                                                : ShownFrom(FirstPacket(record_, gapUs_), true);
    if (!at)
        return;
    std::optional<TrafficSelection> selection = Selection();
    if (!selection) {
        // From the row the view shows at the other end.
        VisibleRows();
        // Extending to the end starts from the top row, and extending to the start from the bottom
        // row.
        const qint64 from =
            rows_.empty() ? at->position : (end ? rows_.front() : rows_.back()).packet.position;
        selection = TrafficSelection{from, from};
    }
    selection->cursor = at->position;
    SetSelection(selection);
    // The view then jumps to that end, so the cursor is on screen.
    if (end)
        GoToEnd();
    else
        GoToStart();
}

void TrafficView::BringIntoView(const TrafficPacket& packet) {
    VisibleRows();
    if (rows_.empty())
        return;
    // A packet already on screen moves nothing.
    for (const Row& row : rows_) {
        if (row.packet.position == packet.position)
            return;
    }
    // A packet above the screen becomes the top packet, shown from its first row.
    if (packet.position < rows_.front().packet.position) {
        movedOnByDrop_ = false;
        Leave(false);
        top_ = packet;
        topRow_ = 0;
        Relayout();
        return;
    }
    // Below: down by the rows up to its first, when they are fewer than a page.
    const int page = RowsPerPage();
    const Row& bottom = rows_.back();
    // rows counts the rows below the screen up to and including the target's first row: the bottom
    // packet's rows not yet shown, then one for each following packet's first row. Example: if the
    // bottom row is row 1 of a 3-row packet, rows is 1; if the next shown packet is the target,
    // rows becomes 2, and ScrollRows(2) puts its first row last on screen.
    int rows = int(RowsOf(bottom.packet).size()) - 1 - bottom.index;
    for (std::optional<TrafficPacket> p = NextShown(bottom.packet); p && rows <= page;
         p = NextShown(*p)) {
        ++rows;
        if (p->position == packet.position) {
            ScrollRows(rows);
            return;
        }
        rows += int(RowsOf(*p).size()) - 1;
    }
    // A target more than a page below, or not found before the record ends, becomes the top
    // packet.
    movedOnByDrop_ = false;
    Leave(false);
    top_ = packet;
    topRow_ = 0;
    Relayout();
}

std::optional<TrafficPacket> TrafficView::ShownFrom(std::optional<TrafficPacket> packet,
                                                    bool forward) {
    // Returns nothing once the record runs out in that direction; a packet that is already shown
    // comes back unchanged.
    for (int skipped = 0; packet && !Shown(packet->direction); ++skipped) {
        if (skipped >= MaxSkipped)
            return packet; // shown though hidden, rather than a walk over the whole record
        packet = forward ? NextPacket(record_, *packet, gapUs_)
                         : PreviousPacket(record_, *packet, gapUs_);
    }
    return packet;
}

std::optional<TrafficPacket> TrafficView::NextShown(const TrafficPacket& packet) {
    return ShownFrom(NextPacket(record_, packet, gapUs_), true);
}

std::optional<TrafficPacket> TrafficView::PreviousShown(const TrafficPacket& packet) {
    return ShownFrom(PreviousPacket(record_, packet, gapUs_), false);
}

void TrafficView::TopAt(qint64 position) {
    // The clamp moves a position that was dropped, or that lies past the end, onto the first or
    // last byte kept.
    position = std::clamp(position, record_.DroppedBytes(), record_.EndPosition() - 1);
    top_ = ShownFrom(PacketAt(record_, position, gapUs_), true);
    topRow_ = 0;
}

int TrafficView::RowHeight() const {
    return fontMetrics().height();
}

int TrafficView::RowsPerPage() const {
    return std::max(1, viewport()->height() / RowHeight());
}

int TrafficView::TextColumns() const {
    // Measured in widths of '0', the face's character width in a fixed-pitch font. The header and
    // one spare column are taken off, and at least 16 columns remain however narrow the view is.
    const int width = viewport()->width() / std::max(1, fontMetrics().horizontalAdvance(u'0'));
    return std::max(16, width - HeaderColumns - 1);
}

std::vector<TrafficView::Row> TrafficView::RowsOf(const TrafficPacket& packet) {
    std::vector<Row> rows;
    const std::optional<QByteArray> bytes = PacketBytes(record_, packet);
    // A packet whose bytes the record no longer has gives no rows at all, not even the header.
    if (!bytes)
        return rows;
    Row first;
    first.packet = packet;
    first.direction = packet.direction;
    first.first = true;
    first.fields[0] = timeFormat_.Text(record_.WallTimeUs(packet.timeUs));
    first.fields[1] = DeltaText(packet.deltaUs);
    first.fields[2] = DirectionText(packet.direction);
    // Events have no length, so that field stays empty.
    if (packet.direction != TrafficDirection::Event)
        first.fields[3] = QString::number(packet.length);

    const auto add = [&](QString content) {
        // Only a packet's first row takes the header fields; later rows start as default rows
        // without them, and HeaderText pads them with blanks.
        Row row = rows.empty() ? first : Row{};
        row.packet = packet;
        row.direction = packet.direction;
        row.index = int(rows.size());
        row.content = std::move(content);
        rows.push_back(std::move(row));
    };
    if (packet.direction == TrafficDirection::Event) {
        add(EventWords(*bytes));
        return rows;
    }
    // The match's bytes in this packet, from and to, counted from its first byte.
    const qint64 matchFrom = std::max(matchPosition_, packet.position) - packet.position;
    const qint64 matchTo = std::min(matchPosition_ + matchLength_, packet.End()) - packet.position;
    // The range is clamped to this packet. Example: a match at 1000 of length 10, in a packet at
    // 995 that ends at 1003, gives from 5 and to 8, which are bytes 5 to 7; with no match, length
    // 0 leaves matched false.
    const bool matched = matchLength_ > 0 && matchFrom < matchTo;
    if (mode_ == Mode::Hex) {
        for (qsizetype at = 0; at < bytes->size(); at += HexRowBytes) {
            add(HexRow(QByteArrayView(*bytes).sliced(at, std::min(HexRowBytes, bytes->size() - at)),
                       at));
            // Each matched byte is marked twice: once on its two-digit pair and once on its
            // character in the text column.
            for (qint64 b = std::max<qint64>(matchFrom, at);
                 matched && b < std::min<qint64>(matchTo, at + HexRowBytes); ++b) {
                const int k = int(b - at);
                const int pair = int(HexRowPairColumn(k));
                rows.back().marks.push_back({pair, pair + 2});
                rows.back().marks.push_back(
                    {int(HexRowTextColumn) + k, int(HexRowTextColumn) + k + 1});
            }
        }
        // A settings decoding follows the hex rows when SettingsText gives one for this packet.
        const QString settings = SettingsText(packet, *bytes);
        if (!settings.isEmpty())
            add(settings);
        return rows;
    }
    // Text wrapped to the width, never inside a byte's form. A match is marked on the characters
    // of its bytes, taken from the text as it is made.
    QString text;
    std::pair<qsizetype, qsizetype> span{0, 0};
    bool markRows = false;
    // Exact marks need ByteText's start of each byte's characters, which only plain byte text
    // gives; a packet shown as settings is marked instead by the bar at the left of its rows.
    if (matched && SettingsText(packet, *bytes).isEmpty()) {
        std::vector<qsizetype> starts;
        text = ByteText(*bytes, encoding_, starts);
        span = ByteTextSpan(starts, qsizetype(matchFrom), qsizetype(matchTo));
    } else {
        text = PacketText(packet, *bytes, encoding_);
        markRows = matched;
    }
    const qsizetype columns = TextColumns();
    // rows.empty() makes an empty text still give one row, so the packet's header shows; n == 0
    // then ends the loop.
    for (qsizetype at = 0; at < text.size() || rows.empty();) {
        qsizetype n = std::min(columns, text.size() - at);
        if (at + n < text.size()) {
            const qsizetype open = text.lastIndexOf(u'\u2039', at + n - 1);
            const qsizetype close = text.lastIndexOf(u'\u203A', at + n - 1);
            // A form opened in this row but not closed in it would be split, so the row ends
            // before its opening mark instead; a form at the very start of the row is left whole,
            // which keeps n above 0. Example: with 10 columns and "abcdefgh‹STX›", the ‹ at 8 with
            // no › before it gives a row of 8, and the form starts the next row.
            if (open > at && open > close)
                n = open - at;
        }
        add(text.mid(at, n));
        rows.back().markedRow = markRows;
        // The exact span is cut to this row and made relative to its first character.
        const qsizetype from = std::max(span.first, at);
        const qsizetype to = std::min(span.second, at + n);
        if (from < to)
            rows.back().marks.push_back({int(from - at), int(to - at)});
        at += n;
        if (n == 0)
            break;
    }
    return rows;
}

void TrafficView::Relayout() {
    // This only marks the layout stale; VisibleRows rebuilds it when rows are next needed, so
    // several changes cost one layout.
    layoutDirty_ = true;
    viewport()->update();
    UpdateScrollBar();
}

QStringList TrafficView::VisibleRows() {
    if (layoutDirty_) {
        const int page = RowsPerPage();
        rows_.clear();
        // A top packet whose chunk or first byte lies before what the record keeps has been
        // dropped.
        if (!following_ && top_ &&
            (top_->firstChunk < record_.FirstChunk() || top_->position < record_.DroppedBytes())) {
            // What was on top went with the record's bound: the view moves on to what is kept.
            top_ = ShownFrom(FirstPacket(record_, gapUs_), true);
            topRow_ = 0;
            // This is the only place that sets the flag; every move the user makes clears it.
            movedOnByDrop_ = true;
            emit placeChanged();
        }
        // Packets are gathered from the end backward until a page is full, and then only the last
        // page of rows is kept. Example: with a page of 10 and last packets of 4 rows each, three
        // packets give 12 rows and the first 2 are skipped.
        if (following_ || !top_) {
            // From the end up, until the page is full.
            std::optional<TrafficPacket> packet = ShownFrom(LastPacket(record_, gapUs_), false);
            std::vector<Row> gathered;
            while (packet && int(gathered.size()) < page) {
                std::vector<Row> rows = RowsOf(*packet);
                gathered.insert(gathered.begin(), rows.begin(), rows.end());
                packet = PreviousShown(*packet);
            }
            const std::size_t skip =
                gathered.size() > std::size_t(page) ? gathered.size() - std::size_t(page) : 0;
            rows_.assign(gathered.begin() + std::ptrdiff_t(skip), gathered.end());
        } else {
            std::optional<TrafficPacket> packet = top_;
            // topRow_ skips the first rows of the top packet; later packets are shown from their
            // first row.
            int from = topRow_;
            while (packet && int(rows_.size()) < page) {
                std::vector<Row> rows = RowsOf(*packet);
                for (std::size_t i = std::size_t(std::max(from, 0));
                     i < rows.size() && int(rows_.size()) < page; ++i)
                    rows_.push_back(rows[i]);
                from = 0;
                packet = NextShown(*packet);
            }
        }
        layoutDirty_ = false;
    }
    QStringList texts;
    for (const Row& row : rows_)
        texts << HeaderText(row) + row.content;
    return texts;
}

std::vector<TrafficView::ColumnSpan> TrafficView::MarkedColumns(int row) {
    VisibleRows();
    // Columns count from the start of the content, not of the row.
    return row >= 0 && row < int(rows_.size()) ? rows_[std::size_t(row)].marks
                                               : std::vector<ColumnSpan>{};
}

QList<int> TrafficView::VisibleSelection() {
    VisibleRows();
    QList<int> selected;
    const std::optional<TrafficSelection> selection = Selection();
    for (std::size_t i = 0; selection && i < rows_.size(); ++i) {
        // Rows are matched by packet, so every row of a selected packet is listed.
        if (selection->Holds(rows_[i].packet))
            selected << int(i);
    }
    return selected;
}

QString TrafficView::HeaderText(const Row& row) {
    // A continuation row gets only blanks as wide as the header, so its content lines up with the
    // first row's.
    if (!row.first)
        return QString(HeaderColumns, u' ');
    // Each field is followed by two spaces, and the length is right-aligned; paintEvent places its
    // columns by the same widths.
    return row.fields[0].leftJustified(TimeColumns) + QStringLiteral("  ") +
           row.fields[1].leftJustified(DeltaColumns) + QStringLiteral("  ") +
           row.fields[2].leftJustified(DirectionColumns) + QStringLiteral("  ") +
           row.fields[3].rightJustified(LengthColumns) + QStringLiteral("  ");
}

void TrafficView::UpdateScrollBar() {
    const qint64 dropped = record_.DroppedBytes();
    const qint64 span = record_.EndPosition() - dropped;
    int value = ScrollMax;
    // Example: with 1,000 bytes dropped, the end at 11,000 and the top at 6,000, the value is
    // 5,000 * 1,000,000 / 10,000 = 500,000. The clamp keeps every place that has a top below the
    // maximum, which is reserved for following.
    if (!following_ && top_ && span > 0)
        value = int(
            std::clamp<qint64>((top_->position - dropped) * ScrollMax / span, 0, ScrollMax - 1));
    settingScrollBar_ = true;
    verticalScrollBar()->setPageStep(std::max(1, ScrollMax / 50));
    verticalScrollBar()->setSingleStep(std::max(1, ScrollMax / 10'000));
    verticalScrollBar()->setValue(value);
    settingScrollBar_ = false;
}

void TrafficView::ScrollBarMoved(int value) {
    movedOnByDrop_ = false;
    // The maximum means the end, which the view then follows.
    if (value >= ScrollMax) {
        GoToEnd();
        return;
    }
    Leave(false);
    const qint64 dropped = record_.DroppedBytes();
    // This is the inverse of UpdateScrollBar: with the numbers given there, 500,000 gives 1,000 +
    // 10,000 * 500,000 / 1,000,000 = 6,000, with the product taken in qint64.
    TopAt(dropped + (record_.EndPosition() - dropped) * value / ScrollMax);
    Relayout();
}

void TrafficView::ScrollRows(int rows) {
    movedOnByDrop_ = false;
    if (rows == 0)
        return;
    if (following_) {
        // A following view is already at the end, so moves down do nothing; on a move up, the
        // current top row first becomes the fixed place.
        if (rows > 0)
            return;
        VisibleRows();
        if (rows_.empty())
            return;
        const Row top = rows_.front();
        Leave(false);
        top_ = top.packet;
        topRow_ = top.index;
    }
    if (!top_)
        return;
    // topRow_ may now fall outside the top packet; the loops below carry it into earlier or later
    // packets, counting each packet's rows.
    topRow_ += rows;
    while (topRow_ < 0) {
        const std::optional<TrafficPacket> previous = PreviousShown(*top_);
        if (!previous) {
            // Before the first shown packet, the view stops at the first row.
            topRow_ = 0;
            break;
        }
        top_ = previous;
        topRow_ += int(RowsOf(*previous).size());
    }
    while (topRow_ > 0) {
        const int count = int(RowsOf(*top_).size());
        if (topRow_ < count)
            break;
        const std::optional<TrafficPacket> next = NextShown(*top_);
        if (!next) {
            // Past the last shown packet, the view stops at its last row.
            topRow_ = count - 1;
            break;
        }
        topRow_ -= count;
        top_ = next;
    }
    // The layout is built at once, because the number of rows below the new top decides whether
    // this is the end.
    layoutDirty_ = true;
    VisibleRows();
    // Fewer rows below the top than a page: this is the end, which the view then follows.
    if (rows > 0 && int(rows_.size()) < RowsPerPage())
        Leave(true);
    Relayout();
}

void TrafficView::ShowMatch(qint64 position, qint64 length) {
    matchPosition_ = position;
    matchLength_ = length;
    movedOnByDrop_ = false;
    Leave(false);
    TopAt(position);
    // A few rows of context above the match's row, when its packet has them.
    if (top_ && mode_ == Mode::Hex) {
        // Hex rows hold HexRowBytes each, so the match's row is its offset in the packet divided
        // by that; two rows above it are shown when they exist.
        topRow_ = std::max(0, int((position - top_->position) / HexRowBytes) - 2);
    } else if (top_) {
        // Wrapped text: the first row that marks some of it.
        const std::vector<Row> rows = RowsOf(*top_);
        const auto marked = std::find_if(rows.begin(), rows.end(), [](const Row& row) {
            return !row.marks.empty() || row.markedRow;
        });
        if (marked != rows.end())
            topRow_ = std::max(0, int(marked - rows.begin()) - 2);
    }
    Relayout();
}

qint64 TrafficView::TopPosition() {
    VisibleRows();
    // With nothing laid out, this is the first byte kept.
    return rows_.empty() ? record_.DroppedBytes() : rows_.front().packet.position;
}

void TrafficView::ClearMatch() {
    matchPosition_ = -1;
    matchLength_ = 0;
    // The rows hold the marks, so they are built anew; the scroll bar is left as it is.
    layoutDirty_ = true;
    viewport()->update();
}

// Each column is drawn at its own place, so a marker drawn from another font (an arrow, the
// guillemets of a form) moves nothing after it, and marks fall on the bytes they mark.
void TrafficView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    VisibleRows();
    const int height = RowHeight();
    const int ascent = fontMetrics().ascent();
    // A 2-pixel margin, moved left by the horizontal scroll.
    const int x = 2 - horizontalScrollBar()->value();
    const int charWidth = std::max(1, fontMetrics().horizontalAdvance(u'0'));
    const QColor marked = palette().color(QPalette::Highlight);
    const std::optional<TrafficSelection> selection = Selection();
    const QRawFont face = QRawFont::fromFont(font());
    // The start of each header field in characters, two columns after the end of the one before,
    // as HeaderText lays them out.
    const int columns[4] = {0, TimeColumns + 2, TimeColumns + 2 + DeltaColumns + 2,
                            TimeColumns + 2 + DeltaColumns + 2 + DirectionColumns + 2};
    int widest = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        const QRect rect(0, int(i) * height, viewport()->width(), height);
        const int baseline = rect.top() + ascent;
        QColor background = DirectionColour(row.direction);
        if (selection && selection->Holds(row.packet)) {
            // The highlight over the direction's colour, so both still read, and the text in
            // its colour stays legible on it; a match's marks stay the solid highlight.
            const auto mix = [](int a, int b) { return (a * 45 + b * 55) / 100; };
            // Example: a highlight red of 48 over a direction red of 221 gives (48 * 45 + 221 *
            // 55) / 100 = 143.
            background =
                QColor(mix(marked.red(), background.red()), mix(marked.green(), background.green()),
                       mix(marked.blue(), background.blue()));
        }
        painter.fillRect(rect, background);
        const int contentX = x + HeaderColumns * charWidth;
        for (const auto& [from, to] : row.marks) {
            // Hex rows sit on the character grid, so a mark's column times the width is exact;
            // text rows are measured instead.
            if (mode_ == Mode::Hex) {
                painter.fillRect(contentX + from * charWidth, rect.top(), (to - from) * charWidth,
                                 height, marked);
            } else {
                // The text is drawn as one run, so its characters are measured as drawn.
                const int left = fontMetrics().horizontalAdvance(row.content.left(from));
                const int width = fontMetrics().horizontalAdvance(row.content.mid(from, to - from));
                painter.fillRect(contentX + left, rect.top(), width, height, marked);
            }
        }
        // A 3-pixel bar at the content's left edge marks a row that holds part of the match but
        // has no exact places.
        if (row.markedRow)
            painter.fillRect(QRect(contentX - 2, rect.top(), 3, height), marked);
        if (row.first) {
            for (int f = 0; f < 3; ++f)
                painter.drawText(x + columns[f] * charWidth, baseline, row.fields[std::size_t(f)]);
            // The length column ends here, and the text is placed so its right edge meets that
            // point.
            const int lengthEnd = (columns[3] + LengthColumns) * charWidth;
            painter.drawText(x + lengthEnd - fontMetrics().horizontalAdvance(row.fields[3]),
                             baseline, row.fields[3]);
        }
        // Event rows, and rows too short to reach the text column, are drawn as ordinary text.
        if (mode_ == Mode::Hex && row.packet.direction != TrafficDirection::Event &&
            row.content.size() > HexRowTextColumn) {
            // The offset, each pair and each character of the text column at its place.
            drawOnGrid(painter, face, row.content, x + HeaderColumns * charWidth, baseline,
                       charWidth);
        } else {
            painter.drawText(x + HeaderColumns * charWidth, baseline, row.content);
        }
        widest = std::max(widest,
                          HeaderColumns * charWidth + fontMetrics().horizontalAdvance(row.content));
    }
    // The range comes from the widest row just drawn, so it is known only after a paint and covers
    // only what is on screen.
    horizontalScrollBar()->setRange(0, std::max(0, widest + 4 - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void TrafficView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The rows per page and the text width both depend on the viewport's size.
    Relayout();
}

void TrafficView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        Copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    // Shift without Alt or Meta extends the selection; Ctrl may be held as well.
    if ((event->modifiers() & Qt::ShiftModifier) &&
        !(event->modifiers() & (Qt::AltModifier | Qt::MetaModifier))) {
        switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
            ExtendSelection(event->key() == Qt::Key_Down, false);
            return;
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            ExtendSelection(event->key() == Qt::Key_PageDown, true);
            return;
        case Qt::Key_Home:
        case Qt::Key_End:
            ExtendSelectionTo(event->key() == Qt::Key_End);
            return;
        default:
            break;
        }
    }
    switch (event->key()) {
    case Qt::Key_Up:
        ScrollRows(-1);
        return;
    case Qt::Key_Down:
        ScrollRows(1);
        return;
    case Qt::Key_PageUp:
        // A page move keeps one row of the previous page on screen.
        ScrollRows(-std::max(1, RowsPerPage() - 1));
        return;
    case Qt::Key_PageDown:
        ScrollRows(std::max(1, RowsPerPage() - 1));
        return;
    case Qt::Key_Home:
        GoToStart();
        return;
    case Qt::Key_End:
        GoToEnd();
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void TrafficView::mousePressEvent(QMouseEvent* event) {
    const int i = RowAt(int(event->position().y()));
    const std::optional<TrafficSelection> selection = Selection();
    if (event->button() == Qt::LeftButton) {
        // A click below the last row clears the selection; with Shift, the anchor stays and only
        // the cursor moves.
        if (i < 0) {
            ClearSelection();
        } else {
            // rows_ is current here because RowAt laid it out.
            const qint64 at = rows_[std::size_t(i)].packet.position;
            if ((event->modifiers() & Qt::ShiftModifier) && selection)
                SetSelection(TrafficSelection{selection->anchor, at});
            else
                SetSelection(TrafficSelection{at, at});
        }
        event->accept();
        return;
    }
    // A right click on a row outside the selection chooses that row for the menu.
    if (event->button() == Qt::RightButton && i >= 0 &&
        !(selection && selection->Holds(rows_[std::size_t(i)].packet))) {
        const qint64 at = rows_[std::size_t(i)].packet.position;
        SetSelection(TrafficSelection{at, at});
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void TrafficView::mouseMoveEvent(QMouseEvent* event) {
    const std::optional<TrafficSelection> selection = Selection();
    if (!(event->buttons() & Qt::LeftButton) || !selection) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    // Dragging extends the selection to the row under the pointer (the first or last on
    // screen when the pointer is above or below them).
    VisibleRows();
    if (rows_.empty())
        return;
    const int i = std::clamp(int(event->position().y()) / RowHeight(), 0, int(rows_.size()) - 1);
    SetSelection(TrafficSelection{selection->anchor, rows_[std::size_t(i)].packet.position});
    event->accept();
}

void TrafficView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QAbstractScrollArea::mouseReleaseEvent(event);
}

void TrafficView::contextMenuEvent(QContextMenuEvent* event) {
    // The menu is deleted when exec returns.
    const std::unique_ptr<QMenu> menu(CreateContextMenu());
    menu->exec(event->globalPos());
}

void TrafficView::wheelEvent(QWheelEvent* event) {
    // One notch is 120 units and scrolls 3 rows; a delta under 120 gives 0 steps and is dropped.
    // Example: 240 upward gives steps 2 and ScrollRows(-6).
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        ScrollRows(-steps * 3);
    event->accept();
}
