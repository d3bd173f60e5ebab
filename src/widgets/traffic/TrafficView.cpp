/*
 * Paints the traffic record as rows laid out by TrafficRows, keeps a selection of packets, and
 * turns keys, the wheel, the mouse and the scroll bars into moves of that model. Each call that
 * changes the model updates rows_ and then calls Relayout, which asks for a repaint and writes
 * rows_'s scroll value back to the vertical bar. Rows() first sets rows_'s page to the viewport's
 * current rows and columns, so every read of the rows on screen is at the current size. The
 * selection is stored as the anchor and cursor positions given, and every read goes through
 * Selection(), which passes them through KeptSelection against the record. Painting fills each row
 * with its direction's colour, blends in the highlight when selected, draws match marks, the
 * header fields and the content, and sizes the horizontal bar to the widest row drawn.
 */
#include "widgets/traffic/TrafficView.h"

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

// Draws text with its character i at x + i * charWidth, as one run of glyphs: drawn character by
// character, the hex rows took some 800 draws of text a frame, most of the cost of following a
// serial line. A character the face lacks is drawn on its own, from whichever font has it.
void drawOnGrid(QPainter& painter, const QRawFont& face, QStringView text, int x, int baseline,
                int charWidth) {
    // Glyphs and positions are pushed in pairs, so the glyph at index k is drawn at the position
    // at index k.
    QList<quint32> glyphs;
    QList<QPointF> positions;
    glyphs.reserve(text.size());
    positions.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A space needs no glyph: each character's place comes from its index, so the next one
        // still lands in its own column.
        if (c == u' ')
            continue;
        quint32 glyph = 0;
        int count = 1;
        const int at = x + int(i) * charWidth;
        // A lone surrogate half cannot be looked up, and glyph index 0 means the face has none, so
        // these fall back to drawText at the same grid x; with x 10 and charWidth 8, character 3
        // goes at 34 either way.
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
    // The positions are already in viewport coordinates, so the run is drawn from the origin.
    painter.drawGlyphRun(QPointF(0, 0), run);
}

} // namespace

TrafficView::TrafficView(const TrafficRecord& record, QWidget* parent)
    : QAbstractScrollArea(parent)
    , record_(record)
    , rows_(record) {
    // The lambda captures this; rows_ is a member, so it never calls back into a destroyed view.
    rows_.OnPlaceChanged = [this] { emit placeChanged(); };
    setObjectName(QStringLiteral("TrafficView"));
    setAccessibleName(QStringLiteral("Packets"));
    setFocusPolicy(Qt::StrongFocus);
    // A face of fixed pitch, so that columns are columns: the system's, named first by the faces
    // every system here has, since the system's choice is not fixed pitch on every platform.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system font's own family comes last, the fallback when none of the named faces is
    // installed.
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                      QStringLiteral("Consolas"), QStringLiteral("Courier New"), font.family()});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    setFont(font);
    viewport()->setAutoFillBackground(true);
    // The range is fixed: the bar stands for a place among the bytes kept, not a count of rows, so
    // it never needs resetting as the record grows.
    verticalScrollBar()->setRange(0, TrafficRows::ScrollMax);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // UpdateScrollBar sets settingScrollBar_ around its own setValue, so only a move by the user
    // reaches ScrollTo; otherwise each Relayout would feed its own value back into rows_.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!settingScrollBar_)
            ScrollBarMoved(value);
    });
    // Only a repaint: paintEvent reads the bar's value as the horizontal offset.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { viewport()->update(); });
}

// Both control directions share one colour; Event breaks out of the switch and gets the colour
// after it.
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

// Internal code that needs only rows_'s settings (gap, mode, encoding) reads rows_ directly and
// skips this layout.
TrafficRows& TrafficView::Rows() {
    rows_.SetPage(RowsPerPage(), TextColumns());
    return rows_;
}

void TrafficView::SetMode(Mode mode) {
    rows_.SetMode(mode);
    Relayout();
}

void TrafficView::SetEncoding(TrafficTextEncoding encoding) {
    rows_.SetEncoding(encoding);
    Relayout();
}

