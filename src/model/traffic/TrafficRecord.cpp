#include "model/traffic/TrafficRecord.h"

#include "model/traffic/TrafficPackets.h"

#include <QByteArray>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <chrono>

namespace {

// An entry of the index: the position of the chunk's first byte, then its time shifted up by
// eight bits with its direction below, both little-endian. Its length is where the next chunk
// starts (or the bytes end) less its position.
using Entry = std::array<char, TrafficRecord::IndexEntryBytes>;

Entry encodeEntry(qint64 position, qint64 timeUs, TrafficDirection direction) {
    Entry entry;
    qToLittleEndian<quint64>(quint64(position), entry.data());
    qToLittleEndian<quint64>((quint64(timeUs) << 8) | quint8(direction), entry.data() + 8);
    return entry;
}

struct DecodedEntry {
    qint64 position;
    qint64 timeUs;
    TrafficDirection direction;
};

DecodedEntry decodeEntry(const char* entry) {
    const quint64 timeAndDirection = qFromLittleEndian<quint64>(entry + 8);
    return {qint64(qFromLittleEndian<quint64>(entry)), qint64(timeAndDirection >> 8),
            TrafficDirection(quint8(timeAndDirection & 0xFF))};
}

qint64 wallClockUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// An event's words are shown in a row of their own; longer ones are cut when read back.
constexpr qsizetype MaxEventBytes = 4096;

} // namespace

TrafficRecord::TrafficRecord()
    : TrafficRecord(Limits{}) {}

TrafficRecord::TrafficRecord(const Limits& limits)
    : limits_(limits)
    , bytes_(limits.memoryBytes, limits.fileBytes, limits.fallbackMemoryBytes,
             QStringLiteral("the traffic record"), [this](const QString& m) { KeepProblem(m); })
    , index_(limits.indexMemoryBytes, limits.indexFileBytes, limits.indexFallbackMemoryBytes,
             QStringLiteral("the traffic record's index"),
             [this](const QString& m) { KeepProblem(m); })
    , countingGapUs_(DefaultPacketGapUs) {
    clock_.start();
    anchors_.push_back({0, wallClockUs()});
}

void TrafficRecord::KeepProblem(const QString& message) {
    if (storeProblem_.isEmpty())
        storeProblem_ = message;
}

void TrafficRecord::AddAt(TrafficDirection direction, QByteArrayView bytes, qint64 timeUs) {
    if (bytes.isEmpty())
        return;
    AddChunk(direction, bytes, timeUs);
}

void TrafficRecord::AddEventAt(TrafficEvent event, const QString& words, qint64 timeUs,
                               std::optional<qint64> wallUs) {
    timeUs = std::max(timeUs, lastTimeUs_);
    if (event == TrafficEvent::Connecting) {
        anchors_.push_back({timeUs, wallUs.value_or(wallClockUs())});
        // Both connections' attempts start one connection: counting starts at the first.
        if (!lastConnecting_ || *lastConnecting_ + 1 != EndChunk())
            connectionCounts_ = {};
        lastConnecting_ = EndChunk();
    }
    QByteArray bytes = words.toUtf8();
    bytes.prepend(char(event));
    AddChunk(TrafficDirection::Event, bytes, timeUs);
}

void TrafficRecord::AddChunk(TrafficDirection direction, QByteArrayView bytes, qint64 timeUs) {
    timeUs = std::max(timeUs, lastTimeUs_);
    const qint64 position = bytes_.End();
    const qint64 packets = PacketsStarting(direction, position, bytes.size(), timeUs);
    lastTimeUs_ = timeUs;
    lastDirection_ = direction;
    const TrafficChunk chunk{EndChunk(), position, bytes.size(), direction, timeUs};
    const Entry entry = encodeEntry(position, timeUs, direction);
    bytes_.Append(bytes);
    index_.Append(QByteArrayView(entry.data(), entry.size()));
    for (DirectionCounts* counts : {&runCounts_, &connectionCounts_}) {
        Counts& c = (*counts)[std::size_t(direction)];
        c.bytes += bytes.size();
        ++c.chunks;
        c.packets += packets;
    }
    UpdateFirstChunk();
    for (const auto& [id, observer] : observers_)
        observer(chunk, bytes);
}

TrafficRecord::ObserverId TrafficRecord::AddObserver(Observer observer) const {
    observers_.emplace_back(++lastObserverId_, std::move(observer));
    return lastObserverId_;
}

