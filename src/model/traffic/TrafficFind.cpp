/*
 * Turns find text or hex into a byte pattern, then searches the record's chunks in short slices
 * driven by a zero-interval timer. A forward search finds each chosen direction's first match and
 * reports the earliest. A backward search reports the last match before its origin. Counting scans
 * backward from the end, tallying matches and those after a mark. A match may cross chunk
 * boundaries within one direction, so each direction keeps an Edge of neighbouring bytes. Between
 * slices the record may drop old bytes: forward restarts, backward gives up, and counting resumes
 * from a checkpoint.
 */
#include "model/traffic/TrafficFind.h"

#include "platform/CodePage.h"

#include <QElapsedTimer>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The character at index i of text counted from 1, a pair of surrogates as one.
qsizetype characterNumber(const QString& text, qsizetype i) {
    // Counts every UTF-16 unit before i except a low surrogate right after a high one: in "a", a
    // pair, "b", index 3 is character 3.
    qsizetype number = 1;
    for (qsizetype j = 0; j < i; ++j) {
        if (!text.at(j).isLowSurrogate() || j == 0 || !text.at(j - 1).isHighSurrogate())
            ++number;
    }
    return number;
}

// The character at i as the user sees it: itself in quotes, or its code when it doesn't print.
QString shown(const QString& text, qsizetype i) {
    const bool pair =
        text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    const char32_t code =
        pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
    // Non-printing and space characters are named by code with at least four hex digits, a tab as
    // U+0009.
    if (!QChar::isPrint(code) || QChar::isSpace(code))
        return QStringLiteral("U+%1").arg(quint32(code), 4, 16, QLatin1Char('0')).toUpper();
    return QLatin1Char('"') + text.mid(i, pair ? 2 : 1) + QLatin1Char('"');
}

// "Character 5, "g"," for a message about the character at index i.
QString named(const QString& text, qsizetype i) {
    return QStringLiteral("Character %1, %2,").arg(characterNumber(text, i)).arg(shown(text, i));
}

FindInput refused(qsizetype at, const QString& words) {
    FindInput input;
    input.errorAt = at;
    input.error = words;
    return input;
}

FindInput nothing(const QString& what) {
    FindInput input;
    // Empty input is refused at index 0 with a message that names no character.
    input.errorAt = 0;
    input.error = QStringLiteral("Nothing to find: ") + what;
    return input;
}

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

FindInput ParseFindText(const QString& text, FindTextForm form) {
    if (text.isEmpty())
        return nothing(QStringLiteral("the text is empty."));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Each UTF-16 unit is checked on its own; errorAt is that unit's index, while the message
        // gives the character number.
        if (form == FindTextForm::Latin1 && CodePage::System().Byte(c.unicode()) < 0)
            return refused(i, named(text, i) + QStringLiteral(" has no byte in ") +
                                  CodePage::System().Name() + QLatin1Char('.'));
        if (form == FindTextForm::Utf8 && c.isSurrogate()) {
            const bool pair =
                c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
            if (!pair)
                return refused(i, named(text, i) +
                                      QStringLiteral(" is half of a surrogate pair and has no "
                                                     "UTF-8 form."));
            // Skips the low half of a valid pair so that it isn't checked again as a lone
            // surrogate.
            ++i;
        }
    }
    FindInput input;
    if (form == FindTextForm::Utf8) {
        // Lone surrogates were refused above, so every unit has a UTF-8 form here.
        input.bytes = text.toUtf8();
        return input;
    }
    input.bytes.reserve(text.size());
    for (const QChar c : text)
        input.bytes += char(CodePage::System().Byte(c.unicode()));
    return input;
}

FindInput ParseFindHex(const QString& text) {
    FindInput input;
    qsizetype half = -1; // where a byte's first digit is, while its second is awaited
    int high = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (half >= 0)
                return refused(i, named(text, i) +
                                      QStringLiteral(" splits a byte: hex bytes are two digits "
                                                     "each."));
            continue;
        }
        // "0x" is refused at its 0 before the x could be refused as not hex; this also happens
        // when that 0 completed a pair, as in "10x".
        if ((c == QLatin1Char('x') || c == QLatin1Char('X')) && i > 0 &&
            text.at(i - 1) == QLatin1Char('0')) {
            return refused(i - 1, QStringLiteral("Character %1: \"0x\" is not taken: type the "
                                                 "bytes alone, e.g. 02 1F.")
                                      .arg(characterNumber(text, i - 1)));
        }
        const int value = hexValue(c);
        if (value < 0)
            return refused(i, named(text, i) + QStringLiteral(" is not a hex digit."));
        if (half < 0) {
            half = i;
            high = value;
        } else {
            input.bytes.append(char(high * 16 + value));
            half = -1;
        }
    }
    if (half >= 0)
        return refused(half, named(text, half) +
                                 QStringLiteral(" is a byte's first digit with no second: hex "
                                                "bytes are two digits each."));
    // Empty text or blanks alone give no bytes and are refused as nothing to find.
    if (input.bytes.isEmpty())
        return nothing(QStringLiteral("type hex bytes, e.g. 02 51 50."));
    return input;
}

