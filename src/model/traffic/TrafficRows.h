#pragma once

#include "model/traffic/TrafficLineFormat.h"
#include "model/traffic/TrafficPackets.h"
#include "model/traffic/TrafficText.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// A row of the traffic view: a packet's first row or one of its continuations.
struct TrafficRow {
    // Spans of characters, from and to, counted in the row's content.
    using ColumnSpan = std::pair<int, int>;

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

// The rows of the traffic view and where the view stands in the record, with no widget: which
// packets the filter shows, the top of the page (or following the end), the match, and the
// page's rows laid out from the record itself for a page of so many rows and text columns. Only
// the rows of the page are read and laid out, so its cost follows what is shown, not what is
// kept. The view (widgets/traffic/TrafficView.h) gives it the page's size, draws its rows and
// turns keys, the wheel and the scroll bar into its moves.
//
// A first row holds time of day, time since the previous packet, direction and length; then in
// hex 16 bytes a row with their offsets and text, or the packet's text wrapped to the width. At
// the end of the record the rows follow new packets; scrolled away, they stay, and count how
// much arrived since.
class TrafficRows {
public:
    enum class Mode { Hex, Text };
    using ColumnSpan = TrafficRow::ColumnSpan;

    // The columns of a first row's header, in characters: "12:34:56.789  +0.125 s    → sent
    // 12"; continuation rows leave them blank.
    static constexpr int TimeColumns = 12;
    static constexpr int DeltaColumns = 11;
    static constexpr int DirectionColumns = 18;
    static constexpr int LengthColumns = 6;
    static constexpr int HeaderColumns =
        TimeColumns + 2 + DeltaColumns + 2 + DirectionColumns + 2 + LengthColumns + 2;
    // The fewest text columns a row of text is wrapped to, however narrow the page.
    static constexpr int MinTextColumns = 16;
    // The scroll bar's range: fine enough for a gigabyte (a step is about a kilobyte).
    static constexpr int ScrollMax = 1'000'000;

    explicit TrafficRows(const TrafficRecord& record);

    // The page: how many rows it holds and how many columns of text a row has after the header.
    void SetPage(int rows, int textColumns);
    int PageRows() const { return pageRows_; }

    void SetMode(Mode mode);
    Mode GetMode() const { return mode_; }
    void SetEncoding(TrafficTextEncoding encoding);
    TrafficTextEncoding Encoding() const { return encoding_; }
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
    // The record grew or dropped.
    void RecordChanged();
    // Bytes both ways since the user scrolled away from the end.
    qint64 ArrivedSinceAway() const;
    // Set once the oldest packets on screen went with the record's bound; cleared on the next
    // move by the user.
    bool MovedOnByDrop() const { return movedOnByDrop_; }

    // Moves the top by rows (down for more than 0); leaves following when it moves up, starts
    // following when it reaches the end.
    void ScrollRows(int rows);
    // The scroll bar stands for the bytes kept, its end (ScrollMax) for following the newest.
    int ScrollValue() const;
    void ScrollTo(int value);
    // Scrolls as little as it takes to bring packet on the page.
    void BringIntoView(const TrafficPacket& packet);

    // Shows a match: the top goes to it, with a few rows above it, and its bytes are marked
    // until the next one.
    void ShowMatch(qint64 position, qint64 length);
    void ClearMatch();

    // The rows of the page, laid out anew when something changed.
    const std::vector<TrafficRow>& Rows();
    // The same as text: what is drawn, the header's columns and the content.
    QStringList Texts();
    // The columns of a row of the page (by its index among them) that mark the match's bytes,
    // counted in its content after the header columns: in hex each byte's pair and its
    // character, in text each byte's character or whole form.
    std::vector<ColumnSpan> MarkedColumns(int row);
    static QString HeaderText(const TrafficRow& row);

    // The rows of one packet, in this mode, at this width.
    std::vector<TrafficRow> RowsOf(const TrafficPacket& packet);
    // The next or previous packet that the filter shows, from packet (not itself).
    std::optional<TrafficPacket> NextShown(const TrafficPacket& packet);
    std::optional<TrafficPacket> PreviousShown(const TrafficPacket& packet);
    // packet if shown, else the first shown from it forward or back.
    std::optional<TrafficPacket> ShownFrom(std::optional<TrafficPacket> packet, bool forward);

    // Following started or stopped, or what arrived since changed.
    std::function<void()> OnPlaceChanged;

private:
    // The top at the packet holding position, or the first shown after it.
    void TopAt(qint64 position);
    void Leave(bool following);
    void PlaceChanged();

    const TrafficRecord& record_;
    Mode mode_ = Mode::Hex;
    TrafficTextEncoding encoding_ = TrafficTextEncoding::Latin1;
    qint64 gapUs_ = DefaultPacketGapUs;
    std::array<bool, 5> shown_{true, true, true, true, true};
    int pageRows_ = 1;
    int textColumns_ = MinTextColumns;

    bool following_ = true;
    // The top while not following: a packet and a row of it.
    std::optional<TrafficPacket> top_;
    int topRow_ = 0;
    // What the record had sent and received when the user left the end.
    qint64 bytesWhenLeft_ = 0;
    bool movedOnByDrop_ = false;

    std::vector<TrafficRow> rows_;
    bool dirty_ = true;
    TimeOfDayFormat timeFormat_;
    qint64 matchPosition_ = -1;
    qint64 matchLength_ = 0;
};