// An unchanged gap returns early, so the selection is not remapped and nothing is redrawn.
void TrafficView::SetGapUs(qint64 gapUs) {
    if (gapUs == rows_.GapUs())
        return;
    rows_.SetGapUs(gapUs);
    // Packets are cut anew: the selection runs from the packet now holding its first byte to the
    // one holding its last.
    if (selection_) {
        // Maps a position to the first byte of the packet that holds it under the new gap, or
        // leaves it as is when no packet holds it; if bytes 100 to 149 now form one packet, an
        // anchor at 120 becomes 100.
        const auto start = [&](qint64 position) {
            const std::optional<TrafficPacket> packet = PacketAt(record_, position, gapUs);
            return packet ? packet->position : position;
        };
        selection_->anchor = start(selection_->anchor);
        selection_->cursor = start(selection_->cursor);
    }
    Relayout();
}

void TrafficView::SetShown(TrafficDirection direction, bool shown) {
    rows_.SetShown(direction, shown);
    Relayout();
}

void TrafficView::GoToEnd() {
    rows_.GoToEnd();
    Relayout();
}

void TrafficView::GoToStart() {
    rows_.GoToStart();
    Relayout();
}

void TrafficView::RecordChanged() {
    rows_.RecordChanged();
    // What the record dropped leaves the selection.
    if (selection_ && Selection() != selection_)
        SetSelection(Selection());
    Relayout();
}

// KeptSelection may return nullopt, so a stored selection can still read as none once its packets
// are gone.
std::optional<TrafficSelection> TrafficView::Selection() const {
    return selection_ ? KeptSelection(record_, *selection_) : std::nullopt;
}

void TrafficView::SetSelection(std::optional<TrafficSelection> selection) {
    // An equal selection returns early, so a second click on the same row neither repaints nor
    // emits.
    if (selection == selection_)
        return;
    selection_ = selection;
    viewport()->update();
    emit selectionChanged();
}

void TrafficView::SelectAll() {
    // An empty record has no first or last packet, and the selection is then left as it is.
    const std::optional<TrafficPacket> first = FirstPacket(record_, rows_.GapUs());
    const std::optional<TrafficPacket> last = LastPacket(record_, rows_.GapUs());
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
    // The Shown predicate lets only the rows the filter shows into the text.
    QString refusal;
    const std::optional<QString> text = CopyText(
        record_, *selection, form, rows_.GapUs(), rows_.Encoding(),
        [this](TrafficDirection d) { return Shown(d); }, &refusal);
    if (!text) {
        ShowError(refusal);
        return false;
    }
    // Empty text, for instance when every selected packet is hidden by the filter, copies nothing
    // and the clipboard keeps what it held.
    if (text->isEmpty())
        return false;
    QGuiApplication::clipboard()->setText(*text);
    return true;
}

QMenu* TrafficView::CreateContextMenu() {
    auto* menu = new QMenu(this);
    // Both copy entries depend on a selection; Select All is always enabled.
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
    // Division truncates toward zero, so y from -1 to -(height-1) would give row 0; the y >= 0
    // test turns those into -1.
    const int i = y / RowHeight();
    return y >= 0 && i < int(Rows().Rows().size()) ? i : -1;
}

void TrafficView::ExtendSelection(bool down, bool page) {
    std::optional<TrafficPacket> at;
    std::optional<TrafficSelection> selection = Selection();
    if (selection) {
        at = PacketAt(record_, selection->cursor, rows_.GapUs());
    } else {
        // From the top row down, or from the bottom row up.
        const std::vector<TrafficRow>& rows = Rows().Rows();
        // The chosen row becomes both anchor and cursor, and the walk below then moves the cursor
        // from it.
        if (!rows.empty())
            at = (down ? rows.front() : rows.back()).packet;
        if (at)
            selection = TrafficSelection{at->position, at->position};
    }
    if (!at || !selection)
        return;
    // With page, the walk counts rows, not packets: on a 20-row page, left starts at 19 and
    // packets of 5 rows each take it to 14, 9, 4 and -1, so the cursor moves 4 packets. The walk
    // stops early at the first or last shown packet.
    int left = page ? std::max(1, RowsPerPage() - 1) : 1;
    while (left > 0) {
        const std::optional<TrafficPacket> next =
            down ? rows_.NextShown(*at) : rows_.PreviousShown(*at);
        if (!next)
            break;
        at = next;
        // RowsOf goes through Rows(), so a packet's row count is taken at the current width.
        left -= page ? int(Rows().RowsOf(*at).size()) : 1;
    }
    selection->cursor = at->position;
    SetSelection(selection);
    Rows().BringIntoView(*at);
    Relayout();
}

