/*
 * Turns packet bytes into the text the traffic view and copies show: hex rows with offsets, bare
 * hex, byte text in the system's forms or decoded as UTF-8, settings records and event words in
 * words, and the delta and direction labels. Each writer first grows the QString by an upper
 * bound, writes through a raw char16_t pointer, and then truncates to where it stopped, so an
 * append costs one resize. ByteText can also fill starts, the character offset where each byte's
 * text begins plus a final entry for the end. ByteTextSpan uses that to turn a byte range into the
 * character range that marks a match.
 */
#include "model/traffic/TrafficText.h"

#include "model/ByteForms.h"
#include "protocol/PortSettings.h"

#include <algorithm>
#include <cstring>

namespace {

// Gives an uppercase digit; v must be 0 to 15.
constexpr char16_t hexDigit(unsigned v) {
    return char16_t(v < 10 ? u'0' + v : u'A' + v - 10);
}

// Grows out by room characters and returns where they start; the caller truncates to what it
// wrote.
char16_t* grow(QString& out, qsizetype room) {
    const qsizetype size = out.size();
    // The pointer returned stays valid only until out is changed again.
    out.resize(size + room);
    return reinterpret_cast<char16_t*>(out.data()) + size;
}

void truncateTo(QString& out, const char16_t* end) {
    out.truncate(end - reinterpret_cast<const char16_t*>(out.constData()));
}

char16_t* put(char16_t* p, const ByteForm& form) {
    for (qsizetype i = 0; i < form.size; ++i)
        *p++ = form.chars[std::size_t(i)];
    return p;
}

// Characters shown by their code point in UTF-8 text: unseen, or changing the layout, or the
// brackets of the forms.
bool shownByCode(char32_t c) {
    // These ranges are checked after decoding, so they apply only to the UTF-8 path, never to
    // single ASCII bytes.
    return (c >= 0x80 && c <= 0xA0) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || c == 0x2039 || c == 0x203A ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF;
}

// ‹U+0085›: at most ten characters, for a sequence of two bytes or more.
char16_t* putCode(char16_t* p, char32_t c) {
    *p++ = u'\u2039';
    *p++ = u'U';
    *p++ = u'+';
    // Code points in the BMP take four digits and higher ones five or six; for example, 0x85 gives
    // ‹U+0085›, eight characters.
    int digits = c > 0xFFFF ? (c > 0xFFFFF ? 6 : 5) : 4;
    // The post-decrement makes the shifts run 4*(digits-1) down to 0, so the most significant
    // digit comes first.
    while (digits-- > 0)
        *p++ = hexDigit((c >> (4 * digits)) & 0xF);
    *p++ = u'\u203A';
    return p;
}

// The length of the well-formed UTF-8 sequence at bytes[i], and its code point; 0 when the byte
// starts none (the ranges of the Unicode standard's table of well-formed byte sequences).
int utf8Sequence(const unsigned char* bytes, qsizetype size, qsizetype i, char32_t& code) {
    const unsigned char b = bytes[i];
    int length;
    // Only the second byte has lead-dependent limits; every later byte must lie in 0x80 to 0xBF.
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        code = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        code = b & 0x0F;
        if (b == 0xE0)
            low = 0xA0; // overlong below
        else if (b == 0xED)
            high = 0x9F; // surrogates above
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        code = b & 0x07;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the bytes counts as none, so its bytes are shown one by
    // one.
    if (size - i < length)
        return 0;
    for (int k = 1; k < length; ++k) {
        const unsigned char c = bytes[i + k];
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
            return 0;
        // Each continuation byte adds six bits; E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        code = (code << 6) | (c & 0x3F);
    }
    return length;
}

// starts, when given, takes where each byte's text begins, counted from base.
char16_t* putUtf8(char16_t* p, const unsigned char* bytes, qsizetype size,
                  qsizetype* starts = nullptr, const char16_t* base = nullptr) {
    const ByteFormTable& ascii = LatinByteForms();
    for (qsizetype i = 0; i < size;) {
        const unsigned char b = bytes[i];
        // A byte's start is taken before anything is written for it.
        if (starts)
            starts[i] = p - base;
        if (b < 0x80) {
            p = put(p, ascii[b]);
            ++i;
            continue;
        }
        char32_t code = 0;
        const int length = utf8Sequence(bytes, size, i, code);
        // A bad lead or continuation byte is shown as its hex in brackets, and only one byte is
        // consumed, so the next byte is examined afresh.
        if (length == 0) {
            *p++ = u'\u2039';
            *p++ = hexDigit(b >> 4);
            *p++ = hexDigit(b & 0xF);
            *p++ = u'\u203A';
            ++i;
            continue;
        }
        if (starts) {
            // Continuation bytes share the lead byte's start, which lets ByteTextSpan treat the
            // whole sequence as one character.
            for (int k = 1; k < length; ++k)
                starts[i + k] = p - base;
        }
        if (shownByCode(code)) {
            p = putCode(p, code);
        } else if (code > 0xFFFF) {
            *p++ = char16_t(0xD800 + ((code - 0x10000) >> 10));
            *p++ = char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            *p++ = char16_t(code);
        }
        i += length;
    }
    return p;
}

void appendLatin1(QString& out, const char* text) {
    out.append(QLatin1StringView(text));
}

} // namespace

