/*
 * Lays the traffic record out as a page of text rows for a view: each shown packet becomes one or
 * more rows, the first carrying its time, delta, direction and length, the rest its hex rows or
 * its wrapped text. The place is either the end of the record (following_) or a top packet with a
 * row inside it (top_, topRow_). Setters and scroll calls change only that place and set dirty_,
 * and Rows() rebuilds rows_ on its next call, which Texts, MarkedColumns, TopPosition and
 * BringIntoView make first. Packets of hidden directions are skipped by ShownFrom, in a walk
 * bounded by MaxSkipped.
 */
#include "model/traffic/TrafficRows.h"

#include <algorithm>

namespace {

// The most packets a filter skips in one look for the next one shown: a filter that hides
// nearly everything still costs a bounded walk per row.
constexpr int MaxSkipped = 20'000;

// Bytes both ways on both connections over the run, events left out.
qint64 trafficBytes(const TrafficRecord& record) {
    qint64 bytes = 0;
    for (const TrafficRecord::Counts& c : record.RunCounts())
        bytes += c.bytes;
    // Event chunks count their kind and words as bytes in RunCounts, so they are taken out again:
    // 300 bytes sent, 200 received and 40 of events give 500.
    return bytes - record.RunCount(TrafficDirection::Event).bytes;
}

} // namespace

TrafficRows::TrafficRows(const TrafficRecord& record)
    : record_(record) {}

void TrafficRows::SetPage(int rows, int textColumns) {
    rows = std::max(1, rows);
    textColumns = std::max(MinTextColumns, textColumns);
    // An unchanged page keeps rows_ as built, with no rebuild.
    if (rows == pageRows_ && textColumns == textColumns_)
        return;
    pageRows_ = rows;
    textColumns_ = textColumns;
    dirty_ = true;
}

void TrafficRows::SetMode(Mode mode) {
    if (mode == mode_)
        return;
    mode_ = mode;
    // The place stays: the top packet stays on top, from its first row.
    topRow_ = 0;
    dirty_ = true;
}

void TrafficRows::SetEncoding(TrafficTextEncoding encoding) {
    if (encoding == encoding_)
        return;
    encoding_ = encoding;
    dirty_ = true;
}

void TrafficRows::SetGapUs(qint64 gapUs) {
    if (gapUs == gapUs_)
        return;
    gapUs_ = gapUs;
    // Packets are cut anew: the top is the packet now holding the old top's first byte.
    if (top_)
        TopAt(top_->position);
    dirty_ = true;
}

void TrafficRows::SetShown(TrafficDirection direction, bool shown) {
    const auto set = [&](TrafficDirection d) { shown_[std::size_t(d)] = shown; };
    set(direction);
    // The two control directions are shown or hidden together.
    if (direction == TrafficDirection::ControlSent ||
        direction == TrafficDirection::ControlReceived) {
        set(TrafficDirection::ControlSent);
        set(TrafficDirection::ControlReceived);
    }
    // The old top may be hidden now; it is found again from its first byte, walking forward to the
    // next packet shown.
    if (top_)
        TopAt(top_->position);
    dirty_ = true;
}

void TrafficRows::GoToEnd() {
    Leave(true);
    dirty_ = true;
}

void TrafficRows::GoToStart() {
    movedOnByDrop_ = false;
    Leave(false);
    top_ = ShownFrom(FirstPacket(record_, gapUs_), true);
    topRow_ = 0;
    dirty_ = true;
}

void TrafficRows::PlaceChanged() {
    if (OnPlaceChanged)
        OnPlaceChanged();
}

void TrafficRows::Leave(bool following) {
    if (following_ == following)
        return;
    following_ = following;
    if (!following) {
        // Remembered so that ArrivedSinceAway can count the traffic that came while the view was
        // away from the end.
        bytesWhenLeft_ = trafficBytes(record_);
    } else {
        // With no top, Rows builds the page from the end up.
        top_.reset();
        topRow_ = 0;
    }
    PlaceChanged();
}

qint64 TrafficRows::ArrivedSinceAway() const {
    return following_ ? 0 : trafficBytes(record_) - bytesWhenLeft_;
}

void TrafficRows::RecordChanged() {
    // While away from the end, what the place shows (the bytes arrived, the scroll value) changes
    // as the record grows, so the listener is told.
    if (!following_)
        PlaceChanged();
    dirty_ = true;
}

