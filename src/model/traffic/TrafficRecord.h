#pragma once

#include "model/ByteSpool.h"

#include <QByteArrayView>
#include <QElapsedTimer>
#include <QString>

#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Which way a chunk of the record went, or that it is an event of the connections.
enum class TrafficDirection : quint8 {
    DataSent,        // handed to the system on the data connection
    DataReceived,    // read from the data connection
    ControlSent,     // handed to the system on the control connection
    ControlReceived, // read from the control connection
    Event,           // an event of the connections, in words
};

// What an event is. Its words say the rest (addresses, ports, codes).
enum class TrafficEvent : quint8 {
    Connecting, // Connect pressed: an attempt on both connections starts, a new connection's marker
    Connected,
    Closed,     // closed by the device server
    Failed,     // an error, with its code
    Disconnect, // Disconnect pressed
    // After a loss, a wait before the pair is tried again.
    Reconnecting,
};

// One call's worth of the record: the bytes one send handed to the system or one receive read
// from it, or one event.
struct TrafficChunk {
    // Its place among every chunk the record was given, counted from 0; never changes.
    qint64 number = 0;
    // Where its bytes are among the record's bytes (ReadBytes), and how many. An event's bytes
    // are its kind, one byte, then its words in UTF-8.
    qint64 position = 0;
    qint64 length = 0;
    TrafficDirection direction = TrafficDirection::Event;
    // When the bytes were read or handed over: microseconds on the record's monotonic clock.
    qint64 timeUs = 0;
};

// Everything that went both ways on both connections over the program's run, with times: the
// chunks in the order they happened, each with its bytes. Two bounded stores keep it, the bytes
// (as ByteSpool keeps them: memory, then temporary files of at most fileBytes) and the index of
// chunks, 16 bytes a chunk (the same way, at most indexFileBytes of files). When either bound
// forces something out, the oldest chunks go, whole: a chunk whose first byte is gone is gone.
//
// Times are taken from one monotonic clock, so they never go back and differences are true;
// the time of day comes from the wall clock read at each connection's marker (and at the
// start), with the monotonic time since added, so a wall clock set back meanwhile reorders
// nothing.
class TrafficRecord {
public:
    static constexpr qsizetype MemoryBytes = 4 * 1024 * 1024;
    static constexpr qint64 FileBytes = qint64(1024) * 1024 * 1024;
    static constexpr qsizetype FallbackMemoryBytes = 64 * 1024 * 1024;
    static constexpr qsizetype IndexEntryBytes = 16;
    static constexpr qsizetype IndexMemoryBytes = 1024 * 1024;
    // 32 Mi chunks: nine hours of a device whose bytes are read one read a millisecond.
    static constexpr qint64 IndexFileBytes = qint64(512) * 1024 * 1024;
    static constexpr qsizetype IndexFallbackMemoryBytes = 16 * 1024 * 1024;

    struct Limits {
        qsizetype memoryBytes = MemoryBytes;
        qint64 fileBytes = FileBytes;
        qsizetype fallbackMemoryBytes = FallbackMemoryBytes;
        qsizetype indexMemoryBytes = IndexMemoryBytes;
        qint64 indexFileBytes = IndexFileBytes;
        qsizetype indexFallbackMemoryBytes = IndexFallbackMemoryBytes;
    };

    TrafficRecord();
    explicit TrafficRecord(const Limits& limits);
    TrafficRecord(const TrafficRecord&) = delete;
    TrafficRecord& operator=(const TrafficRecord&) = delete;

    // The record's clock: microseconds since the record was made.
    qint64 Now() const { return clock_.nsecsElapsed() / 1000; }

    // Adds bytes that went one way, at the time now (or at timeUs, which must not be earlier
    // than the last chunk's). Nothing is added for no bytes.
    void Add(TrafficDirection direction, QByteArrayView bytes) { AddAt(direction, bytes, Now()); }
    void AddAt(TrafficDirection direction, QByteArrayView bytes, qint64 timeUs);
    // Adds an event in words. A Connecting event reads the wall clock anew.
    void AddEvent(TrafficEvent event, const QString& words) { AddEventAt(event, words, Now()); }
    void AddEventAt(TrafficEvent event, const QString& words, qint64 timeUs,
                    std::optional<qint64> wallUs = {});

    // The chunks kept are FirstChunk() to EndChunk() - 1.
    qint64 FirstChunk() const { return firstChunk_; }
    qint64 EndChunk() const { return index_.End() / IndexEntryBytes; }
    // A chunk kept; none for one that is gone or not there yet, or when the index can't be read.
    std::optional<TrafficChunk> Chunk(qint64 number) const;
    // Up to count chunks from first on, as far as they are kept, in order.
    std::vector<TrafficChunk> Chunks(qint64 first, qsizetype count) const;
    // Reads the record's bytes as ByteSpool::ReadAt does.
    qint64 ReadBytes(qint64 position, char* buffer, qint64 size, QString* reason) const {
        return bytes_.ReadAt(position, buffer, size, reason);
    }
    // An event's kind and words, from its chunk; none when the chunk is no event or is gone.
    struct EventText {
        TrafficEvent event;
        QString words;
    };
    std::optional<EventText> Event(const TrafficChunk& chunk) const;

