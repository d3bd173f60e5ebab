#pragma once

#include "model/traffic/TrafficPackets.h"

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// The forms in which the traffic window shows a packet, and copies and exports it: hex rows,
// text, the words of settings records and events (one line a packet: TrafficLineFormat.h).
// They run for every row drawn and for every packet of an export, so each writes into a buffer
// sized once.

// How the text of a packet reads its bytes.
//
// Either way every control byte is shown by name between single guillemets, as the receive area
// shows it (‹STX›, ‹DEL›, C1 codes in hex: ‹85›), and here TAB, CR and LF as well (‹HT›, ‹CR›,
// ‹LF›): a packet is one row, and in a protocol where a line ends is part of what is read.
// - Latin1: one character a byte, in the window's 8-bit code page (platform/CodePage.h):
//   Latin-1, or the system's own where that is a single-byte one.
// - Utf8: a well-formed UTF-8 sequence is its character; any byte that is not part of one
//   (a stray continuation byte, a lead byte without its continuation, an overlong form, a
//   surrogate, a code above U+10FFFF) is shown in hex, ‹C3›. A character that would not be seen
//   or would change the layout (the C1 controls, no-break space, soft hyphen, zero-width and
//   direction marks, line and paragraph separators, the byte order mark) and the guillemets
//   themselves, which would fake a form, are shown by code: ‹U+0085›. The text of a packet is
//   decoded whole, so a character read in two chunks of one packet reads as one; one split
//   between two packets shows in hex on both sides.
enum class TrafficTextEncoding : quint8 { Latin1, Utf8 };

// The most characters one byte can take in a text (‹NUL›).
inline constexpr qsizetype MaxTextCharsPerByte = 5;

// Appends the text of bytes to out.
void AppendByteText(QString& out, QByteArrayView bytes, TrafficTextEncoding encoding);
QString ByteText(QByteArrayView bytes, TrafficTextEncoding encoding);
// The same text, with where each byte's text starts in it: starts[i] for byte i (the bytes of one
// UTF-8 character share its start) and starts[bytes.size()] for the text's end.
QString ByteText(QByteArrayView bytes, TrafficTextEncoding encoding,
                 std::vector<qsizetype>& starts);
// The characters, from and to, that show bytes from to to - 1 in that text: each byte's
// character or whole form, and the whole of a character whose bytes are only partly in the range.
std::pair<qsizetype, qsizetype> ByteTextSpan(const std::vector<qsizetype>& starts, qsizetype from,
                                             qsizetype to);

// A hex row: the offset within the packet in hex, the bytes in hex pairs with a wider gap after
// the eighth, and one character a byte with '.' for anything but printable ASCII:
// "0010  02 51 50 57 03 00 00 00  00 00 00 00 00 00 00 00  .QPW............"
// A shorter last row keeps the text column in its place.
inline constexpr qsizetype HexRowBytes = 16;
// Where the hex pair of byte i of a row starts, and where the text column starts (for an offset
// of up to four hex digits; a longer one moves both right).
constexpr qsizetype HexRowPairColumn(qsizetype i) {
    return 6 + 3 * i + (i >= 8 ? 1 : 0);
}
inline constexpr qsizetype HexRowTextColumn = HexRowPairColumn(HexRowBytes) + 1;
// bytes: at most HexRowBytes.
QString HexRow(QByteArrayView bytes, qint64 offset);
inline qsizetype HexRowCount(qint64 length) {
    return qsizetype((length + HexRowBytes - 1) / HexRowBytes);
}

// Bare hex, a space between bytes: "02 51 50 57 03".
void AppendHexBytes(QString& out, QByteArrayView bytes);
QString HexBytes(QByteArrayView bytes);

// What a control packet's bytes say as settings records; empty for other packets and for a run
// cut by the length bound, whose records no longer start at its start. The client sends the
// opening request, a single zero byte, and 30-byte records ("Set: 9600 none 8 1 none"); it
// reads 30-byte records ("115200 none 8 1 RTS/CTS", "?" where the record's baud code has no
// rate). Records in one packet are joined by "; ", and bytes left over are counted
// ("12 bytes, not a whole record").
QString SettingsText(const TrafficPacket& packet, QByteArrayView bytes);

// The words of an event packet's bytes (its kind, then its words in UTF-8).
QString EventWords(QByteArrayView bytes);

// The text column of a packet: an event's words, the settings records of a control packet,
// otherwise its bytes' text.
QString PacketText(const TrafficPacket& packet, QByteArrayView bytes, TrafficTextEncoding encoding);

// The direction in words with a marker that reads without colour: "→ sent", "← received",
// "⇢ control sent", "⇠ control received", "• event".
QString DirectionText(TrafficDirection direction);

// The time since the previous packet, in seconds to the millisecond: "+0.125 s"; empty for none.
QString DeltaText(std::optional<qint64> deltaUs);
void AppendDeltaText(QString& out, std::optional<qint64> deltaUs);

// Decimal digits of a count (0 for a negative one) appended to out, without a QString of their
// own: this runs for every line exported.
void AppendDecimal(QString& out, qint64 value);
