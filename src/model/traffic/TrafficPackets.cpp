/*
 * Cuts the record's chunks into packets. Consecutive chunks of one direction less than gapUs apart
 * join, an event chunk stands alone, and no packet crosses a multiple of MaxPacketBytes in byte
 * position. The free functions find packets through Walker, which reads the chunk index in batches
 * and checks each lookup against what is still kept. TrafficPacketReader keeps Walker's window and
 * its last packet between calls. TrafficPacketStream cuts the same packets from chunks as they
 * arrive, holding one open packet until a gap, a block end, a break or Finish completes it.
 */
#include "model/traffic/TrafficPackets.h"

#include <algorithm>

namespace {

qint64 chunkEnd(const TrafficChunk& chunk) {
    return chunk.position + chunk.length;
}

// Whether cur goes on the packet that prev is in (the length bound aside).
bool joins(const TrafficChunk& prev, const TrafficChunk& cur, qint64 gapUs) {
    return cur.direction == prev.direction && cur.direction != TrafficDirection::Event &&
           cur.timeUs - prev.timeUs < gapUs;
}

// Reads the chunks around a place through a window of the index, so walking a packet reads the
// index a batch at a time. Entries never change once written, so what the window holds stays
// true, except that it may since have been dropped: each look checks the record.
class Walker {
public:
    // window belongs to the caller, so a reader can keep it across calls.
    Walker(const TrafficRecord& record, qint64 gapUs, std::vector<TrafficChunk>& window,
           qsizetype batch)
        : record_(record)
        , gapUs_(gapUs)
        , window_(window)
        , batch_(batch) {}

    // Numbers outside the kept range give nothing. A miss reloads batch_ chunks, forward from
    // number or backward ending at it: with batch 256, a backward miss on 1000 loads 745 to 1000.
    std::optional<TrafficChunk> Get(qint64 number, bool backward = false) {
        if (number < record_.FirstChunk() || number >= record_.EndChunk())
            return std::nullopt;
        if (!window_.empty() && number >= window_.front().number && number <= window_.back().number)
            return window_[std::size_t(number - window_.front().number)];
        const qint64 first = backward ? std::max<qint64>(number - batch_ + 1, 0) : number;
        window_ = record_.Chunks(first, batch_);
        // The record may have dropped the batch's start or hold fewer chunks after it, so the new
        // window is checked to contain number.
        if (window_.empty() || number < window_.front().number || number > window_.back().number)
            return std::nullopt;
        return window_[std::size_t(number - window_.front().number)];
    }

    // The packet that starts at byte start of chunk first, which must be a packet's start.
    std::optional<TrafficPacket> From(qint64 first, qint64 start) {
        std::optional<TrafficChunk> chunk = Get(first);
        if (!chunk || start < chunk->position || start >= chunkEnd(*chunk))
            return std::nullopt;
        TrafficPacket packet;
        packet.firstChunk = packet.lastChunk = first;
        packet.position = start;
        packet.direction = chunk->direction;
        packet.timeUs = packet.lastTimeUs = chunk->timeUs;
        if (chunk->direction == TrafficDirection::Event) {
            packet.length = chunk->length;
            return packet;
        }
        // A packet is continued when it starts inside a chunk, which happens only at a block
        // boundary, or when it starts a chunk on a boundary and that chunk joins the chunk before.
        if (start > chunk->position) {
            packet.continued = true;
        } else if (start % MaxPacketBytes == 0) {
            const std::optional<TrafficChunk> prev = Get(first - 1, true);
            packet.continued = prev && joins(*prev, *chunk, gapUs_);
        }
        // If MaxPacketBytes were 1000, start 2300 would give blockEnd 3000.
        const qint64 blockEnd = start - start % MaxPacketBytes + MaxPacketBytes;
        qint64 end = std::min(chunkEnd(*chunk), blockEnd);
        // Joined chunks are followed only while the current one ends short of blockEnd; a chunk
        // reaching or crossing it ends the packet there.
        while (end == chunkEnd(*chunk) && end < blockEnd) {
            const std::optional<TrafficChunk> next = Get(chunk->number + 1);
            if (!next || !joins(*chunk, *next, gapUs_))
                break;
            chunk = next;
            end = std::min(chunkEnd(*chunk), blockEnd);
        }
        packet.lastChunk = chunk->number;
        packet.lastTimeUs = chunk->timeUs;
        packet.length = end - start;
        return packet;
    }