    // What the bounds forced out: chunks, and the bytes that went with them.
    qint64 DroppedChunks() const { return firstChunk_; }
    qint64 DroppedBytes() const;
    // One past the position of the newest byte.
    qint64 EndPosition() const { return bytes_.End(); }
    // Bytes kept, including what chunks forced out of the index still leave in the store.
    qint64 BytesHeld() const { return bytes_.Size(); }
    qsizetype MemoryHeld() const { return bytes_.MemoryHeld() + index_.MemoryHeld(); }
    // Why the record is kept in memory only, once its temporary files failed (the first
    // failure, in words); empty while they work. No box says it: the capture of received data
    // meets the same failure in the same place and says so, and the traffic window shows this.
    const QString& StoreProblem() const { return storeProblem_; }
    // The bounds it was made with, and those in force: the most bytes kept and the most chunks
    // indexed, in files, or in memory once that store's files failed.
    const Limits& GetLimits() const { return limits_; }
    qint64 BytesBound() const {
        return bytes_.FilesFailed() ? bytes_.FallbackMemoryBytes() : limits_.fileBytes;
    }
    qint64 ChunksBound() const {
        return (index_.FilesFailed() ? index_.FallbackMemoryBytes() : limits_.indexFileBytes) /
               IndexEntryBytes;
    }

    // The time of day of a time on the record's clock, in microseconds since 1970 (UTC).
    qint64 WallTimeUs(qint64 timeUs) const;

    // Bytes, chunks and packets that went each way, over the whole run and since the last
    // Connecting event; what the bounds dropped is still counted. Packets are counted as their
    // first byte comes, cut as TrafficPackets cuts them with the counting gap in force then.
    struct Counts {
        qint64 bytes = 0;
        qint64 chunks = 0;
        qint64 packets = 0;
    };
    using DirectionCounts = std::array<Counts, 5>;
    const DirectionCounts& RunCounts() const { return runCounts_; }
    const DirectionCounts& ConnectionCounts() const { return connectionCounts_; }
    const Counts& RunCount(TrafficDirection d) const { return runCounts_[std::size_t(d)]; }
    const Counts& ConnectionCount(TrafficDirection d) const {
        return connectionCounts_[std::size_t(d)];
    }

    // The idle gap that ends a packet for the packet counts, from the next chunk on (a way of
    // reading the record, as the observer is: it changes nothing kept).
    void SetCountingGapUs(qint64 gapUs) const { countingGapUs_ = gapUs; }

    // Told of every chunk added, with its bytes (an event's kind and words, as the record keeps
    // them), right after it was added. An observer is called on the receive path: it must be
    // cheap (a view coalesces these into one paint a frame), must not add to the record and must
    // not add or remove observers. Watching the record changes nothing of it.
    using Observer = std::function<void(const TrafficChunk& chunk, QByteArrayView bytes)>;
    using ObserverId = int;
    ObserverId AddObserver(Observer observer) const;
    void RemoveObserver(ObserverId id) const;

private:
    void AddChunk(TrafficDirection direction, QByteArrayView bytes, qint64 timeUs);
    qint64 PacketsStarting(TrafficDirection direction, qint64 position, qint64 length,
                           qint64 timeUs) const;
    void KeepProblem(const QString& message);
    // Moves firstChunk_ past the chunks whose bytes or index entries are gone.
    void UpdateFirstChunk();
    std::optional<TrafficChunk> ReadEntry(qint64 number) const;

    struct WallAnchor {
        qint64 timeUs = 0;
        qint64 wallUs = 0;
    };

    Limits limits_;
    QElapsedTimer clock_;
    ByteSpool bytes_;
    ByteSpool index_;
    QString storeProblem_;
    DirectionCounts runCounts_{};
    DirectionCounts connectionCounts_{};
    // Watching the record changes nothing of it.
    mutable std::vector<std::pair<ObserverId, Observer>> observers_;
    mutable ObserverId lastObserverId_ = 0;
    // The number of the last Connecting event's chunk, so that the data and the control
    // connection's attempts, one right after the other, start one connection's counts.
    std::optional<qint64> lastConnecting_;
    qint64 firstChunk_ = 0;
    qint64 seenBytesDropped_ = 0;
    qint64 seenIndexDropped_ = 0;
    qint64 lastTimeUs_ = 0;
    TrafficDirection lastDirection_ = TrafficDirection::Event;
    mutable qint64 countingGapUs_; // DefaultPacketGapUs, set where TrafficPackets.h is known
    // One for the start and one for each connection's marker; the oldest goes once every chunk
    // it timed has gone, so there are never more than the chunks kept, plus one.
    std::deque<WallAnchor> anchors_;
};