void TrafficRows::BringIntoView(const TrafficPacket& packet) {
    Rows();
    if (rows_.empty())
        return;
    for (const TrafficRow& row : rows_) {
        // Already on the page: the place stays.
        if (row.packet.position == packet.position)
            return;
    }
    // Above the page: it becomes the top.
    if (packet.position < rows_.front().packet.position) {
        movedOnByDrop_ = false;
        Leave(false);
        top_ = packet;
        topRow_ = 0;
        dirty_ = true;
        return;
    }
    // Below: down by the rows up to its first, when they are fewer than a page.
    const TrafficRow& bottom = rows_.back();
    // The rows of the bottom packet below the bottom row: a packet of 5 rows with row 2 at the
    // bottom leaves 2. Each packet after it adds its rows, and once the target is reached,
    // scrolling by the count puts its first row at the bottom of the page; past a page of rows, it
    // is put on top instead.
    int rows = int(RowsOf(bottom.packet).size()) - 1 - bottom.index;
    for (std::optional<TrafficPacket> p = NextShown(bottom.packet); p && rows <= pageRows_;
         p = NextShown(*p)) {
        ++rows;
        if (p->position == packet.position) {
            ScrollRows(rows);
            return;
        }
        rows += int(RowsOf(*p).size()) - 1;
    }
    movedOnByDrop_ = false;
    Leave(false);
    top_ = packet;
    topRow_ = 0;
    dirty_ = true;
}

std::optional<TrafficPacket> TrafficRows::ShownFrom(std::optional<TrafficPacket> packet,
                                                    bool forward) {
    for (int skipped = 0; packet && !Shown(packet->direction); ++skipped) {
        // Past MaxSkipped hidden packets, a hidden packet is returned.
        if (skipped >= MaxSkipped)
            return packet; // shown though hidden, rather than a walk over the whole record
        packet = forward ? NextPacket(record_, *packet, gapUs_)
                         : PreviousPacket(record_, *packet, gapUs_);
    }
    return packet;
}

std::optional<TrafficPacket> TrafficRows::NextShown(const TrafficPacket& packet) {
    return ShownFrom(NextPacket(record_, packet, gapUs_), true);
}

std::optional<TrafficPacket> TrafficRows::PreviousShown(const TrafficPacket& packet) {
    return ShownFrom(PreviousPacket(record_, packet, gapUs_), false);
}

void TrafficRows::TopAt(qint64 position) {
    position = std::clamp(position, record_.DroppedBytes(), record_.EndPosition() - 1);
    top_ = ShownFrom(PacketAt(record_, position, gapUs_), true);
    topRow_ = 0;
}