namespace traffic_find_detail {

namespace {

// Chunks fetched from the record's index per call.
constexpr qsizetype ChunkBatch = 4096;
// How far apart a count keeps its places to go back to, should the record's drops overtake it.
constexpr qint64 CheckpointBytes = 4 * 1024 * 1024;

int scopeIndex(TrafficDirection direction) {
    switch (direction) {
    case TrafficDirection::DataSent:
        return 0;
    case TrafficDirection::DataReceived:
        return 1;
    case TrafficDirection::ControlSent:
        return 2;
    case TrafficDirection::ControlReceived:
        return 3;
    case TrafficDirection::Event:
        break;
    }
    return -1;
}

// Finds the pattern in raw bytes, forward and backward; with ignoreCase, A-Z are folded to a-z
// on both sides. With SSE2, sixteen places at a time are tried by the pattern's first and last
// bytes together, and only those whose two bytes agree are compared whole: Horspool's skips
// wait on two loads each and reached about 1 GB/s here. Horspool does the last few bytes, and
// everything without SSE2.
class Matcher {
public:
    // Folds the pattern's letters to lower case when ignoreCase is set, then builds two Horspool
    // tables. skip_ maps each byte but the last to its distance from the pattern's end, and back_
    // maps each but the first to its distance from the start. Where a byte repeats, the smallest
    // distance wins, by the order each loop runs. When folding is used, each table also gets the
    // upper-case entry, because the haystack byte that indexes it is not folded.
    Matcher(const QByteArray& pattern, bool ignoreCase)
        : m_(pattern.size()) {
        for (int c = 0; c < 256; ++c)
            fold_[c] = uchar(c >= 'A' && c <= 'Z' ? c + 32 : c);
        p_.resize(std::size_t(m_));
        for (qsizetype j = 0; j < m_; ++j) {
            const uchar c = uchar(pattern.at(j));
            p_[std::size_t(j)] = ignoreCase ? fold_[c] : c;
            // Folding matters only when the pattern has a letter.
            fold_used_ = fold_used_ || (ignoreCase && fold_[c] != upper(fold_[c]));
        }
        // A byte absent from the pattern lets either scan jump the whole pattern length.
        skip_.fill(m_);
        back_.fill(m_);
        const auto set = [&](std::array<qsizetype, 256>& table, uchar c, qsizetype v) {
            table[c] = v;
            if (fold_used_)
                table[upper(c)] = v;
        };
        for (qsizetype j = 0; j + 1 < m_; ++j)
            set(skip_, p_[std::size_t(j)], m_ - 1 - j);
        for (qsizetype j = m_ - 1; j >= 1; --j)
            set(back_, p_[std::size_t(j)], j);
    }

    qsizetype Size() const { return m_; }

    // The first start at or after from of a whole match within h[0, n), or -1.
    qsizetype First(const uchar* h, qsizetype n, qsizetype from) const {
        if (fold_used_)
            return wide<true>(h, n, from);
        if (m_ == 1 && from >= 0 && from < n) {
            const void* hit = std::memchr(h + from, p_[0], std::size_t(n - from));
            return hit ? static_cast<const uchar*>(hit) - h : -1;
        }
        return wide<false>(h, n, from);
    }
    // The last start before `before` of a whole match within h[0, n), or -1.
    qsizetype Last(const uchar* h, qsizetype n, qsizetype before) const {
        return fold_used_ ? wideLast<true>(h, n, before) : wideLast<false>(h, n, before);
    }
    // Whether h[0, n) is how the pattern begins.
    bool Begins(const uchar* h, qsizetype n) const {
        // True when h[0,n) could begin a match that runs on past n; this tells whether an edge's
        // bytes might still start a match.
        return n <= m_ &&
               (fold_used_ ? equal<true>(h, p_.data(), n) : equal<false>(h, p_.data(), n));
    }

private:
    static uchar upper(uchar c) { return uchar(c >= 'a' && c <= 'z' ? c - 32 : c); }

    template <bool Fold> uchar key(uchar c) const { return Fold ? fold_[c] : c; }

