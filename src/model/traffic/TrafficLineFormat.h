#pragma once

#include "model/traffic/TrafficRecord.h"
#include "model/traffic/TrafficText.h"

#include <QByteArrayView>
#include <QString>

// The local time of day to the millisecond, "HH:mm:ss.zzz", of a time in microseconds since
// 1970. It asks the system for the zone's offset once a quarter of an hour of times, not once a
// row.
class TimeOfDayFormat {
public:
    void Append(QString& out, qint64 wallUs);
    QString Text(qint64 wallUs);

private:
    qint64 slot_ = -1;
    qint64 offsetMs_ = 0;
    bool known_ = false;
};

// One packet as a line of an export or a copy: its fields, tab-separated, in the order of the
// window's columns: time of day, delta, direction, length, hex, text; an event has no length and
// no hex. No field holds a tab or a line break (they are shown by name), so every line reads
// back into the same fields. Ends without a line break.
class TrafficLineFormat {
public:
    explicit TrafficLineFormat(TrafficTextEncoding encoding = TrafficTextEncoding::Latin1)
        : encoding_(encoding) {}

    void Append(QString& out, const TrafficRecord& record, const TrafficPacket& packet,
                QByteArrayView bytes);
    // The same with the packet's time of day given (microseconds since 1970), for a reader that
    // has no record at hand.
    void Append(QString& out, qint64 wallUs, const TrafficPacket& packet, QByteArrayView bytes);
    QString Line(const TrafficRecord& record, const TrafficPacket& packet, QByteArrayView bytes);

private:
    TrafficTextEncoding encoding_;
    TimeOfDayFormat time_;
};