    // The packet holding byte position of chunk number.
    std::optional<TrafficPacket> Holding(qint64 number, qint64 position) {
        std::optional<TrafficChunk> chunk = Get(number, true);
        if (!chunk || position < chunk->position || position >= chunkEnd(*chunk))
            return std::nullopt;
        if (chunk->direction == TrafficDirection::Event)
            return From(number, chunk->position);
        // Every packet but an event's lies within one block of MaxPacketBytes: the walk back
        // ends at the block's start at the latest.
        const qint64 blockStart = position - position % MaxPacketBytes;
        while (chunk->position > blockStart) {
            const std::optional<TrafficChunk> prev = Get(chunk->number - 1, true);
            if (!prev || !joins(*prev, *chunk, gapUs_))
                return From(chunk->number, chunk->position);
            chunk = prev;
        }
        // Joined chunks reach back to the block's start, so the packet starts at blockStart,
        // possibly inside chunk.
        return From(chunk->number, blockStart);
    }

    // Sets the packet's delta from the packet before it, when that is kept.
    void SetDelta(TrafficPacket& packet) {
        packet.deltaUs.reset();
        const std::optional<TrafficChunk> first = Get(packet.firstChunk, true);
        if (!first)
            return;
        const qint64 before =
            packet.position > first->position ? packet.firstChunk : packet.firstChunk - 1;
        if (const std::optional<TrafficPacket> prev = Holding(before, packet.position - 1))
            packet.deltaUs = packet.timeUs - prev->timeUs;
    }

    // The packet after packet, or the first kept one when its end is gone.
    std::optional<TrafficPacket> After(const TrafficPacket& packet) {
        const std::optional<TrafficChunk> last = Get(packet.lastChunk);
        std::optional<TrafficPacket> next;
        if (!last) {
            // A last chunk at or past the end means nothing has come after it yet.
            if (packet.lastChunk >= record_.EndChunk())
                return std::nullopt;
            // Dropped meanwhile: the first packet kept, which may be the one after anyway.
            const qint64 first = record_.FirstChunk();
            const std::optional<TrafficChunk> chunk = Get(first);
            if (!chunk)
                return std::nullopt;
            next = Holding(first, chunk->position);
            if (next)
                SetDelta(*next);
            return next;
        }
        if (packet.End() < chunkEnd(*last))
            next = From(packet.lastChunk, packet.End());
        else
            next = From(packet.lastChunk + 1, packet.End());
        if (!next)
            return std::nullopt;
        if (packet.firstChunk >= record_.FirstChunk())
            next->deltaUs = next->timeUs - packet.timeUs;
        else
            SetDelta(*next); // packet lost its start meanwhile: the one before is shorter now
        return next;
    }

private:
    const TrafficRecord& record_;
    qint64 gapUs_;
    std::vector<TrafficChunk>& window_;
    qsizetype batch_;
};

// Chunks read at a time to find one packet: most packets are a few chunks.
constexpr qsizetype LookupBatch = 256;

} // namespace

// Binary search over chunk numbers, taking positions as rising with numbers. Kept chunks 10 to 14
// at positions 0, 5, 9, 20 and 30, searched for byte 12: middle 12 (position 9) sets low to 12,
// and middle 13 (position 20) sets high to 13. Chunk 12 is returned if it reaches past 12. An
// empty record, an unreadable chunk or a byte in no chunk gives nothing.
std::optional<qint64> ChunkHolding(const TrafficRecord& record, qint64 position) {
    qint64 low = record.FirstChunk(), high = record.EndChunk();
    // The last chunk whose position is at or before the byte, by halves.
    while (high - low > 1) {
        const qint64 middle = low + (high - low) / 2;
        const std::optional<TrafficChunk> chunk = record.Chunk(middle);
        if (!chunk)
            return std::nullopt;
        if (chunk->position <= position)
            low = middle;
        else
            high = middle;
    }
    const std::optional<TrafficChunk> chunk = record.Chunk(low);
    if (!chunk || position < chunk->position || position >= chunkEnd(*chunk))
        return std::nullopt;
    return low;
}

// Each call builds its own window, so every lookup reads at least one batch.
std::optional<TrafficPacket> PacketAt(const TrafficRecord& record, qint64 position, qint64 gapUs) {
    const std::optional<qint64> chunk = ChunkHolding(record, position);
    if (!chunk)
        return std::nullopt;
    std::vector<TrafficChunk> window;
    Walker walker(record, gapUs, window, LookupBatch);
    std::optional<TrafficPacket> packet = walker.Holding(*chunk, position);
    if (packet)
        walker.SetDelta(*packet);
    return packet;
}

