/*
 * Formats one packet as a tab-separated line: local time of day, delta, direction, then length,
 * hex and either settings text or byte text, or, for an event, two empty fields and its words.
 * TimeOfDayFormat asks the system for the zone offset only when a time falls in a different
 * quarter-hour slot from the previous call.
 */
#include "model/traffic/TrafficLineFormat.h"

#include <QDateTime>

void TimeOfDayFormat::Append(QString& out, qint64 wallUs) {
    // Floor division: the millisecond a time falls in, also before 1970.
    const qint64 ms = wallUs >= 0 ? wallUs / 1000 : -((-wallUs + 999) / 1000);
    // A zone's offset changes only at a quarter hour.
    constexpr qint64 slotMs = 15 * 60 * 1000;
    const qint64 slot = ms >= 0 ? ms / slotMs : -((-ms + slotMs - 1) / slotMs);
    // The offset is fetched on the first call and again whenever the slot changes.
    if (!known_ || slot != slot_) {
        slot_ = slot;
        known_ = true;
        offsetMs_ = qint64(QDateTime::fromMSecsSinceEpoch(slot * slotMs).offsetFromUtc()) * 1000;
    }
    constexpr qint64 dayMs = 24 * 60 * 60 * 1000;
    // The double modulo keeps inDay within [0, dayMs) even when ms plus the offset is negative.
    const qint64 inDay = ((ms + offsetMs_) % dayMs + dayMs) % dayMs;
    const auto two = [](char16_t* p, qint64 v) {
        p[0] = char16_t(u'0' + v / 10);
        p[1] = char16_t(u'0' + v % 10);
    };
    // Twelve characters: "HH:mm:ss.zzz".
    char16_t text[12];
    char16_t* p = text;
    two(p, inDay / 3'600'000);
    p[2] = u':';
    two(p + 3, inDay / 60'000 % 60);
    p[5] = u':';
    two(p + 6, inDay / 1000 % 60);
    p[8] = u'.';
    // Milliseconds: the hundreds digit here, the last two below; 45123 gives ".123".
    p[9] = char16_t(u'0' + inDay % 1000 / 100);
    two(p + 10, inDay % 100);
    out.append(QStringView(text, 12));
}

QString TimeOfDayFormat::Text(qint64 wallUs) {
    QString out;
    Append(out, wallUs);
    return out;
}

void TrafficLineFormat::Append(QString& out, const TrafficRecord& record,
                               const TrafficPacket& packet, QByteArrayView bytes) {
    Append(out, record.WallTimeUs(packet.timeUs), packet, bytes);
}

void TrafficLineFormat::Append(QString& out, qint64 wallUs, const TrafficPacket& packet,
                               QByteArrayView bytes) {
    // Hex and text of a packet of n bytes take at most 8n characters: one reservation.
    out.reserve(out.size() + 64 + bytes.size() * (3 + MaxTextCharsPerByte));
    time_.Append(out, wallUs);
    out += u'\t';
    AppendDeltaText(out, packet.deltaUs);
    out += u'\t';
    out += DirectionText(packet.direction);
    out += u'\t';
    if (packet.direction == TrafficDirection::Event) {
        out += u'\t';
        out += u'\t';
        out += EventWords(bytes);
        return;
    }
    AppendDecimal(out, packet.length);
    out += u'\t';
    AppendHexBytes(out, bytes);
    out += u'\t';
    const QString settings = SettingsText(packet, bytes);
    // Settings text, when there is any, stands in place of the byte text.
    if (settings.isEmpty())
        AppendByteText(out, bytes, encoding_);
    else
        out += settings;
}

QString TrafficLineFormat::Line(const TrafficRecord& record, const TrafficPacket& packet,
                                QByteArrayView bytes) {
    QString out;
    Append(out, record, packet, bytes);
    return out;
}