void AppendDecimal(QString& out, qint64 value) {
    // Twenty digits hold any quint64; they are gathered lowest first and written back reversed.
    char16_t digits[20];
    int n = 0;
    // A negative value is written as 0.
    quint64 v = quint64(std::max<qint64>(value, 0));
    do {
        digits[n++] = char16_t(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    char16_t* p = grow(out, n);
    while (n > 0)
        *p++ = digits[--n];
}

void AppendDeltaText(QString& out, std::optional<qint64> deltaUs) {
    if (!deltaUs)
        return;
    // Cut to the millisecond, as the time of day is; times never go back, so a delta is never
    // negative.
    const qint64 ms = std::max<qint64>(*deltaUs, 0) / 1000;
    out += u'+';
    AppendDecimal(out, ms / 1000);
    char16_t* p = grow(out, 6);
    p[0] = u'.';
    p[1] = char16_t(u'0' + ms % 1000 / 100);
    p[2] = char16_t(u'0' + ms % 100 / 10);
    p[3] = char16_t(u'0' + ms % 10);
    p[4] = u' ';
    p[5] = u's';
}

namespace {

QString recordTexts(const std::uint8_t* bytes) {
    TPortSettingsRecord record;
    // The caller must have TPortSettingsRecord::Size bytes at bytes; a baud rate the decoder
    // leaves unset shows as "?".
    std::memcpy(record.Bytes.data(), bytes, TPortSettingsRecord::Size);
    const TPortSettingsTexts texts = DecodePortSettings(record);
    const auto q = [](const std::string& s) { return QString::fromStdString(s); };
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(texts.Baudrate ? q(*texts.Baudrate) : QStringLiteral("?"), q(texts.Parity),
             q(texts.Databits), q(texts.Stopbits), q(texts.Handshake));
}

} // namespace

namespace {

void appendByteText(QString& out, QByteArrayView bytes, TrafficTextEncoding encoding,
                    qsizetype* starts) {
    // This relies on no byte's text taking more than MaxTextCharsPerByte characters.
    char16_t* p = grow(out, bytes.size() * MaxTextCharsPerByte);
    const char16_t* base = p;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (encoding == TrafficTextEncoding::Utf8) {
        p = putUtf8(p, data, bytes.size(), starts, base);
    } else {
        const ByteFormTable& forms = SystemByteForms();
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (starts)
                starts[i] = p - base;
            p = put(p, forms[data[i]]);
        }
    }
    if (starts)
        starts[bytes.size()] = p - base;
    truncateTo(out, p);
}

} // namespace

void AppendByteText(QString& out, QByteArrayView bytes, TrafficTextEncoding encoding) {
    appendByteText(out, bytes, encoding, nullptr);
}

QString ByteText(QByteArrayView bytes, TrafficTextEncoding encoding,
                 std::vector<qsizetype>& starts) {
    QString out;
    starts.assign(std::size_t(bytes.size()) + 1, 0);
    appendByteText(out, bytes, encoding, starts.data());
    return out;
}

std::pair<qsizetype, qsizetype> ByteTextSpan(const std::vector<qsizetype>& starts, qsizetype from,
                                             qsizetype to) {
    const qsizetype size = qsizetype(starts.size()) - 1;
    from = std::clamp<qsizetype>(from, 0, size);
    to = std::clamp<qsizetype>(to, from, size);
    if (from == to)
        return {starts[std::size_t(from)], starts[std::size_t(from)]};
    // The character of the last byte ends where the next byte's differs from it.
    qsizetype end = to;
    // For example, "A" followed by E2 82 AC has starts {0,1,1,1,2}; the range 1 to 2 widens end to
    // 4 and gives {1,2}, marking the whole euro sign.
    while (end < size && starts[std::size_t(end)] == starts[std::size_t(to - 1)])
        ++end;
    return {starts[std::size_t(from)], starts[std::size_t(end)]};
}

QString ByteText(QByteArrayView bytes, TrafficTextEncoding encoding) {
    QString out;
    AppendByteText(out, bytes, encoding);
    return out;
}

QString HexRow(QByteArrayView bytes, qint64 offset) {
    bytes = bytes.first(std::min<qsizetype>(bytes.size(), HexRowBytes));
    int digits = 4;
    // The offset takes at least four hex digits, and more as needed up to sixteen; each extra
    // digit shifts the pairs and the text right by one column. For example, 0x12345 takes five
    // digits and a shift of 1.
    while (digits < 16 && (quint64(offset) >> (4 * digits)) != 0)
        ++digits;
    const qsizetype shift = digits - 4;
    // The row starts as all spaces, so a short last row leaves its unused pair columns blank and
    // its text ends after its own bytes.
    QString out(HexRowTextColumn + shift + bytes.size(), u' ');
    char16_t* row = reinterpret_cast<char16_t*>(out.data());
    for (int d = 0; d < digits; ++d)
        row[d] = hexDigit((quint64(offset) >> (4 * (digits - 1 - d))) & 0xF);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        char16_t* pair = row + shift + HexRowPairColumn(i);
        pair[0] = hexDigit(b >> 4);
        pair[1] = hexDigit(b & 0xF);
        // Only printable ASCII is shown as itself; every other byte is shown as a dot.
        row[shift + HexRowTextColumn + i] = b >= 0x20 && b <= 0x7E ? char16_t(b) : u'.';
    }
    return out;
}