    template <bool Fold> bool equal(const uchar* h, const uchar* p, qsizetype n) const {
        if constexpr (!Fold)
            return std::memcmp(h, p, std::size_t(n)) == 0;
        for (qsizetype i = 0; i < n; ++i)
            if (fold_[h[i]] != p[i])
                return false;
        return true;
    }

#if defined(__SSE2__)
    // Sixteen places from i: a bit for each whose first and last bytes are the pattern's.
    template <bool Fold> unsigned candidates(const uchar* h, qsizetype i) const {
        const auto same = [&](const uchar* at, uchar want) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            // A letter of the pattern matches either case: 0x20 set on every byte, and the
            // places found by chance are ruled out by the whole comparison.
            if (Fold && want >= 'a' && want <= 'z')
                bytes = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
            return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(char(want)));
        };
        // Bit k is set when the bytes at i + k and i + k + m_ - 1 equal the pattern's first and
        // last; each load reads 16 bytes, so callers keep i + m_ - 1 + 16 within the data.
        return unsigned(_mm_movemask_epi8(
            _mm_and_si128(same(h + i, p_[0]), same(h + i + m_ - 1, p_[std::size_t(m_ - 1)]))));
    }
    // The bytes between the first and the last.
    template <bool Fold> bool middle(const uchar* at) const {
        return m_ <= 2 || equal<Fold>(at + 1, p_.data() + 1, m_ - 2);
    }
#endif

    template <bool Fold> qsizetype wide(const uchar* h, qsizetype n, qsizetype from) const {
        if (m_ == 0 || from < 0 || n - from < m_)
            return -1;
        qsizetype i = from;
#if defined(__SSE2__)
        // Runs while both loads stay inside h[0,n); candidates are tried lowest bit first, so the
        // earliest place wins, and the rest falls to Horspool from i.
        for (; i + m_ - 1 + 16 <= n; i += 16) {
            for (unsigned mask = candidates<Fold>(h, i); mask != 0; mask &= mask - 1) {
                const qsizetype at = i + std::countr_zero(mask);
                if (middle<Fold>(h + at))
                    return at;
            }
        }
#endif
        return first<Fold>(h, n, i);
    }

    template <bool Fold> qsizetype wideLast(const uchar* h, qsizetype n, qsizetype before) const {
        if (m_ == 0)
            return -1;
        // Places to try: 0 to top.
        const qsizetype top = std::min(before - 1, n - m_);
        qsizetype end = top + 1; // places from end on are tried
#if defined(__SSE2__)
        // Windows of sixteen places step down from end, and the highest bit is tried first so the
        // latest place wins; with top at most n - m_, no load passes byte n - 1.
        for (; end - 16 >= 0; end -= 16) {
            for (unsigned mask = candidates<Fold>(h, end - 16); mask != 0;) {
                const int bit = std::bit_width(mask) - 1;
                const qsizetype at = end - 16 + bit;
                if (middle<Fold>(h + at))
                    return at;
                mask &= ~(1u << bit);
            }
        }
#endif
        // Places below end that no full window covered, or all of them without SSE2.
        return last<Fold>(h, n, end);
    }

    template <bool Fold> qsizetype first(const uchar* h, qsizetype n, qsizetype from) const {
        if (m_ == 0 || from < 0 || n - from < m_)
            return -1;
        if (!Fold && m_ == 1) {
            const void* hit = std::memchr(h + from, p_[0], std::size_t(n - from));
            return hit ? static_cast<const uchar*>(hit) - h : -1;
        }
        const uchar lastByte = p_[std::size_t(m_ - 1)];
        // Compares the last byte first, then the rest, and jumps by skip_ for the raw byte under
        // the pattern's last; the table holds both cases when folding.
        for (qsizetype i = from; i <= n - m_;) {
            const uchar c = h[i + m_ - 1];
            if (key<Fold>(c) == lastByte && equal<Fold>(h + i, p_.data(), m_ - 1))
                return i;
            i += skip_[c];
        }
        return -1;
    }

    template <bool Fold> qsizetype last(const uchar* h, qsizetype n, qsizetype before) const {
        if (m_ == 0)
            return -1;
        const uchar firstByte = p_[0];
        // Mirror of first: starts at the latest allowed place, compares the first byte, then steps
        // back by back_ for the byte under the pattern's first.
        for (qsizetype i = std::min(before - 1, n - m_); i >= 0;) {
            const uchar c = h[i];
            if (key<Fold>(c) == firstByte && equal<Fold>(h + i + 1, p_.data() + 1, m_ - 1))
                return i;
            i -= back_[c];
        }
        return -1;
    }

    qsizetype m_;
    std::vector<uchar> p_;
    std::array<uchar, 256> fold_;
    bool fold_used_ = false;
    std::array<qsizetype, 256> skip_; // forward: by the byte under the pattern's last
    std::array<qsizetype, 256> back_; // backward: by the byte under the pattern's first
};

// Bytes of one direction's stream next to where the scan is, at most the pattern's length less
// one, each with its place: going forward, the last before it; going backward, the first after.
struct Edge {
    std::vector<uchar> bytes;
    std::vector<qint64> positions;
    // The chunk number of each byte, so a match starting in the edge reports the chunk it starts
    // in.
    std::vector<qint64> chunks;

