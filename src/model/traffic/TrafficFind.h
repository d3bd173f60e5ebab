#pragma once

#include "model/traffic/TrafficRecord.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

// What to find, as bytes, read from what the user typed. On a refusal nothing is to be found:
// errorAt is where in the text (an index into the QString, for the cursor) and error says what
// is wrong there, in words that name the character and its place (counted from 1).
struct FindInput {
    QByteArray bytes;
    qsizetype errorAt = -1;
    QString error;
    bool Ok() const { return error.isEmpty(); }
};

// Text as the view shows bytes: one byte a character (in the window's code page,
// platform/CodePage.h), or UTF-8.
enum class FindTextForm : quint8 { Latin1, Utf8 };

// Text, searched as its bytes in the given form. A character with no byte in the code page is
// refused, never sent as '?'.
FindInput ParseFindText(const QString& text, FindTextForm form);
// Hex bytes, two digits each, either case: "02 51 50 57 03", "025150"; blanks (spaces, tabs)
// may stand between bytes, not within one. "0x" is refused rather than guessed at.
FindInput ParseFindHex(const QString& text);

struct FindPattern {
    QByteArray bytes;
    // A-Z and a-z match either case; every other byte matches itself alone.
    bool ignoreCase = false;
};

// Which bytes are searched: the data bytes sent, received or both, and the control bytes of
// the same directions when control is set. Events are never searched.
struct FindScope {
    bool sent = true;
    bool received = true;
    bool control = false;
};

// A run of consecutive bytes of one direction's stream (that direction's chunks in record
// order, whatever lies between them) equal to the pattern. Its bytes may lie in several chunks.
struct TrafficMatch {
    qint64 position = 0; // of its first byte, in the record (TrafficRecord::ReadBytes)
    qint64 length = 0;
    TrafficDirection direction = TrafficDirection::DataSent;
    qint64 chunk = 0; // the number of the chunk that holds its first byte

    friend bool operator==(const TrafficMatch&, const TrafficMatch&) = default;
};

// How a find or a count shares the window's thread: each pass of the event loop searches until
// sliceBudget is spent (at least one piece: a chunk, or blockBytes of one), reading the record
// blockBytes at a time.
struct FindPace {
    std::chrono::microseconds sliceBudget = std::chrono::milliseconds(8);
    qint64 blockBytes = 1024 * 1024;
};

namespace traffic_find_detail {
struct Run;
}

// Finds the next or the previous match in the record, in steps from the event loop, so the
// window keeps answering. The record is read only on the thread of this object, between
// passes; the record may drop its oldest chunks meanwhile: the search goes on from the first
// chunk kept, and no match in bytes that are gone is reported. What the record gains after a
// find started is not searched. Every start is a match, so matches may overlap ("aa" in "aaa"
// is at 0 and 1). There is no wrap-around: after "not found", the caller starts again from
// the first or last byte kept.
class TrafficFinder : public QObject {
    Q_OBJECT
public:
    explicit TrafficFinder(const TrafficRecord& record, FindPace pace = {},
                           QObject* parent = nullptr);
    ~TrafficFinder() override;

    // Forward: the match whose first byte is the first at or after from. Backward: the last
    // whose first byte is before from. A run already going is stopped first.
    void Find(const FindPattern& pattern, FindScope scope, qint64 from, bool backward);
    // The match after or before one found, with the pattern and scope of the last Find.
    void FindNext(const TrafficMatch& match) { Find(pattern_, scope_, match.position + 1, false); }
    void FindPrevious(const TrafficMatch& match) { Find(pattern_, scope_, match.position, true); }
    // Stops at once: nothing more is emitted for the run stopped.
    void Stop();
    bool Running() const;

signals:
    // Bytes of the record searched of those to search, at each pass.
    void progress(qint64 searched, qint64 total);
    void found(const TrafficMatch& match);
    void notFound();
    // The record's temporary file could not be read.
    void failed(const QString& reason);

private:
    void Pass();

    const TrafficRecord& record_;
    FindPace pace_;
    FindPattern pattern_;
    FindScope scope_;
    QTimer timer_;
    std::unique_ptr<traffic_find_detail::Run> run_;
};

// Counts every match in the record (as TrafficFinder finds them), in steps likewise, for
// "n of m". The count is of the chunks kept when it ends, up to the end when it started: when
// the record drops chunks meanwhile, their matches are not counted.
class TrafficCounter : public QObject {
    Q_OBJECT
public:
    explicit TrafficCounter(const TrafficRecord& record, FindPace pace = {},
                            QObject* parent = nullptr);
    ~TrafficCounter() override;

    // With a mark (a match's first byte), also how many matches start at or before it.
    void Count(const FindPattern& pattern, FindScope scope, std::optional<qint64> mark = {});
    void Stop();
    bool Running() const;

signals:
    void progress(qint64 searched, qint64 total);
    // ordinal: how many start at or before the mark; -1 without one, or once it is gone.
    void counted(qint64 total, qint64 ordinal);
    void failed(const QString& reason);

private:
    void Pass();

    const TrafficRecord& record_;
    FindPace pace_;
    QTimer timer_;
    std::unique_ptr<traffic_find_detail::Run> run_;
};

Q_DECLARE_METATYPE(TrafficMatch)