std::optional<TrafficPacket> PacketOfChunk(const TrafficRecord& record, qint64 chunk,
                                           qint64 gapUs) {
    const std::optional<TrafficChunk> found = record.Chunk(chunk);
    if (!found)
        return std::nullopt;
    std::vector<TrafficChunk> window;
    Walker walker(record, gapUs, window, LookupBatch);
    std::optional<TrafficPacket> packet = walker.Holding(chunk, found->position);
    if (packet)
        walker.SetDelta(*packet);
    return packet;
}

std::optional<TrafficPacket> FirstPacket(const TrafficRecord& record, qint64 gapUs) {
    return PacketOfChunk(record, record.FirstChunk(), gapUs);
}

// The packet holding the last kept byte; it may still grow as chunks come.
std::optional<TrafficPacket> LastPacket(const TrafficRecord& record, qint64 gapUs) {
    const std::optional<TrafficChunk> last = record.Chunk(record.EndChunk() - 1);
    if (!last)
        return std::nullopt;
    std::vector<TrafficChunk> window;
    Walker walker(record, gapUs, window, LookupBatch);
    std::optional<TrafficPacket> packet = walker.Holding(last->number, chunkEnd(*last) - 1);
    if (packet)
        walker.SetDelta(*packet);
    return packet;
}

std::optional<TrafficPacket> NextPacket(const TrafficRecord& record, const TrafficPacket& packet,
                                        qint64 gapUs) {
    std::vector<TrafficChunk> window;
    return Walker(record, gapUs, window, LookupBatch).After(packet);
}

std::optional<TrafficPacket> PreviousPacket(const TrafficRecord& record,
                                            const TrafficPacket& packet, qint64 gapUs) {
    // A packet whose start was already dropped has no kept packet before it.
    if (packet.firstChunk < record.FirstChunk())
        return std::nullopt;
    std::vector<TrafficChunk> window;
    Walker walker(record, gapUs, window, LookupBatch);
    const std::optional<TrafficChunk> first = walker.Get(packet.firstChunk, true);
    if (!first)
        return std::nullopt;
    const qint64 before =
        packet.position > first->position ? packet.firstChunk : packet.firstChunk - 1;
    std::optional<TrafficPacket> prev = walker.Holding(before, packet.position - 1);
    if (prev)
        walker.SetDelta(*prev);
    return prev;
}

std::optional<QByteArray> PacketBytes(const TrafficRecord& record, const TrafficPacket& packet,
                                      QString* reason) {
    // Both ends must still be kept. A short read fails too, passing on the record's reason when
    // one is asked for.
    if (packet.firstChunk < record.FirstChunk() || packet.lastChunk >= record.EndChunk())
        return std::nullopt;
    QByteArray bytes(packet.length, Qt::Uninitialized);
    QString why;
    const qint64 n = record.ReadBytes(packet.position, bytes.data(), packet.length, &why);
    if (n != packet.length) {
        if (reason)
            *reason = why;
        return std::nullopt;
    }
    return bytes;
}

TrafficPacketReader::TrafficPacketReader(const TrafficRecord& record, qint64 position, qint64 gapUs)
    : record_(record)
    , gapUs_(gapUs)
    , startPosition_(position) {}

// The first call finds the packet holding startPosition_, and later calls step on from the last
// packet returned, so a reader follows the record as it grows. batch_ keeps the walker's window
// between calls.
std::optional<TrafficPacket> TrafficPacketReader::Next() {
    Walker walker(record_, gapUs_, batch_, BatchChunks);
    std::optional<TrafficPacket> next;
    if (last_) {
        next = walker.After(*last_);
    } else {
        std::optional<qint64> chunk = ChunkHolding(record_, startPosition_);
        qint64 position = startPosition_;
        if (!chunk) {
            // Gone already: from the first packet kept. (Not there yet: nothing.)
            const std::optional<TrafficChunk> first = record_.Chunk(record_.FirstChunk());
            // A start before the first kept chunk's position was dropped, so reading begins at the
            // first kept chunk.
            if (!first || startPosition_ >= first->position)
                return std::nullopt;
            chunk = first->number;
            position = first->position;
        }
        next = walker.Holding(*chunk, position);
        if (next)
            walker.SetDelta(*next);
    }
    // When nothing is found, last_ stays, so a later call tries again from the same packet.
    if (next)
        last_ = next;
    return next;
}