    qsizetype Size() const { return qsizetype(bytes.size()); }
    void Clear() {
        bytes.clear();
        positions.clear();
        chunks.clear();
    }
    void Append(const uchar* b, qsizetype n, qint64 position, qint64 chunk) {
        bytes.insert(bytes.end(), b, b + n);
        for (qsizetype i = 0; i < n; ++i) {
            positions.push_back(position + i);
            chunks.push_back(chunk);
        }
    }
    // Forward keeps the newest n bytes; KeepFirst, used backward, keeps the oldest n.
    void KeepLast(qsizetype n) { erase(0, std::max<qsizetype>(0, Size() - n)); }
    void KeepFirst(qsizetype n) { erase(std::min(n, Size()), Size()); }
    void erase(qsizetype from, qsizetype to) {
        bytes.erase(bytes.begin() + from, bytes.begin() + to);
        positions.erase(positions.begin() + from, positions.begin() + to);
        chunks.erase(chunks.begin() + from, chunks.begin() + to);
    }
};

// The chunk that holds position, the last kept when position is past them, the first when it
// is before them.
qint64 chunkAt(const TrafficRecord& record, qint64 position) {
    // Binary search for the last chunk whose position is at or below position; a chunk that can't
    // be read counts as past it, and low starting at FirstChunk covers positions before them all.
    qint64 low = record.FirstChunk(), high = record.EndChunk();
    while (high - low > 1) {
        const qint64 middle = low + (high - low) / 2;
        const std::optional<TrafficChunk> chunk = record.Chunk(middle);
        if (chunk && chunk->position <= position)
            low = middle;
        else
            high = middle;
    }
    return low;
}

} // namespace

enum class Mode { Forward, Backward, Count };
// Going means the slice ran out and the run goes on in the next pass.
enum class Outcome { Going, Found, NotFound, Counted, Failed };

struct Run {
    Run(const TrafficRecord& record, FindPace pace, const FindPattern& pattern, FindScope scope,
        Mode mode, qint64 from, std::optional<qint64> mark)
        : record(record)
        , pace(pace)
        , matcher(pattern.bytes, pattern.ignoreCase)
        , mode(mode)
        , mark(mark) {
        // Slots follow scopeIndex; a control direction needs both control and its own side, and
        // events are never searched.
        scoped = {scope.sent, scope.received, scope.sent && scope.control,
                  scope.received && scope.control};
        endChunk = record.EndChunk();
        const std::optional<TrafficChunk> last = record.Chunk(endChunk - 1);
        // The end is fixed when the run starts, so bytes added later are not searched; an empty
        // record gives the dropped count, so every range is empty.
        endBytes = last ? last->position + last->length : record.DroppedBytes();
        const qint64 dropped = record.DroppedBytes();
        if (mode == Mode::Forward) {
            origin = std::clamp(from, dropped, endBytes);
            chunk = chunkAt(record, origin);
            at = origin;
            total = endBytes - origin;
        } else {
            // Counting always starts from the record's end and covers everything kept.
            origin = mode == Mode::Count ? endBytes : std::clamp(from, dropped, endBytes);
            StartBackward(origin);
            total = origin - dropped;
            // The end itself is the first place to go back to, with nothing counted yet.
            checkpoints.push_back({endChunk, endBytes, 0, 0});
        }
        // At least one byte, so every read moves the search on.
        block.resize(qsizetype(std::max<qint64>(pace.blockBytes, 1)));
    }

    const TrafficRecord& record;
    FindPace pace;
    Matcher matcher;
    Mode mode;
    std::optional<qint64> mark;
    std::array<bool, 4> scoped{};
    qint64 endChunk = 0, endBytes = 0;
    qint64 origin = 0, total = 0;
    // The next chunk to search, and the place in it: going forward its bytes from at to its
    // end are next; going backward, its bytes from its start to at.
    qint64 chunk = 0, at = 0;
    // Going backward, the edges are first filled with the bytes after where the search starts.
    bool priming = false;
    // Where priming reads next: a chunk and a position in it.
    qint64 primeChunk = 0, primeAt = 0;
    std::array<Edge, 4> edges;
    // Going forward, the first match of each direction.
    std::array<std::optional<TrafficMatch>, 4> firsts;
    // Counting: the matches found, those after the mark, and places to go back to: the counts
    // of matches that start in chunks from `chunk` on.
    qint64 count = 0, after = 0;
    struct Checkpoint {
        qint64 chunk, position, count, after;
    };
    std::vector<Checkpoint> checkpoints;
    // Bytes searched since the last checkpoint was kept.
    qint64 sinceCheckpoint = 0;