void AppendHexBytes(QString& out, QByteArrayView bytes) {
    if (bytes.isEmpty())
        return;
    // There is no space after the last pair, hence one character less; the early return keeps an
    // empty input from growing by -1.
    char16_t* p = grow(out, bytes.size() * 3 - 1);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (i > 0)
            *p++ = u' ';
        *p++ = hexDigit(b >> 4);
        *p++ = hexDigit(b & 0xF);
    }
}

QString HexBytes(QByteArrayView bytes) {
    QString out;
    AppendHexBytes(out, bytes);
    return out;
}

QString SettingsText(const TrafficPacket& packet, QByteArrayView bytes) {
    const bool sent = packet.direction == TrafficDirection::ControlSent;
    // An empty result tells PacketText to show the bytes as text instead.
    if ((!sent && packet.direction != TrafficDirection::ControlReceived) || packet.continued ||
        bytes.isEmpty())
        return {};
    constexpr qsizetype size = TPortSettingsRecord::Size;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    QString out;
    qsizetype i = 0;
    // The opening request goes out right after the connection comes up, so a record sent in the
    // same packet can only follow it.
    if (sent && data[0] == 0 && bytes.size() % size == 1) {
        appendLatin1(out, "opening request");
        i = 1;
    }
    for (; i + size <= bytes.size(); i += size) {
        if (!out.isEmpty())
            appendLatin1(out, "; ");
        if (sent)
            appendLatin1(out, "Set: ");
        out += recordTexts(data + i);
    }
    // Leftover bytes that make up no whole record are counted rather than decoded.
    if (i < bytes.size()) {
        if (!out.isEmpty())
            appendLatin1(out, "; ");
        out += QStringLiteral("%1 %2, not a whole record")
                   .arg(bytes.size() - i)
                   .arg(bytes.size() - i == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"));
    }
    return out;
}

QString EventWords(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return {};
    // Words can hold what the user typed (a host name): no break or tab may split a row.
    QString words = QString::fromUtf8(bytes.sliced(1));
    for (QChar& c : words) {
        if (c == u'\t' || c == u'\n' || c == u'\r')
            c = u' ';
    }
    return words;
}

QString PacketText(const TrafficPacket& packet, QByteArrayView bytes,
                   TrafficTextEncoding encoding) {
    // Events show words and control packets show settings; any other packet, or a control packet
    // whose settings are empty, shows its bytes as text.
    if (packet.direction == TrafficDirection::Event)
        return EventWords(bytes);
    QString settings = SettingsText(packet, bytes);
    if (!settings.isEmpty())
        return settings;
    return ByteText(bytes, encoding);
}

QString DirectionText(TrafficDirection direction) {
    switch (direction) {
    case TrafficDirection::DataSent:
        return QStringLiteral("\u2192 sent");
    case TrafficDirection::DataReceived:
        return QStringLiteral("\u2190 received");
    case TrafficDirection::ControlSent:
        return QStringLiteral("\u21E2 control sent");
    case TrafficDirection::ControlReceived:
        return QStringLiteral("\u21E0 control received");
    case TrafficDirection::Event:
        break;
    }
    // Event, and any value the switch does not list, gets the event label.
    return QStringLiteral("\u2022 event");
}

QString DeltaText(std::optional<qint64> deltaUs) {
    QString out;
    AppendDeltaText(out, deltaUs);
    return out;
}