void TrafficView::ExtendSelectionTo(bool end) {
    const qint64 gapUs = rows_.GapUs();
    const std::optional<TrafficPacket> at =
        end ? rows_.ShownFrom(LastPacket(record_, gapUs), false)
            : rows_.ShownFrom(FirstPacket(record_, gapUs), true);
    if (!at)
        return;
    std::optional<TrafficSelection> selection = Selection();
    if (!selection) {
        // From the row the view shows at the other end.
        const std::vector<TrafficRow>& rows = Rows().Rows();
        // End anchors at the top row on screen and Home at the bottom one; an empty screen anchors
        // at the target itself, selecting a single packet.
        const qint64 from =
            rows.empty() ? at->position : (end ? rows.front() : rows.back()).packet.position;
        selection = TrafficSelection{from, from};
    }
    selection->cursor = at->position;
    SetSelection(selection);
    // GoToEnd and GoToStart relayout themselves.
    if (end)
        GoToEnd();
    else
        GoToStart();
}

int TrafficView::RowHeight() const {
    return fontMetrics().height();
}

int TrafficView::RowsPerPage() const {
    // At least 1, so a viewport shorter than one row still has a page and page moves never become
    // zero.
    return std::max(1, viewport()->height() / RowHeight());
}

int TrafficView::TextColumns() const {
    // The width in cells of the digit 0; an 800-pixel viewport with an 8-pixel digit has 100
    // cells, of which the content gets 100 - HeaderColumns - 1.
    const int width = viewport()->width() / std::max(1, fontMetrics().horizontalAdvance(u'0'));
    return width - HeaderColumns - 1;
}

void TrafficView::Relayout() {
    viewport()->update();
    UpdateScrollBar();
}

QList<int> TrafficView::VisibleSelection() {
    const std::vector<TrafficRow>& rows = Rows().Rows();
    QList<int> selected;
    const std::optional<TrafficSelection> selection = Selection();
    // Indices are into the rows on screen, in their order, matching VisibleRows().
    for (std::size_t i = 0; selection && i < rows.size(); ++i) {
        if (selection->Holds(rows[i].packet))
            selected << int(i);
    }
    return selected;
}