    QByteArray block;
    // The record bytes block holds, [blockStart, blockEnd).
    qint64 blockStart = 0, blockEnd = 0;
    // A reused buffer that joins an edge and a piece.
    std::vector<uchar> seam;
    QElapsedTimer clock;

    std::optional<TrafficMatch> result;
    QString reason;

    // Edges hold M1 bytes, the most of a match that can lie past a boundary while its start lies
    // before it.
    qsizetype M1() const { return matcher.Size() - 1; }
    bool Spent() const {
        // Measured from clock.start() at the top of Pass, so each slice gets the whole budget.
        return clock.nsecsElapsed() >=
               std::chrono::duration_cast<std::chrono::nanoseconds>(pace.sliceBudget).count();
    }
    qint64 Searched() const {
        return std::clamp<qint64>(mode == Mode::Forward ? at - origin : origin - at, 0, total);
    }
    const uchar* Block(qint64 position) const {
        return reinterpret_cast<const uchar*>(block.constData()) + (position - blockStart);
    }

    void StartBackward(qint64 from) {
        for (Edge& edge : edges)
            edge.Clear();
        // A one-byte pattern can't cross a boundary, so it needs no priming.
        priming = matcher.Size() > 1;
        primeChunk = chunkAt(record, from);
        primeAt = from;
        // The search begins with the chunk holding the byte just before from, while priming reads
        // from the chunk holding from itself.
        chunk = chunkAt(record, from - 1);
        at = from;
    }

    Outcome Fail(const QString& why) {
        reason = why;
        return Outcome::Failed;
    }

    // Reads the block with position in it (forward) or ending at position (backward).
    bool ReadBlock(qint64 position, bool backward) {
        // Backward, the block ends at position and starts no lower than the first byte kept;
        // forward, it starts at position and stops at endBytes.
        const qint64 start =
            backward ? std::max(record.DroppedBytes(), position - qint64(block.size())) : position;
        const qint64 size =
            backward ? position - start : std::min<qint64>(block.size(), endBytes - start);
        QString why;
        const qint64 n = record.ReadBytes(start, block.data(), size, &why);
        // A short read is reported as bytes no longer kept; a negative count carries the record's
        // own reason.
        if (n != size) {
            reason = n < 0 ? why : QStringLiteral("the bytes searched are no longer kept");
            // Emptying the block range forces a fresh read next time.
            blockStart = blockEnd = 0;
            return false;
        }
        blockStart = start;
        blockEnd = start + n;
        return true;
    }

    Outcome Pass() {
        clock.start();
        // An empty pattern or an empty scope ends at once, with nothing found or a count of 0.
        if (matcher.Size() == 0 ||
            std::none_of(scoped.begin(), scoped.end(), [](bool b) { return b; }))
            return mode == Mode::Count ? Outcome::Counted : Outcome::NotFound;
        return mode == Mode::Forward ? Forward() : Backward();
    }

    // Forward ---------------------------------------------------------------------------------

    std::optional<TrafficMatch> Best() const {
        std::optional<TrafficMatch> best;
        for (const auto& first : firsts)
            if (first && (!best || first->position < best->position))
                best = first;
        return best;
    }

    // Whether a direction can no longer give a match that starts before the best one found.
    bool Settled(int d, const std::optional<TrafficMatch>& best) const {
        // A direction is done once it has its own first match; with no match anywhere it is not.
        // Otherwise it stays open only while some edge byte before the best match could begin a
        // match that ends in bytes not yet read.
        if (firsts[d])
            return true;
        if (!best)
            return false;
        const Edge& edge = edges[d];
        for (qsizetype i = 0; i < edge.Size(); ++i)
            if (edge.positions[i] < best->position &&
                matcher.Begins(edge.bytes.data() + i, edge.Size() - i))
                return false;
        return true;
    }

    bool AllSettled() const {
        const std::optional<TrafficMatch> best = Best();
        for (int d = 0; d < 4; ++d)
            if (scoped[d] && !Settled(d, best))
                return false;
        return true;
    }

    // Searches one piece of a chunk: first across the seam between the edge and the piece's first
    // M1 bytes, then the piece alone.
    void ForwardPiece(int d, const TrafficChunk& c, const uchar* b, qsizetype n, qint64 position) {
        Edge& edge = edges[d];
        const qsizetype k = edge.Size();
        const auto matchAt = [&](qint64 p, qint64 number) {
            firsts[d] = TrafficMatch{p, matcher.Size(), c.direction, number};
        };
        if (k > 0) {
            const qsizetype take = std::min<qsizetype>(n, M1());
            seam.assign(edge.bytes.begin(), edge.bytes.end());
            seam.insert(seam.end(), b, b + take);
            const qsizetype s = matcher.First(seam.data(), k + take, 0);
            // Only a match starting in the edge is taken from the seam, and it starts before any
            // match in the piece; one starting at k or later lies in the piece and is found just
            // below.
            if (s >= 0 && s < k)
                return matchAt(edge.positions[s], edge.chunks[s]);
        }
        if (const qsizetype s = matcher.First(b, n, 0); s >= 0)
            return matchAt(position + s, c.number);
        // The edge then keeps the stream's last M1 bytes: all of them from this piece when it is
        // long enough, else the old edge's tail followed by the piece.
        if (n >= M1()) {
            edge.Clear();
            edge.Append(b + n - M1(), M1(), position + n - M1(), c.number);
        } else {
            edge.Append(b, n, position, c.number);
            edge.KeepLast(M1());
        }
    }

