#pragma once

// The bytes a send line makes: the line read as text with escapes or as hex, a checksum of those
// bytes, a line ending, and a preview of exactly what goes out. No widgets.
//
// Text with escapes: \r \n \t \0 \\ and \xHH (exactly two hex digits, either case) stand for
// their byte; every other character goes out as its byte in the window's code page
// (platform/CodePage.h), and a character with no 8-bit form there is refused. \0 is one NUL byte
// (no octal digits follow it). Hex: pairs of hex digits, either case, with blanks (spaces, tabs)
// between the pairs or not.
//
// The checksum covers the line's bytes and goes before the ending. LRC is the Modbus ASCII one:
// a Modbus ASCII frame is text (':', the bytes of the message as pairs of hex characters, the
// LRC as two more, CR LF), and its LRC is the two's complement of the 8-bit sum of the bytes the
// pairs stand for. So the line's bytes after a leading ':' must be pairs of hex characters, and
// the LRC is appended as two upper-case hex characters: ":1103006B0003" with LRC and CR LF makes
// ":1103006B00037E" CR LF.

#include "model/SendLineLength.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>

enum class SendMode { TextWithEscapes, Hex };
enum class SendEnding { None, CR, LF, CRLF };
enum class SendChecksum { None, ModbusCrc16, ModbusAsciiLrc, Xor, Sum8, Crc16CcittFalse };

struct SendLineOptions {
    SendMode mode = SendMode::TextWithEscapes;
    SendEnding ending = SendEnding::None;
    SendChecksum checksum = SendChecksum::None;
};

// What a line makes: its bytes with checksum and ending, or why it is refused (and then no
// bytes at all).
struct SendBytes {
    QByteArray bytes;
    // Where the line is refused: a 1-based character as the user sees it (a pair of surrogates
    // is one); 0 when it is taken.
    qsizetype errorPosition = 0;
    // Why, in words; empty when the line is taken.
    QString error;

    bool Ok() const { return error.isEmpty(); }
    // "Character 5: …", empty when the line is taken.
    QString ErrorText() const;
};

// The line's own bytes, without checksum or ending.
SendBytes ParseSendLine(const QString& line, SendMode mode,
                        qsizetype maxCharacters = SendLineMaxCharacters);
// The line's bytes, then its checksum, then its ending.
SendBytes MakeSendBytes(const QString& line, const SendLineOptions& options,
                        qsizetype maxCharacters = SendLineMaxCharacters);

QByteArray EndingBytes(SendEnding ending);

// CRC-16/MODBUS: polynomial 0x8005 reflected (0xA001), initial 0xFFFF; sent low byte first.
std::uint16_t Crc16Modbus(QByteArrayView bytes);
// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, not reflected; sent high byte first.
std::uint16_t Crc16CcittFalse(QByteArrayView bytes);
std::uint8_t Xor8(QByteArrayView bytes);
std::uint8_t Sum8(QByteArrayView bytes);
// The two's complement of the 8-bit sum: the sum of the bytes and it is 0.
std::uint8_t Lrc8(QByteArrayView bytes);

// Exactly what goes out: "8 bytes: 01 03 00 00 00 0A C5 CD", "Nothing to send" for none. A long
// run shows its first PreviewHeadBytes and last PreviewTailBytes bytes (where the checksum and
// ending are) with " … " between, so that what is laid out stays short.
inline constexpr qsizetype PreviewHeadBytes = 48;
inline constexpr qsizetype PreviewTailBytes = 16;
QString SendPreview(QByteArrayView bytes);