void TrafficView::UpdateScrollBar() {
    settingScrollBar_ = true;
    // A page is a fiftieth of the range and a line a ten-thousandth, each at least 1, since the
    // bar measures places in the bytes kept rather than rows.
    verticalScrollBar()->setPageStep(std::max(1, TrafficRows::ScrollMax / 50));
    verticalScrollBar()->setSingleStep(std::max(1, TrafficRows::ScrollMax / 10'000));
    verticalScrollBar()->setValue(rows_.ScrollValue());
    settingScrollBar_ = false;
}

void TrafficView::ScrollBarMoved(int value) {
    rows_.ScrollTo(value);
    Relayout();
}

void TrafficView::ScrollRows(int rows) {
    Rows().ScrollRows(rows);
    Relayout();
}

void TrafficView::ShowMatch(qint64 position, qint64 length) {
    Rows().ShowMatch(position, length);
    Relayout();
}

qint64 TrafficView::TopPosition() {
    return Rows().TopPosition();
}

void TrafficView::ClearMatch() {
    // The place does not change, so the scroll bar is left alone and only a repaint is asked.
    rows_.ClearMatch();
    viewport()->update();
}

// Each column is drawn at its own place, so a marker drawn from another font (an arrow, the
// guillemets of a form) moves nothing after it, and marks fall on the bytes they mark.
void TrafficView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const std::vector<TrafficRow>& rows = Rows().Rows();
    const bool hex = rows_.GetMode() == Mode::Hex;
    const int height = RowHeight();
    const int ascent = fontMetrics().ascent();
    // A 2-pixel margin, shifted left by the horizontal scroll.
    const int x = 2 - horizontalScrollBar()->value();
    const int charWidth = std::max(1, fontMetrics().horizontalAdvance(u'0'));
    const QColor marked = palette().color(QPalette::Highlight);
    const std::optional<TrafficSelection> selection = Selection();
    const QRawFont face = QRawFont::fromFont(font());
    // The start cells of the time, delta, direction and length fields, each field followed by two
    // blank cells.
    const int columns[4] = {0, TimeColumns + 2, TimeColumns + 2 + DeltaColumns + 2,
                            TimeColumns + 2 + DeltaColumns + 2 + DirectionColumns + 2};
    int widest = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TrafficRow& row = rows[i];
        const QRect rect(0, int(i) * height, viewport()->width(), height);
        const int baseline = rect.top() + ascent;
        QColor background = DirectionColour(row.direction);
        if (selection && selection->Holds(row.packet)) {
            // The highlight over the direction's colour, so both still read, and the text in
            // its colour stays legible on it; a match's marks stay the solid highlight.
            const auto mix = [](int a, int b) { return (a * 45 + b * 55) / 100; };
            background =
                QColor(mix(marked.red(), background.red()), mix(marked.green(), background.green()),
                       mix(marked.blue(), background.blue()));
        }
        painter.fillRect(rect, background);
        const int contentX = x + HeaderColumns * charWidth;
        for (const auto& [from, to] : row.marks) {
            if (hex) {
                // In hex, a mark's from and to are grid cells, so they scale by charWidth
                // directly.
                painter.fillRect(contentX + from * charWidth, rect.top(), (to - from) * charWidth,
                                 height, marked);
            } else {
                // The text is drawn as one run, so its characters are measured as drawn.
                const int left = fontMetrics().horizontalAdvance(row.content.left(from));
                const int width = fontMetrics().horizontalAdvance(row.content.mid(from, to - from));
                painter.fillRect(contentX + left, rect.top(), width, height, marked);
            }
        }
        if (row.markedRow)
            painter.fillRect(QRect(contentX - 2, rect.top(), 3, height), marked);
        if (row.first) {
            for (int f = 0; f < 3; ++f)
                painter.drawText(x + columns[f] * charWidth, baseline, row.fields[std::size_t(f)]);
            // The length field is right-aligned: it ends at the end of its column, so it starts
            // there minus its own width.
            const int lengthEnd = (columns[3] + LengthColumns) * charWidth;
            painter.drawText(x + lengthEnd - fontMetrics().horizontalAdvance(row.fields[3]),
                             baseline, row.fields[3]);
        }
        // Only data rows long enough to reach the text column go on the grid; events and shorter
        // rows are drawn as one plain string.
        if (hex && row.packet.direction != TrafficDirection::Event &&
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
    // The range is set while painting, so it follows the widest row actually drawn; the 4 pixels
    // cover the margin.
    horizontalScrollBar()->setRange(0, std::max(0, widest + 4 - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

void TrafficView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    Relayout();
}

void TrafficView::keyPressEvent(QKeyEvent* event) {
    // Copy and Select All are matched before the Shift moves, so their shortcuts win.
    if (event->matches(QKeySequence::Copy)) {
        Copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    // Only Alt and Meta are excluded, so Ctrl+Shift with these keys also extends the selection.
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
        // A page moves one row less than the page, so the last row seen stays on screen.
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
        if (i < 0) {
            ClearSelection();
        } else {
            // RowAt already went through Rows(), so rows_ holds the rows at the current size here.
            const qint64 at = rows_.Rows()[std::size_t(i)].packet.position;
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
        !(selection && selection->Holds(rows_.Rows()[std::size_t(i)].packet))) {
        const qint64 at = rows_.Rows()[std::size_t(i)].packet.position;
        SetSelection(TrafficSelection{at, at});
    }
    // The right press goes on to the base class, and the context menu that follows then sees the
    // row just chosen.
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
    const std::vector<TrafficRow>& rows = Rows().Rows();
    if (rows.empty())
        return;
    // A pointer above the rows gives a negative index and below them one past the end; the clamp
    // takes the first or last row instead.
    const int i = std::clamp(int(event->position().y()) / RowHeight(), 0, int(rows.size()) - 1);
    SetSelection(TrafficSelection{selection->anchor, rows[std::size_t(i)].packet.position});
    event->accept();
}

void TrafficView::mouseReleaseEvent(QMouseEvent* event) {
    // The left release is accepted to pair with the press handled here.
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QAbstractScrollArea::mouseReleaseEvent(event);
}

void TrafficView::contextMenuEvent(QContextMenuEvent* event) {
    // The menu is deleted when exec returns, though it is also parented to the view.
    const std::unique_ptr<QMenu> menu(CreateContextMenu());
    menu->exec(event->globalPos());
}

void TrafficView::wheelEvent(QWheelEvent* event) {
    // angleDelta is in eighths of a degree, 120 to a notch; each notch scrolls three rows. A
    // smaller delta, such as a touchpad's, gives 0 steps and scrolls nothing, but the event is
    // still accepted so it does not reach the parent.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        ScrollRows(-steps * 3);
    event->accept();
}