    Outcome Forward() {
        const qint64 dropped = record.DroppedBytes();
        if (at < dropped || std::any_of(firsts.begin(), firsts.end(), [&](const auto& f) {
                return f && f->position < dropped;
            })) {
            // What was searched is gone: on from the first byte kept, afresh, as a match found
            // may be gone and its direction not searched beyond it.
            for (int d = 0; d < 4; ++d) {
                firsts[d].reset();
                edges[d].Clear();
            }
            chunk = record.FirstChunk();
            at = dropped;
        }
        while (chunk < endChunk) {
            const std::vector<TrafficChunk> batch =
                record.Chunks(chunk, qsizetype(std::min<qint64>(ChunkBatch, endChunk - chunk)));
            if (batch.empty())
                return Fail(QStringLiteral("the record's index can't be read"));
            for (const TrafficChunk& c : batch) {
                const int d = scopeIndex(c.direction);
                const qint64 end = c.position + c.length;
                // Settled directions are skipped whole, so their remaining chunks cost only the
                // index walk.
                if (d >= 0 && scoped[d] && !Settled(d, Best())) {
                    // Resumes inside the chunk where a slice stopped, and otherwise starts at the
                    // chunk's start.
                    at = std::max(at, c.position);
                    while (at < end) {
                        if (at < blockStart || at >= blockEnd) {
                            if (!ReadBlock(at, false))
                                return Outcome::Failed;
                        }
                        // A piece is the part of the chunk inside the block, so a chunk larger
                        // than the block is searched in several pieces, joined by the edge.
                        const qint64 n = std::min(end, blockEnd) - at;
                        ForwardPiece(d, c, Block(at), qsizetype(n), at);
                        at += n;
                        if (Best() && AllSettled())
                            return Finish();
                        if (Spent()) {
                            // The slice ends mid-chunk: the next slice resumes in this chunk at
                            // at, or at the next chunk once this one is done.
                            chunk = c.number;
                            if (at == end) {
                                ++chunk;
                            }
                            return chunk < endChunk ? Outcome::Going : Finish();
                        }
                    }
                }
                // Finished, unscoped and settled chunks all leave at at their end, ready for the
                // next chunk.
                chunk = c.number + 1;
                at = end;
            }
            if (Spent())
                return chunk < endChunk ? Outcome::Going : Finish();
        }
        return Finish();
    }

    Outcome Finish() {
        result = Best();
        return result ? Outcome::Found : Outcome::NotFound;
    }

    // Backward and counting ---------------------------------------------------------------

    void Tally(qint64 position) {
        ++count;
        // after counts matches that start past the mark; one starting at the mark counts as up to
        // it.
        if (mark && position > *mark)
            ++after;
    }

    // Searches the piece for matches that start in it; going backward, reports the last.
    bool BackwardPiece(int d, const TrafficChunk& c, const uchar* b, qsizetype n, qint64 position) {
        Edge& edge = edges[d];
        const qsizetype k = edge.Size();
        const qsizetype take = std::min<qsizetype>(n, M1());
        // The seam is the piece's last take bytes followed by the edge, which holds the stream's
        // next bytes. Matches starting in those take bytes run into the edge and can't fit in the
        // piece alone, so none is counted twice.
        if (k > 0 && take > 0) {
            seam.assign(b + n - take, b + n);
            seam.insert(seam.end(), edge.bytes.begin(), edge.bytes.end());
            const qint64 base = position + n - take;
            if (mode == Mode::Backward) {
                // Any seam match starts later than any match wholly in the piece, so it is tried
                // first for the last one.
                if (const qsizetype s = matcher.Last(seam.data(), take + k, take); s >= 0) {
                    result = TrafficMatch{base + s, matcher.Size(), c.direction, c.number};
                    return true;
                }
            } else {
                // Each search starts one place past the last match, so overlapping matches all
                // count: "aaa" holds "aa" twice.
                for (qsizetype s = matcher.First(seam.data(), take + k, 0); s >= 0 && s < take;
                     s = matcher.First(seam.data(), take + k, s + 1))
                    Tally(base + s);
            }
        }
        if (mode == Mode::Backward) {
            if (const qsizetype s = matcher.Last(b, n, n); s >= 0) {
                result = TrafficMatch{position + s, matcher.Size(), c.direction, c.number};
                return true;
            }
        } else if (mark && (position > *mark || position + n <= *mark)) {
            // A piece wholly after the mark or wholly at or before it is counted in one sweep and
            // added to after whole or not at all.
            qint64 found = 0;
            for (qsizetype s = matcher.First(b, n, 0); s >= 0; s = matcher.First(b, n, s + 1))
                ++found;
            count += found;
            if (position > *mark)
                after += found;
        } else {
            for (qsizetype s = matcher.First(b, n, 0); s >= 0; s = matcher.First(b, n, s + 1))
                Tally(position + s);
        }
        // The edge becomes the first bytes of this piece, then of the old edge.
        if (n >= M1()) {
            edge.Clear();
            edge.Append(b, M1(), position, c.number);
        } else {
            // A shorter piece goes before the old edge, and the whole is cut to M1 bytes.
            Edge old = std::move(edge);
            edge.Clear();
            edge.Append(b, n, position, c.number);
            edge.bytes.insert(edge.bytes.end(), old.bytes.begin(), old.bytes.end());
            edge.positions.insert(edge.positions.end(), old.positions.begin(), old.positions.end());
            edge.chunks.insert(edge.chunks.end(), old.chunks.begin(), old.chunks.end());
            edge.KeepFirst(M1());
        }
        return false;
    }