std::vector<TrafficRow> TrafficRows::RowsOf(const TrafficPacket& packet) {
    std::vector<TrafficRow> rows;
    const std::optional<QByteArray> bytes = PacketBytes(record_, packet);
    if (!bytes)
        return rows;
    TrafficRow first;
    first.packet = packet;
    first.direction = packet.direction;
    first.first = true;
    // The time of day is derived from the record's monotonic time through its wall anchors.
    first.fields[0] = timeFormat_.Text(record_.WallTimeUs(packet.timeUs));
    first.fields[1] = DeltaText(packet.deltaUs);
    first.fields[2] = DirectionText(packet.direction);
    // Events have no length column.
    if (packet.direction != TrafficDirection::Event)
        first.fields[3] = QString::number(packet.length);

    const auto add = [&](QString content) {
        TrafficRow row = rows.empty() ? first : TrafficRow{};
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
    const bool matched = matchLength_ > 0 && matchFrom < matchTo;
    if (mode_ == Mode::Hex) {
        for (qsizetype at = 0; at < bytes->size(); at += HexRowBytes) {
            add(HexRow(QByteArrayView(*bytes).sliced(at, std::min(HexRowBytes, bytes->size() - at)),
                       at));
            // Each matched byte on this hex row marks its two hex digits and its one character in
            // the text columns.
            for (qint64 b = std::max<qint64>(matchFrom, at);
                 matched && b < std::min<qint64>(matchTo, at + HexRowBytes); ++b) {
                const int k = int(b - at);
                const int pair = int(HexRowPairColumn(k));
                rows.back().marks.push_back({pair, pair + 2});
                rows.back().marks.push_back(
                    {int(HexRowTextColumn) + k, int(HexRowTextColumn) + k + 1});
            }
        }
        const QString settings = SettingsText(packet, *bytes);
        // When SettingsText has words for the packet, they are one more row after the hex rows.
        if (!settings.isEmpty())
            add(settings);
        return rows;
    }
    // Text wrapped to the width, never inside a byte's form. A match is marked on the characters
    // of its bytes, taken from the text as it is made.
    QString text;
    std::pair<qsizetype, qsizetype> span{0, 0};
    bool markRows = false;
    // Exact character spans come only from ByteText's starts of each byte; otherwise the text
    // comes from PacketText, which gives no such starts, so each row of a matched packet is
    // flagged whole.
    if (matched && SettingsText(packet, *bytes).isEmpty()) {
        std::vector<qsizetype> starts;
        text = ByteText(*bytes, encoding_, starts);
        span = ByteTextSpan(starts, qsizetype(matchFrom), qsizetype(matchTo));
    } else {
        text = PacketText(packet, *bytes, encoding_);
        markRows = matched;
    }
    const qsizetype columns = textColumns_;
    // The rows.empty() test gives an empty text one row, and the n == 0 break ends the loop after
    // it.
    for (qsizetype at = 0; at < text.size() || rows.empty();) {
        qsizetype n = std::min(columns, text.size() - at);
        if (at + n < text.size()) {
            // Wrapping never cuts inside a byte's form: when the last ‹ before the cut comes after
            // the last ›, the row ends before that ‹. The open > at test keeps each row nonempty,
            // so a form longer than a row is still cut.
            const qsizetype open = text.lastIndexOf(u'\u2039', at + n - 1);
            const qsizetype close = text.lastIndexOf(u'\u203A', at + n - 1);
            if (open > at && open > close)
                n = open - at;
        }
        add(text.mid(at, n));
        rows.back().markedRow = markRows;
        // The match's span in characters, clipped to this row and made relative to its start.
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

const std::vector<TrafficRow>& TrafficRows::Rows() {
    if (dirty_) {
        const int page = pageRows_;
        rows_.clear();
        // The top packet is gone once its first chunk or its first byte has been dropped.
        if (!following_ && top_ &&
            (top_->firstChunk < record_.FirstChunk() || top_->position < record_.DroppedBytes())) {
            // What was on top went with the record's bound: the view moves on to what is kept.
            top_ = ShownFrom(FirstPacket(record_, gapUs_), true);
            topRow_ = 0;
            movedOnByDrop_ = true;
            PlaceChanged();
        }
        // Whole packets are gathered backwards until they fill a page, then only the last page of
        // rows is kept: with a page of 10 and packets of 4 rows, three packets give 12 rows and
        // the first 2 are skipped.
        if (following_ || !top_) {
            // From the end up, until the page is full.
            std::optional<TrafficPacket> packet = ShownFrom(LastPacket(record_, gapUs_), false);
            std::vector<TrafficRow> gathered;
            while (packet && int(gathered.size()) < page) {
                std::vector<TrafficRow> rows = RowsOf(*packet);
                gathered.insert(gathered.begin(), rows.begin(), rows.end());
                packet = PreviousShown(*packet);
            }
            const std::size_t skip =
                gathered.size() > std::size_t(page) ? gathered.size() - std::size_t(page) : 0;
            rows_.assign(gathered.begin() + std::ptrdiff_t(skip), gathered.end());
        } else {
            std::optional<TrafficPacket> packet = top_;
            // topRow_ applies only to the top packet; the packets after it start at their first
            // row.
            int from = topRow_;
            while (packet && int(rows_.size()) < page) {
                std::vector<TrafficRow> rows = RowsOf(*packet);
                for (std::size_t i = std::size_t(std::max(from, 0));
                     i < rows.size() && int(rows_.size()) < page; ++i)
                    rows_.push_back(rows[i]);
                from = 0;
                packet = NextShown(*packet);
            }
        }
        dirty_ = false;
    }
    return rows_;
}

QStringList TrafficRows::Texts() {
    Rows();
    QStringList texts;
    for (const TrafficRow& row : rows_)
        texts << HeaderText(row) + row.content;
    return texts;
}

std::vector<TrafficRows::ColumnSpan> TrafficRows::MarkedColumns(int row) {
    Rows();
    return row >= 0 && row < int(rows_.size()) ? rows_[std::size_t(row)].marks
                                               : std::vector<ColumnSpan>{};
}

QString TrafficRows::HeaderText(const TrafficRow& row) {
    if (!row.first)
        return QString(HeaderColumns, u' ');
    return row.fields[0].leftJustified(TimeColumns) + QStringLiteral("  ") +
           row.fields[1].leftJustified(DeltaColumns) + QStringLiteral("  ") +
           row.fields[2].leftJustified(DirectionColumns) + QStringLiteral("  ") +
           row.fields[3].rightJustified(LengthColumns) + QStringLiteral("  ");
}

int TrafficRows::ScrollValue() const {
    const qint64 dropped = record_.DroppedBytes();
    const qint64 span = record_.EndPosition() - dropped;
    if (following_ || !top_ || span <= 0)
        return ScrollMax;
    // Only following gives ScrollMax, so a place away from the end stays below it: a top 3/4 of
    // the way through the bytes kept, with ScrollMax 1000, gives 750.
    return int(std::clamp<qint64>((top_->position - dropped) * ScrollMax / span, 0, ScrollMax - 1));
}

void TrafficRows::ScrollTo(int value) {
    movedOnByDrop_ = false;
    // The full value means following the end.
    if (value >= ScrollMax) {
        GoToEnd();
        return;
    }
    Leave(false);
    const qint64 dropped = record_.DroppedBytes();
    // The value is mapped onto the bytes kept in proportion, and TopAt finds the packet holding
    // that byte.
    TopAt(dropped + (record_.EndPosition() - dropped) * value / ScrollMax);
    dirty_ = true;
}

void TrafficRows::ScrollRows(int rows) {
    movedOnByDrop_ = false;
    if (rows == 0)
        return;
    // While following, scrolling down changes nothing; scrolling up first fixes the current top
    // row as the place, then moves from there.
    if (following_) {
        if (rows > 0)
            return;
        Rows();
        if (rows_.empty())
            return;
        const TrafficRow top = rows_.front();
        Leave(false);
        top_ = top.packet;
        topRow_ = top.index;
    }
    if (!top_)
        return;
    topRow_ += rows;
    // Moving up past the top packet's first row goes into the previous shown packets, adding their
    // rows until topRow_ is inside one, or stops at the first.
    while (topRow_ < 0) {
        const std::optional<TrafficPacket> previous = PreviousShown(*top_);
        if (!previous) {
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
            // Past the last packet's rows, the top stays on its last row.
            topRow_ = count - 1;
            break;
        }
        topRow_ -= count;
        top_ = next;
    }
    dirty_ = true;
    Rows();
    // Fewer rows below the top than a page: this is the end, which the view then follows.
    if (rows > 0 && int(rows_.size()) < pageRows_)
        Leave(true);
    dirty_ = true;
}

void TrafficRows::ShowMatch(qint64 position, qint64 length) {
    matchPosition_ = position;
    matchLength_ = length;
    movedOnByDrop_ = false;
    Leave(false);
    TopAt(position);
    // A few rows of context above the match's row, when its packet has them.
    if (top_ && mode_ == Mode::Hex) {
        // In hex mode the match's row is its offset in the packet over HexRowBytes; the top is put
        // two rows above it, or at the packet's first row.
        topRow_ = std::max(0, int((position - top_->position) / HexRowBytes) - 2);
    } else if (top_) {
        // Wrapped text: the first row that marks some of it.
        const std::vector<TrafficRow> rows = RowsOf(*top_);
        const auto marked = std::find_if(rows.begin(), rows.end(), [](const TrafficRow& row) {
            return !row.marks.empty() || row.markedRow;
        });
        if (marked != rows.end())
            topRow_ = std::max(0, int(marked - rows.begin()) - 2);
    }
    dirty_ = true;
}

qint64 TrafficRows::TopPosition() {
    Rows();
    // An empty page reports the start of the bytes kept.
    return rows_.empty() ? record_.DroppedBytes() : rows_.front().packet.position;
}

void TrafficRows::ClearMatch() {
    // A length of 0 makes matched false in RowsOf, so no marks are made.
    matchPosition_ = -1;
    matchLength_ = 0;
    dirty_ = true;
}
