#pragma once

#include "model/traffic/TrafficRecord.h"

#include <functional>
#include <optional>
#include <vector>

// The traffic record read as packets: runs of bytes that went one way together. A packet is
// made of consecutive chunks of one direction and ends
// - where the direction changes;
// - at an event, which is a packet of its own, however long its words;
// - at an idle gap: a chunk whose time is gapUs or more after the previous chunk's starts anew;
// - where a byte's position in the record is a multiple of MaxPacketBytes: a long run is cut at
//   places that do not depend on where it started, so a packet is never longer than that, and
//   may start or end inside a chunk only there;
// - at the first chunk kept: what came before it is gone, and so is the start of its packet.
//
// So whether a packet starts at a chunk depends only on that chunk and the one before, and the
// packet holding any byte is found from the chunks around it, walking back at most
// MaxPacketBytes bytes: a view can open anywhere in a record of a gigabyte without a pass over
// it. The packet at the end of the record may still grow as chunks come.
//
// Every function checks the record as it is now: once the record dropped a packet's first
// chunk, that packet is gone, and nothing here returns bytes that are gone.

// An idle gap that ends a packet by default: 20 ms. A serial frame ends after a few characters
// of silence (a Modbus RTU frame after 3.5, 4 ms at 9600 baud), but bytes reach this program
// through a device server, which gathers serial bytes into network packets by its own timer,
// and through the event loop: pieces of one burst are read a few milliseconds apart. Keys
// typed, even a key held down (some 30 a second), go further apart, so each stays a packet.
inline constexpr qint64 DefaultPacketGapUs = 20'000;
// The longest packet, and the alignment of the cuts of a longer run: 256 hex rows, few enough to
// lay out at once, and a burst of a file sent still reads as a few packets, not thousands.
inline constexpr qint64 MaxPacketBytes = 4096;

struct TrafficPacket {
    // The chunks holding its first and last byte.
    qint64 firstChunk = 0;
    qint64 lastChunk = 0;
    // Where its bytes are among the record's bytes, and how many.
    qint64 position = 0;
    qint64 length = 0;
    TrafficDirection direction = TrafficDirection::Event;
    // The times of its first and last chunk, on the record's clock.
    qint64 timeUs = 0;
    qint64 lastTimeUs = 0;
    // Its time less the previous packet's; none for the first packet kept.
    std::optional<qint64> deltaUs;
    // It continues a run that the length bound cut (so it starts at a multiple of
    // MaxPacketBytes), and the one before it holds the start of that run.
    bool continued = false;

    qint64 End() const { return position + length; }
    friend bool operator==(const TrafficPacket&, const TrafficPacket&) = default;
};

// The kept chunk that holds a byte, found by halves over the index; none for a byte not kept.
std::optional<qint64> ChunkHolding(const TrafficRecord& record, qint64 position);

// The packet holding the byte at position, or the first byte of chunk; none when not kept.
std::optional<TrafficPacket> PacketAt(const TrafficRecord& record, qint64 position,
                                      qint64 gapUs = DefaultPacketGapUs);
std::optional<TrafficPacket> PacketOfChunk(const TrafficRecord& record, qint64 chunk,
                                           qint64 gapUs = DefaultPacketGapUs);
// The first packet kept, and the last one (which may still grow).
std::optional<TrafficPacket> FirstPacket(const TrafficRecord& record,
                                         qint64 gapUs = DefaultPacketGapUs);
std::optional<TrafficPacket> LastPacket(const TrafficRecord& record,
                                        qint64 gapUs = DefaultPacketGapUs);
// The packet that starts where packet ends; none at the end of the record. When the record
// dropped that place meanwhile, the first packet kept, without a delta: its position then
// says how much was skipped. packet must have been found with the same gap; when it was the
// last one and has grown since, the packet returned starts where it ended then.
std::optional<TrafficPacket> NextPacket(const TrafficRecord& record, const TrafficPacket& packet,
                                        qint64 gapUs = DefaultPacketGapUs);
// The packet that ends where packet starts; none when that is gone or packet is the first.
std::optional<TrafficPacket> PreviousPacket(const TrafficRecord& record,
                                            const TrafficPacket& packet,
                                            qint64 gapUs = DefaultPacketGapUs);

// A packet's bytes; none when it is gone (or its chunks could not be read, which reason then
// names). An event's bytes are its kind and words, as the record keeps them.
std::optional<QByteArray> PacketBytes(const TrafficRecord& record, const TrafficPacket& packet,
                                      QString* reason = nullptr);

// The packets from a place on, in order, for a pass over much of the record (export, find):
// it reads the index in batches rather than chunk by chunk. The record may add and drop chunks
// between calls; a reader then goes on as NextPacket does.
class TrafficPacketReader {
public:
    // Chunks read from the index at a time: 64 KiB of it.
    static constexpr qsizetype BatchChunks = 4096;

    // From the packet holding position on (from the first packet kept, when that is gone).
    TrafficPacketReader(const TrafficRecord& record, qint64 position,
                        qint64 gapUs = DefaultPacketGapUs);

    // The next packet; none at the end of the record as it is now (a later call may find more).
    std::optional<TrafficPacket> Next();

private:
    const TrafficRecord& record_;
    qint64 gapUs_;
    qint64 startPosition_;
    std::optional<TrafficPacket> last_;
    std::vector<TrafficChunk> batch_;
};

// The packets of chunks given one at a time as they come, cut by the same rules, for a reader
// that sees each chunk once and does not read the record back (the log, which writes beside the
// event loop). Each packet is handed on once complete: when a chunk shows that it ended, when it
// reaches the length bound, or when the gap has passed since its last chunk.
class TrafficPacketStream {
public:
    // Called with each packet completed, its bytes and its time of day.
    using Out =
        std::function<void(const TrafficPacket& packet, QByteArrayView bytes, qint64 wallUs)>;

    explicit TrafficPacketStream(qint64 gapUs = DefaultPacketGapUs)
        : gapUs_(gapUs) {}

    // Goes on from the record as it is: its last packet is the one before the next chunk given,
    // still open (its bytes to come first) unless it is complete at nowUs.
    void Resume(const TrafficRecord& record, qint64 nowUs);
    // A chunk that came right after the last one given (an event's bytes as the record keeps
    // them); wallUs is the time of day of its time.
    void Add(const TrafficChunk& chunk, QByteArrayView bytes, qint64 wallUs, const Out& out);
    // No chunk came up to nowUs: completes the open packet if the gap has passed.
    void Idle(qint64 nowUs, const Out& out);
    // Completes the open packet however long ago its last chunk came.
    void Finish(const Out& out);
    // Chunks are missing before the next one given: the open packet ends, and the next starts
    // anew, without a delta.
    void Break(const Out& out);

private:
    void Emit(const Out& out);

    qint64 gapUs_;
    // The last chunk given (or found by Resume), for whether the next one joins its packet.
    std::optional<TrafficChunk> last_;
    // The time of the packet before the next one, for its delta.
    std::optional<qint64> lastPacketTimeUs_;
    std::optional<TrafficPacket> open_;
    QByteArray openBytes_;
    qint64 openWallUs_ = 0;
};