    // Fills the edges with the first bytes of each direction from primeAt on.
    Outcome Prime() {
        // Full means every scoped edge holds M1 bytes, as much as a match can run past the origin.
        const auto full = [&] {
            for (int d = 0; d < 4; ++d)
                if (scoped[d] && edges[d].Size() < M1())
                    return false;
            return true;
        };
        while (primeChunk < endChunk && !full()) {
            const std::vector<TrafficChunk> batch = record.Chunks(
                primeChunk, qsizetype(std::min<qint64>(ChunkBatch, endChunk - primeChunk)));
            if (batch.empty())
                return Fail(QStringLiteral("the record's index can't be read"));
            for (const TrafficChunk& c : batch) {
                const int d = scopeIndex(c.direction);
                // Reads only from primeAt on, since the origin may lie inside a chunk.
                const qint64 start = std::max(primeAt, c.position);
                const qint64 end = c.position + c.length;
                if (d >= 0 && scoped[d] && edges[d].Size() < M1() && start < end) {
                    const qint64 want = std::min<qint64>(M1() - edges[d].Size(), end - start);
                    std::vector<uchar> bytes(static_cast<std::size_t>(want));
                    QString why;
                    if (record.ReadBytes(start, reinterpret_cast<char*>(bytes.data()), want,
                                         &why) != want)
                        return Fail(why.isEmpty() ? QStringLiteral("the bytes searched are no "
                                                                   "longer kept")
                                                  : why);
                    edges[d].Append(bytes.data(), want, start, c.number);
                }
                primeChunk = c.number + 1;
                primeAt = end;
            }
            // The slice may end with the edges part filled; priming stays set and resumes at
            // primeChunk.
            if (Spent() && !full() && primeChunk < endChunk)
                return Outcome::Going;
        }
        // Priming ends with the edges full or at the record's end; Going then lets Backward go on
        // in the same slice.
        priming = false;
        return Outcome::Going;
    }

