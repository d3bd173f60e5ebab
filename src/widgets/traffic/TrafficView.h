#pragma once

#include "model/traffic/TrafficRows.h"
#include "model/traffic/TrafficSelection.h"

#include <QAbstractScrollArea>
#include <QColor>

#include <optional>
#include <vector>

class QMenu;

// The traffic record drawn as packets, row by row: the rows and the place come from
// TrafficRows (model/traffic/TrafficRows.h), which lays out only the rows on screen; the view
// paints them, keeps the selection and turns keys, the wheel and the scroll bar into moves. The
// vertical scroll bar stands for the bytes kept (its end is the newest), so Home, End and a
// drag reach any place at once; lines and pages walk the packets from where the view is.
class TrafficView : public QAbstractScrollArea {
    Q_OBJECT
public:
    using Mode = TrafficRows::Mode;
    static constexpr int TimeColumns = TrafficRows::TimeColumns;
    static constexpr int DeltaColumns = TrafficRows::DeltaColumns;
    static constexpr int DirectionColumns = TrafficRows::DirectionColumns;
    static constexpr int LengthColumns = TrafficRows::LengthColumns;
    static constexpr int HeaderColumns = TrafficRows::HeaderColumns;

    explicit TrafficView(const TrafficRecord& record, QWidget* parent = nullptr);

    void SetMode(Mode mode);
    Mode GetMode() const { return rows_.GetMode(); }
    void SetEncoding(TrafficTextEncoding encoding);
    void SetGapUs(qint64 gapUs);
    qint64 GapUs() const { return rows_.GapUs(); }
    // Which packets are shown; events and both control directions are one choice each.
    void SetShown(TrafficDirection direction, bool shown);
    bool Shown(TrafficDirection direction) const { return rows_.Shown(direction); }

    bool Following() const { return rows_.Following(); }
    // The position of the first byte of the top row's packet (the first kept while following).
    qint64 TopPosition();
    void GoToEnd();
    void GoToStart();
    // The record grew or dropped: called at most once a frame.
    void RecordChanged();
    // Bytes both ways since the user scrolled away from the end.
    qint64 ArrivedSinceAway() const { return rows_.ArrivedSinceAway(); }
    // Set once the oldest packets on screen went with the record's bound; cleared on the next
    // move by the user.
    bool MovedOnByDrop() const { return rows_.MovedOnByDrop(); }

    // Shows a match: the view goes to it, and its bytes are marked until the next one.
    void ShowMatch(qint64 position, qint64 length);
    void ClearMatch();

    // The rows on screen now, at the viewport's size: what is drawn (Texts() as text,
    // MarkedColumns() of a match).
    TrafficRows& Rows();
    // The rows on screen as text, the header's columns and the content.
    QStringList VisibleRows() { return Rows().Texts(); }
    // Which of those rows are drawn selected, by their index among them.
    QList<int> VisibleSelection();

    // Selection: a click chooses a packet, Shift+click or Shift with the arrows, Page Up/Down,
    // Home and End extend the choice from where it started, Select All (Ctrl+A) takes every
    // packet kept. It stays while the view scrolls or follows; what the record's bound drops
    // leaves it (the selection returned is always of packets kept).
    std::optional<TrafficSelection> Selection() const;
    void SelectAll();
    void ClearSelection();
    // Puts the rows of the selection shown by the filter on the clipboard, as Export… writes
    // them, or their bytes as bare hex. A copy larger than MaxCopyChars is refused with a box
    // that points to Export…, and the clipboard keeps what it held. False when nothing was
    // copied.
    bool Copy(TrafficCopyForm form = TrafficCopyForm::Rows);
    // The menu of the view: Copy, Copy as Hex, Select All. The caller owns it.
    QMenu* CreateContextMenu();

    static QColor DirectionColour(TrafficDirection direction);

signals:
    // Following started or stopped, or what arrived since changed.
    void placeChanged();
    // A selection was made, changed or cleared (also by the record's bound).
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void ScrollRows(int rows);
    // The rows are laid out anew when next asked for, and drawn.
    void Relayout();
    void UpdateScrollBar();
    void ScrollBarMoved(int value);
    int RowsPerPage() const;
    int RowHeight() const;
    int TextColumns() const;
    // The row under a point of the viewport, by its index in rows_; -1 for none.
    int RowAt(int y);
    // Moves the end of the selection a packet (or, with page, a page of rows) up or down.
    void ExtendSelection(bool down, bool page);
    // Extends the selection to the first or the last packet shown, and goes there.
    void ExtendSelectionTo(bool end);
    void SetSelection(std::optional<TrafficSelection> selection);
    // Scrolls as little as it takes to bring packet on screen.
    void BringIntoView(const TrafficPacket& packet);

    const TrafficRecord& record_;
    TrafficRows rows_;
    bool settingScrollBar_ = false;
    std::optional<TrafficSelection> selection_;
};
