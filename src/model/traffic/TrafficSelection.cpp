/*
 * Turns a selection, which is just two places in the record, into clipboard text, either as
 * formatted rows or as bare hex. KeptSelection first clips the selection to the bytes the record
 * still keeps. CopyCharsBound then uses SpanOf to find the last packet and the chunks holding the
 * first and last bytes, and from those reckons a character bound without reading any bytes.
 * CopyText refuses when that bound is over MaxCopyChars. Otherwise it reserves the bound, reads
 * packets forward from the first place and appends each one that passes the filter.
 */
#include "model/traffic/TrafficSelection.h"

#include "model/CountText.h"

#include <QLocale>

namespace {

// Beside its bytes, a row's line takes at most this many characters: time, delta, direction,
// length, the tabs and the line break (about 60), or the words of a short settings record.
constexpr qint64 LineChars = 96;

// bytes runs from the selection's first place to the end of its last packet; chunks counts the
// chunks covering them, both ends included.
struct Span {
    qint64 bytes = 0;
    qint64 chunks = 0;
};

// From the first byte of the first packet to the last byte of the last one.
std::optional<Span> SpanOf(const TrafficRecord& record, const TrafficSelection& selection,
                           qint64 gapUs) {
    const std::optional<TrafficPacket> last = PacketAt(record, selection.Last(), gapUs);
    const std::optional<qint64> firstChunk = ChunkHolding(record, selection.First());
    // There is no span when the last packet or the first chunk can't be found, or when the last
    // packet ends at or before the first place.
    if (!last || !firstChunk || last->End() <= selection.First())
        return std::nullopt;
    const std::optional<qint64> lastChunk = ChunkHolding(record, last->End() - 1);
    if (!lastChunk)
        return std::nullopt;
    // For example, First 100, a last packet ending at 300, and chunks 4 to 6 give Span{200, 3}.
    return Span{last->End() - selection.First(), *lastChunk - *firstChunk + 1};
}

} // namespace

std::optional<TrafficSelection> KeptSelection(const TrafficRecord& record,
                                              const TrafficSelection& selection) {
    const qint64 kept = record.DroppedBytes();
    // DroppedBytes is the first kept place; the selection is gone when it lies wholly before that,
    // or when nothing is kept at all.
    if (selection.Last() < kept || kept >= record.EndPosition())
        return std::nullopt;
    TrafficSelection clipped = selection;
    // For example, kept 1000, anchor 800 and cursor 1500 become anchor 1000 and cursor 1500.
    if (clipped.anchor < kept)
        clipped.anchor = kept;
    if (clipped.cursor < kept)
        clipped.cursor = kept;
    return clipped;
}

std::optional<qint64> CopyCharsBound(const TrafficRecord& record, const TrafficSelection& selection,
                                     TrafficCopyForm form, qint64 gapUs) {
    const std::optional<TrafficSelection> kept = KeptSelection(record, selection);
    if (!kept)
        return std::nullopt;
    const std::optional<Span> span = SpanOf(record, *kept, gapUs);
    if (!span)
        return std::nullopt;
    // A packet is a chunk or part of one, cut at most once every MaxPacketBytes.
    const qint64 packets = span->chunks + span->bytes / MaxPacketBytes + 1;
    if (form == TrafficCopyForm::Hex)
        return 3 * span->bytes + packets;
    return (3 + MaxTextCharsPerByte) * span->bytes + LineChars * packets;
}

std::optional<QString> CopyText(const TrafficRecord& record, const TrafficSelection& selection,
                                TrafficCopyForm form, qint64 gapUs, TrafficTextEncoding encoding,
                                const std::function<bool(TrafficDirection)>& shown,
                                QString* refusal) {
    const std::optional<TrafficSelection> kept = KeptSelection(record, selection);
    const std::optional<qint64> bound =
        kept ? CopyCharsBound(record, *kept, form, gapUs) : std::nullopt;
    // An empty string, not none, means nothing to copy; refusal is left untouched and is set only
    // in the oversize case below.
    if (!kept || !bound)
        return QString();
    if (*bound > MaxCopyChars) {
        // SpanOf is reckoned again only for the message's numbers, and zeros stand in when it
        // fails.
        const std::optional<Span> span = SpanOf(record, *kept, gapUs);
        if (refusal)
            *refusal = QStringLiteral(
                           "The selection is too large to copy: %1 bytes of traffic in %2 reads, "
                           "sends and events can take up to %3 characters %4, and a copy holds "
                           "at most %5. Nothing was copied; use Export… to write the selected "
                           "rows to a file.")
                           .arg(CountText(span ? span->bytes : 0),
                                CountText(span ? span->chunks : 0), CountText(*bound),
                                form == TrafficCopyForm::Hex ? QStringLiteral("as hex")
                                                             : QStringLiteral("as rows"),
                                CountText(MaxCopyChars));
        return std::nullopt;
    }
    QString text;
    // The bound is an upper limit, so appending never reallocates; squeeze gives back what was
    // left unused.
    text.reserve(qsizetype(*bound));
    TrafficLineFormat lines(encoding);
    TrafficPacketReader reader(record, kept->First(), gapUs);
    bool firstLine = true;
    while (const std::optional<TrafficPacket> packet = reader.Next()) {
        // The reader yields packets in order, so the first one that starts past Last ends the
        // copy.
        if (packet->position > kept->Last())
            break;
        // A packet cut anew (another gap) may start before the first one chosen.
        if (packet->position < kept->First() || !shown(packet->direction))
            continue;
        // Events carry no bytes to show as hex.
        if (form == TrafficCopyForm::Hex && packet->direction == TrafficDirection::Event)
            continue;
        const std::optional<QByteArray> bytes = PacketBytes(record, *packet);
        if (!bytes)
            continue;
        // Lines are joined by a break, with none after the last.
        if (!firstLine)
            text += u'\n';
        firstLine = false;
        if (form == TrafficCopyForm::Hex)
            AppendHexBytes(text, *bytes);
        else
            lines.Append(text, record, *packet, *bytes);
    }
    text.squeeze();
    return text;
}