    Outcome Backward() {
        const qint64 dropped = record.DroppedBytes();
        if (at < dropped) {
            // A backward find whose place is gone finds nothing.
            if (mode == Mode::Backward)
                return Outcome::NotFound;
            // The drops overtook the count: back to the nearest place kept.
            while (!checkpoints.empty() && checkpoints.back().position < dropped)
                checkpoints.pop_back();
            if (checkpoints.empty()) {
                count = after = 0;
                return Outcome::Counted;
            }
            const Checkpoint& back = checkpoints.back();
            count = back.count;
            after = back.after;
            // Restarts at the checkpoint chunk's start with its counts; priming refills the edges
            // from there.
            StartBackward(back.position);
        }
        if (priming) {
            // Returns while priming is unfinished or has failed; once it is done, the search falls
            // through in the same slice.
            if (const Outcome o = Prime(); o != Outcome::Going || priming)
                return o;
        }
        while (chunk >= record.FirstChunk() && chunk < endChunk && at > dropped) {
            // Each batch ends at chunk and holds up to ChunkBatch chunks, walked newest first.
            const qint64 first = std::max(record.FirstChunk(), chunk - ChunkBatch + 1);
            const std::vector<TrafficChunk> batch =
                record.Chunks(first, qsizetype(chunk - first + 1));
            if (batch.empty())
                return Fail(QStringLiteral("the record's index can't be read"));
            for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
                const TrafficChunk& c = *it;
                const int d = scopeIndex(c.direction);
                // Caps at at each chunk's end; in the origin's chunk, at is already the origin,
                // inside it.
                at = std::min(at, c.position + c.length);
                if (d >= 0 && scoped[d]) {
                    while (at > c.position) {
                        // The block must hold the bytes just below at: blockStart < at <=
                        // blockEnd.
                        if (at <= blockStart || at > blockEnd) {
                            if (!ReadBlock(at, true))
                                return Outcome::Failed;
                        }
                        const qint64 low = std::max(c.position, blockStart);
                        const qint64 n = at - low;
                        if (BackwardPiece(d, c, Block(low), qsizetype(n), low))
                            return Outcome::Found;
                        at = low;
                        sinceCheckpoint += n;
                        // Stops mid-chunk only while bytes of it remain, and resumes at this chunk
                        // and at.
                        if (at > c.position && Spent()) {
                            chunk = c.number;
                            return Outcome::Going;
                        }
                    }
                }
                at = c.position;
                chunk = c.number - 1;
                // After every 4 MiB searched, a checkpoint keeps this chunk's start and the counts
                // of matches starting there or later, so a drop that overtakes the count rescans
                // only from there.
                if (mode == Mode::Count && sinceCheckpoint >= CheckpointBytes) {
                    checkpoints.push_back({c.number, c.position, count, after});
                    sinceCheckpoint = 0;
                }
                // A chunk before the first kept means the scan has reached the start.
                if (Spent())
                    return chunk >= record.FirstChunk() ? Outcome::Going : End();
            }
        }
        return End();
    }

    Outcome End() { return mode == Mode::Count ? Outcome::Counted : Outcome::NotFound; }

    qint64 Ordinal() const {
        if (!mark || *mark < record.DroppedBytes())
            return -1;
        // The number of matches at or before the mark; -1 when there is no mark or its bytes were
        // dropped.
        return count - after;
    }
};

} // namespace traffic_find_detail

using traffic_find_detail::Mode;
using traffic_find_detail::Outcome;
using traffic_find_detail::Run;

TrafficFinder::TrafficFinder(const TrafficRecord& record, FindPace pace, QObject* parent)
    : QObject(parent)
    , record_(record)
    , pace_(pace) {
    // Interval 0: a pass runs on each turn of the event loop, each limited by the slice budget, so
    // the window keeps answering.
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, &TrafficFinder::Pass);
}

TrafficFinder::~TrafficFinder() = default;

void TrafficFinder::Find(const FindPattern& pattern, FindScope scope, qint64 from, bool backward) {
    // Any earlier run ends first, and its results are never sent.
    Stop();
    pattern_ = pattern;
    scope_ = scope;
    run_ = std::make_unique<Run>(record_, pace_, pattern, scope,
                                 backward ? Mode::Backward : Mode::Forward, from, std::nullopt);
    timer_.start();
}

void TrafficFinder::Stop() {
    timer_.stop();
    run_.reset();
}

bool TrafficFinder::Running() const {
    return bool(run_);
}

void TrafficFinder::Pass() {
    if (!run_)
        return;
    const Outcome outcome = run_->Pass();
    if (outcome == Outcome::Going) {
        emit progress(run_->Searched(), run_->total);
        return;
    }
    // The run is taken out before any signal goes, so Running is false and a slot may call Find or
    // Stop, while run stays alive for the result read here.
    const std::unique_ptr<Run> run = std::move(run_);
    timer_.stop();
    if (outcome == Outcome::Found)
        emit found(*run->result);
    else if (outcome == Outcome::Failed)
        emit failed(run->reason);
    else
        emit notFound();
}

TrafficCounter::TrafficCounter(const TrafficRecord& record, FindPace pace, QObject* parent)
    : QObject(parent)
    , record_(record)
    , pace_(pace) {
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, &TrafficCounter::Pass);
}

TrafficCounter::~TrafficCounter() = default;

void TrafficCounter::Count(const FindPattern& pattern, FindScope scope,
                           std::optional<qint64> mark) {
    Stop();
    // Counting ignores from; the run starts at the record's end.
    run_ = std::make_unique<Run>(record_, pace_, pattern, scope, Mode::Count, 0, mark);
    timer_.start();
}

void TrafficCounter::Stop() {
    timer_.stop();
    run_.reset();
}

bool TrafficCounter::Running() const {
    return bool(run_);
}

void TrafficCounter::Pass() {
    if (!run_)
        return;
    const Outcome outcome = run_->Pass();
    if (outcome == Outcome::Going) {
        emit progress(run_->Searched(), run_->total);
        return;
    }
    const std::unique_ptr<Run> run = std::move(run_);
    timer_.stop();
    // Every ending other than failure sends the count with the ordinal.
    if (outcome == Outcome::Failed)
        emit failed(run->reason);
    else
        emit counted(run->count, run->Ordinal());
}
