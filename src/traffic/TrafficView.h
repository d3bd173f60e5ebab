#pragma once

#include "traffic/TrafficFormat.h"
#include "traffic/TrafficPackets.h"
#include "traffic/TrafficSelection.h"

#include <QAbstractScrollArea>
#include <QColor>

#include <array>
#include <optional>
#include <utility>
#include <vector>

class QMenu;

// The traffic record drawn as packets, row by row, from the record itself: only the rows on
// screen are read and laid out, so its cost follows what is shown, not what is kept. The
// vertical scroll bar stands for the bytes kept (its end is the newest), so Home, End and a
// drag reach any place at once; lines and pages walk the packets from where the view is.
//
// A row is a packet's first row or one of its continuations: time of day, time since the
// previous packet, direction and length on the first, then in hex 16 bytes a row with their
// offsets and text, or the packet's text wrapped to the width. At the end of the record the view
// follows new packets; scrolled away, it stays, and says how much arrived since.
class TrafficView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class Mode { Hex, Text };

    // The columns of a first row's header, in characters: "12:34:56.789  +0.125 s    → sent
    // 12"; continuation rows leave them blank.
    static constexpr int TimeColumns = 12;
    static constexpr int DeltaColumns = 11;
    static constexpr int DirectionColumns = 18;
    static constexpr int LengthColumns = 6;
    static constexpr int HeaderColumns =
        TimeColumns + 2 + DeltaColumns + 2 + DirectionColumns + 2 + LengthColumns + 2;

    explicit TrafficView(const TrafficRecord& record, QWidget* parent = nullptr);

    void SetMode(Mode mode);
    Mode GetMode() const { return mode_; }
    void SetEncoding(TrafficTextEncoding encoding);
    void SetGapUs(qint64 gapUs);
    qint64 GapUs() const { return gapUs_; }
    // Which packets are shown; events and both control directions are one choice each.
    void SetShown(TrafficDirection direction, bool shown);
    bool Shown(TrafficDirection direction) const { return shown_[std::size_t(direction)]; }

    bool Following() const { return following_; }
    // The position of the first byte of the top row's packet (the first kept while following).
    qint64 TopPosition();
    void GoToEnd();
    void GoToStart();
    // The record grew or dropped: called at most once a frame.
    void RecordChanged();
    // Bytes both ways since the user scrolled away from the end.
    qint64 ArrivedSinceAway() const;
    // Set once the oldest packets on screen went with the record's bound; cleared on the next
    // move by the user.
    bool MovedOnByDrop() const { return movedOnByDrop_; }

    // Shows a match: the view goes to it, and its bytes are marked until the next one.
    void ShowMatch(qint64 position, qint64 length);
    void ClearMatch();

    // The rows on screen now, as text: what is drawn, the columns joined by two blanks.
    QStringList VisibleRows();
    // The columns of a row on screen (by its index among them) that mark the match's bytes, as
    // spans from and to, counted in its content after the header columns: in hex each byte's pair
    // and its character, in text each byte's character or whole form.
    using ColumnSpan = std::pair<int, int>;
    std::vector<ColumnSpan> MarkedColumns(int row);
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
    struct Row {
        TrafficPacket packet;
        int index = 0; // of the row in its packet
        TrafficDirection direction = TrafficDirection::Event;
        bool first = false;
        // Time, delta, direction and length on a first row, each drawn at its column.
        std::array<QString, 4> fields;
        QString content;               // hex row, text, words
        std::vector<ColumnSpan> marks; // of the match, in content
        // The row is of a match in a packet shown as words (settings records), which have no
        // column a byte: the row is marked at its edge.
        bool markedRow = false;
    };

    // The rows of one packet, in this mode, at this width.
    std::vector<Row> RowsOf(const TrafficPacket& packet);
    // The next or previous packet that the filter shows, from packet (not itself).
    std::optional<TrafficPacket> NextShown(const TrafficPacket& packet);
    std::optional<TrafficPacket> PreviousShown(const TrafficPacket& packet);
    std::optional<TrafficPacket> ShownFrom(std::optional<TrafficPacket> packet, bool forward);
    // Moves the top of the view by rows (down for more than 0); leaves following when it moves
    // up, starts following when it reaches the end.
    void ScrollRows(int rows);
    // The top of the view at the packet holding position, or the first shown after it.
    void TopAt(qint64 position);
    void Relayout();
    static QString HeaderText(const Row& row);
    void UpdateScrollBar();
    void ScrollBarMoved(int value);
    int RowsPerPage() const;
    int RowHeight() const;
    int TextColumns() const;
    void Leave(bool following);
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
    Mode mode_ = Mode::Hex;
    TrafficTextEncoding encoding_ = TrafficTextEncoding::Latin1;
    qint64 gapUs_ = DefaultPacketGapUs;
    std::array<bool, 5> shown_{true, true, true, true, true};

    bool following_ = true;
    // The top of the view while not following: a packet and a row of it.
    std::optional<TrafficPacket> top_;
    int topRow_ = 0;
    // What the record had sent and received when the user left the end.
    qint64 bytesWhenLeft_ = 0;
    bool movedOnByDrop_ = false;

    std::vector<Row> rows_;
    bool layoutDirty_ = true;
    bool settingScrollBar_ = false;
    TimeOfDayFormat timeFormat_;
    std::optional<TrafficSelection> selection_;
    qint64 matchPosition_ = -1;
    qint64 matchLength_ = 0;
};