// The last packet stays open only if it could still grow: it is not an event, its gap has not
// passed at nowUs, and it does not end on a block boundary. last_ is set either way, so the next
// chunk joins or not as it would have in the record.
void TrafficPacketStream::Resume(const TrafficRecord& record, qint64 nowUs) {
    open_.reset();
    openBytes_.clear();
    last_ = record.Chunk(record.EndChunk() - 1);
    lastPacketTimeUs_.reset();
    const std::optional<TrafficPacket> packet = LastPacket(record, gapUs_);
    if (!last_ || !packet)
        return;
    const bool complete = packet->direction == TrafficDirection::Event ||
                          nowUs - packet->lastTimeUs >= gapUs_ ||
                          packet->End() % MaxPacketBytes == 0;
    if (!complete) {
        // If its bytes can no longer be read, nothing is opened, and the next joining chunk starts
        // a packet marked continued.
        if (const std::optional<QByteArray> bytes = PacketBytes(record, *packet)) {
            open_ = packet;
            openBytes_ = *bytes;
            openWallUs_ = record.WallTimeUs(packet->timeUs);
        }
    }
    // Complete or not, its start time is the base for the next packet's delta.
    lastPacketTimeUs_ = packet->timeUs;
}

void TrafficPacketStream::Emit(const Out& out) {
    if (!open_)
        return;
    out(*open_, openBytes_, openWallUs_);
    open_.reset();
    openBytes_.clear();
}

// A chunk that does not join completes the open packet first. Bytes then go in block by block. If
// MaxPacketBytes were 100, a joined 80-byte chunk at 250 adds 50 bytes, emits at 300, then opens a
// continued packet with 30.
void TrafficPacketStream::Add(const TrafficChunk& chunk, QByteArrayView bytes, qint64 wallUs,
                              const Out& out) {
    const bool joined = last_ && joins(*last_, chunk, gapUs_);
    last_ = chunk;
    if (!joined)
        Emit(out);
    const auto start = [&](qint64 position, bool continued) {
        TrafficPacket packet;
        packet.firstChunk = packet.lastChunk = chunk.number;
        packet.position = position;
        packet.direction = chunk.direction;
        packet.timeUs = packet.lastTimeUs = chunk.timeUs;
        // The delta is measured from the previous packet's start, which is unset after a break or
        // at the very beginning.
        if (lastPacketTimeUs_)
            packet.deltaUs = chunk.timeUs - *lastPacketTimeUs_;
        packet.continued = continued;
        lastPacketTimeUs_ = chunk.timeUs;
        open_ = packet;
        openWallUs_ = wallUs;
    };
    // An event is a packet of its own and is emitted at once.
    if (chunk.direction == TrafficDirection::Event) {
        start(chunk.position, false);
        open_->length = chunk.length;
        openBytes_ = bytes.toByteArray();
        Emit(out);
        return;
    }
    // A packet stays within one block of MaxPacketBytes and is complete at its end.
    qint64 position = chunk.position;
    while (position < chunk.position + bytes.size()) {
        if (!open_)
            start(position, joined || position > chunk.position);
        const qint64 blockEnd = position - position % MaxPacketBytes + MaxPacketBytes;
        const qint64 n = std::min(blockEnd, chunk.position + bytes.size()) - position;
        openBytes_ += bytes.sliced(position - chunk.position, n);
        open_->length += n;
        open_->lastChunk = chunk.number;
        open_->lastTimeUs = chunk.timeUs;
        position += n;
        if (position == blockEnd)
            Emit(out);
    }
}

// With gapUs 5000 and the last chunk at 10000 µs, nowUs 15000 emits the packet, while 14999 keeps
// it open.
void TrafficPacketStream::Idle(qint64 nowUs, const Out& out) {
    if (open_ && nowUs - open_->lastTimeUs >= gapUs_)
        Emit(out);
}

void TrafficPacketStream::Finish(const Out& out) {
    Emit(out);
}

// After a break, the next chunk neither joins the chunk before the gap nor takes a delta from it.
void TrafficPacketStream::Break(const Out& out) {
    Emit(out);
    last_.reset();
    lastPacketTimeUs_.reset();
}