void TrafficRecord::RemoveObserver(ObserverId id) const {
    std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

// The packets whose first byte a new chunk holds, from the chunk before it alone, so counting
// costs the same whatever is kept: one when it does not join the packet before (see
// TrafficPackets.h), and one more at each multiple of MaxPacketBytes inside it.
qint64 TrafficRecord::PacketsStarting(TrafficDirection direction, qint64 position, qint64 length,
                                      qint64 timeUs) const {
    if (direction == TrafficDirection::Event)
        return 1;
    const bool joins =
        EndChunk() > 0 && lastDirection_ == direction && timeUs - lastTimeUs_ < countingGapUs_;
    const qint64 lastBlock = (position + length - 1) / MaxPacketBytes;
    if (!joins)
        return 1 + lastBlock - position / MaxPacketBytes;
    // Joined: a cut at its first byte starts a packet there too.
    return lastBlock - (position - 1) / MaxPacketBytes;
}

void TrafficRecord::UpdateFirstChunk() {
    // Nothing can have gone unless a store dropped something since the last look.
    if (bytes_.Dropped() == seenBytesDropped_ && index_.Dropped() == seenIndexDropped_)
        return;
    seenBytesDropped_ = bytes_.Dropped();
    seenIndexDropped_ = index_.Dropped();
    const qint64 indexed = (index_.Dropped() + IndexEntryBytes - 1) / IndexEntryBytes;
    qint64 first = std::max(firstChunk_, indexed);
    const qint64 end = EndChunk();
    const auto gone = [&](qint64 number) {
        const std::optional<TrafficChunk> chunk = ReadEntry(number);
        return !chunk || chunk->position < bytes_.Dropped();
    };
    if (first < end && gone(first)) {
        // Positions only grow: the first chunk whose bytes are all kept, by halves.
        qint64 low = first + 1, high = end;
        while (low < high) {
            const qint64 middle = low + (high - low) / 2;
            if (gone(middle))
                low = middle + 1;
            else
                high = middle;
        }
        first = low;
    }
    if (first == firstChunk_)
        return;
    firstChunk_ = std::min(first, end);
    // An anchor is needed while a chunk kept is at or after its time and before the next one's.
    if (const std::optional<TrafficChunk> oldest = ReadEntry(firstChunk_)) {
        while (anchors_.size() > 1 && anchors_[1].timeUs <= oldest->timeUs)
            anchors_.pop_front();
    }
}

std::optional<TrafficChunk> TrafficRecord::ReadEntry(qint64 number) const {
    if (number < 0 || number >= EndChunk())
        return std::nullopt;
    std::array<char, 2 * IndexEntryBytes> entries;
    const bool last = number + 1 == EndChunk();
    const qint64 want = last ? IndexEntryBytes : 2 * IndexEntryBytes;
    QString reason;
    if (index_.ReadAt(number * IndexEntryBytes, entries.data(), want, &reason) != want)
        return std::nullopt;
    const DecodedEntry entry = decodeEntry(entries.data());
    const qint64 next =
        last ? bytes_.End() : decodeEntry(entries.data() + IndexEntryBytes).position;
    return TrafficChunk{number, entry.position, next - entry.position, entry.direction,
                        entry.timeUs};
}

std::optional<TrafficChunk> TrafficRecord::Chunk(qint64 number) const {
    if (number < firstChunk_)
        return std::nullopt;
    return ReadEntry(number);
}

std::vector<TrafficChunk> TrafficRecord::Chunks(qint64 first, qsizetype count) const {
    std::vector<TrafficChunk> chunks;
    first = std::max(first, firstChunk_);
    const qint64 end = std::min<qint64>(EndChunk(), first + std::max<qsizetype>(count, 0));
    if (first >= end)
        return chunks;
    // One read of the index for all of them, and the entry after the last for its length.
    const qint64 entries = std::min(end + 1, EndChunk()) - first;
    QByteArray raw(entries * IndexEntryBytes, Qt::Uninitialized);
    QString reason;
    if (index_.ReadAt(first * IndexEntryBytes, raw.data(), raw.size(), &reason) != raw.size())
        return chunks;
    chunks.reserve(std::size_t(end - first));
    for (qint64 i = 0; i < end - first; ++i) {
        const DecodedEntry entry = decodeEntry(raw.constData() + i * IndexEntryBytes);
        const qint64 next = first + i + 1 < EndChunk()
                                ? decodeEntry(raw.constData() + (i + 1) * IndexEntryBytes).position
                                : bytes_.End();
        chunks.push_back(
            {first + i, entry.position, next - entry.position, entry.direction, entry.timeUs});
    }
    return chunks;
}

std::optional<TrafficRecord::EventText> TrafficRecord::Event(const TrafficChunk& chunk) const {
    if (chunk.direction != TrafficDirection::Event || chunk.length < 1)
        return std::nullopt;
    QByteArray bytes(std::min<qint64>(chunk.length, MaxEventBytes), Qt::Uninitialized);
    QString reason;
    if (ReadBytes(chunk.position, bytes.data(), bytes.size(), &reason) != bytes.size())
        return std::nullopt;
    return EventText{TrafficEvent(quint8(bytes.at(0))), QString::fromUtf8(bytes.sliced(1))};
}

qint64 TrafficRecord::DroppedBytes() const {
    if (const std::optional<TrafficChunk> oldest = ReadEntry(firstChunk_))
        return oldest->position;
    return bytes_.End();
}

qint64 TrafficRecord::WallTimeUs(qint64 timeUs) const {
    const auto after =
        std::upper_bound(anchors_.cbegin(), anchors_.cend(), timeUs,
                         [](qint64 t, const WallAnchor& anchor) { return t < anchor.timeUs; });
    const WallAnchor& anchor = after == anchors_.cbegin() ? anchors_.front() : *std::prev(after);
    return anchor.wallUs + (timeUs - anchor.timeUs);
}
