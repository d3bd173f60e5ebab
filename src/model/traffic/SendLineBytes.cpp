/*
 * Turns a send line into bytes in one pass (parse), which counts characters, then reads hex pairs
 * or text with escapes through the system code page, and can log the character each byte came
 * from. MakeSendBytes parses first, then appends the chosen checksum over those bytes, then the
 * ending. For LRC, the bytes are parsed again with positions only when they are refused, to name
 * the character at fault. The checksum functions and SendPreview work on raw bytes alone.
 */
#include "model/traffic/SendLineBytes.h"

#include "model/CountText.h"
#include "platform/CodePage.h"

#include <QLocale>

#include <vector>

namespace {

QString quoted(const QString& text) {
    return QStringLiteral(u"\u201c%1\u201d").arg(text);
}

// One character as the user sees it: a pair of surrogates is one.
struct Character {
    char32_t code = 0;
    qsizetype length = 1;
};

Character characterAt(const QString& line, qsizetype i) {
    const QChar c = line.at(i);
    // A high surrogate followed by a low one is one code of length 2; a lone surrogate is its own
    // code of length 1, so loops stepping by length always move on.
    if (c.isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate())
        return {QChar::surrogateToUcs4(c, line.at(i + 1)), 2};
    return {c.unicode(), 1};
}

QString codeName(char32_t code) {
    return QStringLiteral("U+%1").arg(
        QString::number(code, 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

// Whether a character shows as itself in a message (blanks and controls would not).
bool visible(char32_t code) {
    return QChar::isPrint(code) && !QChar::isSpace(code) && code != 0xAD;
}

// A character in a message: quoted, with its code where it is not Latin-1, and by its code
// alone where it would not show.
QString describe(char32_t code) {
    if (!visible(code))
        return codeName(code);
    const QString text = QString::fromUcs4(&code, 1);
    // Latin-1 characters are quoted alone; above 0xFF the U+ code follows in parentheses.
    return code <= 0xFF ? quoted(text)
                        : QStringLiteral("%1 (%2)").arg(quoted(text), codeName(code));
}

// A byte of the line in a message: as its character where it shows, else in hex.
QString describeByte(char byte) {
    const auto code = char32_t(static_cast<unsigned char>(byte));
    // The byte is read back through the system code page, so the message names the character typed
    // rather than its value wherever that character shows.
    const char16_t character = CodePage::System().Character(static_cast<unsigned char>(byte));
    if (character != CodePage::NoCharacter && visible(character))
        return describe(character);
    return QStringLiteral("the byte %1 (hex)")
        .arg(QString::number(code, 16).toUpper().rightJustified(2, QLatin1Char('0')));
}

int hexValue(char32_t code) {
    if (code >= '0' && code <= '9')
        return int(code - '0');
    if (code >= 'A' && code <= 'F')
        return int(code - 'A' + 10);
    if (code >= 'a' && code <= 'f')
        return int(code - 'a' + 10);
    return -1;
}

SendBytes refused(qsizetype position, const QString& reason) {
    SendBytes result;
    result.errorPosition = position;
    result.error = reason;
    return result;
}

// Reads the line; where positions is given, it gets the character each byte starts at.
SendBytes parse(const QString& line, SendMode mode, qsizetype maxCharacters,
                std::vector<qsizetype>* positions) {
    qsizetype characters = 0;
    // Characters are counted as the user sees them before any byte is made, so a line that is too
    // long is refused whatever it holds.
    for (qsizetype i = 0; i < line.size(); i += characterAt(line, i).length)
        ++characters;
    // The position given is the first character past the limit: with a limit of 50000 and 50001
    // characters, character 50001.
    if (characters > maxCharacters)
        return refused(maxCharacters + 1,
                       QStringLiteral("the line has %1 characters; a send line takes at most %2")
                           .arg(CountText(characters), CountText(maxCharacters)));

    QByteArray bytes;
    // One byte per UTF-16 unit is the most either mode makes: escapes and hex pairs turn two or
    // more units into one byte.
    bytes.reserve(line.size());
    // When positions are asked for, each byte logs the 1-based character it came from, one entry
    // per byte, in order.
    auto add = [&](int byte, qsizetype position) {
        bytes += char(byte);
        if (positions)
            positions->push_back(position);
    };
    qsizetype position = 1;
    qsizetype i = 0;
    auto advance = [&] {
        i += characterAt(line, i).length;
        ++position;
    };
    if (mode == SendMode::Hex) {
        // high is a pair's first digit still waiting for its second, -1 when none; highCode and
        // highPosition keep it for messages.
        int high = -1;
        char32_t highCode = 0;
        qsizetype highPosition = 0;
        for (; i < line.size(); advance()) {
            const char32_t code = characterAt(line, i).code;
            if (code == ' ' || code == '\t') {
                // Blanks may separate pairs but not split one: "0D 0A" and "0D0A" both give 0D 0A,
                // while "0 D" is refused at the 0.
                if (high >= 0)
                    return refused(highPosition,
                                   QStringLiteral("%1 stands alone: each byte is two hex digits "
                                                  "together, as in 0D")
                                       .arg(describe(highCode)));
                continue;
            }
            const int value = hexValue(code);
            if (value < 0)
                return refused(
                    position,
                    QStringLiteral("%1 is not a hex digit (0 to 9, A to F)").arg(describe(code)));
            if (high < 0) {
                high = value;
                highCode = code;
                highPosition = position;
            } else {
                // The byte is logged at its first digit's position.
                add(high * 16 + value, highPosition);
                high = -1;
            }
        }
        // A digit left alone at the end is refused at that digit: "0D A" at character 4.
        if (high >= 0)
            return refused(highPosition,
                           QStringLiteral("an odd number of hex digits: the last, %1, has no "
                                          "second digit (each byte is two hex digits, as in 0D)")
                               .arg(describe(highCode)));
    } else {
        const CodePage& codePage = CodePage::System();
        while (i < line.size()) {
            const Character c = characterAt(line, i);
            // Every character, a backslash included, needs a byte in the code page; the characters
            // an escape consumes after its backslash are not checked here.
            const int plain = codePage.Byte(c.code);
            if (plain < 0)
                return refused(position,
                               QStringLiteral("%1 has no 8-bit form").arg(describe(c.code)));
            if (c.code != '\\') {
                add(plain, position);
                advance();
                continue;
            }
            // start is the backslash's position, used for the escape's byte and for every escape
            // error.
            const qsizetype start = position;
            if (i + 1 == line.size())
                return refused(start,
                               QStringLiteral(u"\u201c\\\u201d at the end of the line starts no "
                                              u"escape; a backslash itself is written \\\\"));
            const Character next = characterAt(line, i + 1);
            int byte = -1;
            switch (next.code) {
            case 'r':
                byte = 0x0D;
                break;
            case 'n':
                byte = 0x0A;
                break;
            case 't':
                byte = 0x09;
                break;
            case '0':
                byte = 0x00;
                break;
            case '\\':
                byte = '\\';
                break;
            case 'x': {
                const qsizetype digits = i + 2;
                // The digits are read as single UTF-16 units, and b only when a is valid; a
                // surrogate is never a hex digit, so it is refused below.
                const int a = digits < line.size() ? hexValue(line.at(digits).unicode()) : -1;
                const int b = a >= 0 && digits + 1 < line.size()
                                  ? hexValue(line.at(digits + 1).unicode())
                                  : -1;
                if (a < 0 || b < 0) {
                    // What stands there: \x and up to two characters after it.
                    qsizetype end = digits;
                    for (int k = 0; k < 2 && end < line.size(); ++k)
                        end += characterAt(line, end).length;
                    return refused(start,
                                   QStringLiteral("%1: \\x takes exactly two hex digits, as in "
                                                  "\\x0D")
                                       .arg(quoted(line.mid(i, end - i))));
                }
                // \x41 gives byte 0x41 at the backslash's position; the four advances keep
                // position counting the four characters consumed.
                add(a * 16 + b, start);
                advance(); // the backslash
                advance(); // x
                advance(); // the first digit
                advance(); // the second digit
                continue;
            }
            default:
                // Any other character after a backslash is refused, quoted together with the
                // backslash; next.length keeps a surrogate pair whole.
                return refused(start,
                               QStringLiteral(u"%1 is not an escape (the escapes are \\r \\n "
                                              u"\\t \\0 \\\\ and \\xHH)")
                                   .arg(quoted(line.mid(i, 1 + next.length))));
            }
            add(byte, start);
            // One advance for the backslash and one for the escape's letter or digit.
            advance();
            advance();
        }
    }
    SendBytes result;
    result.bytes = bytes;
    return result;
}

void appendHigh(QByteArray& bytes, std::uint16_t value) {
    bytes += char(value >> 8);
    bytes += char(value & 0xFF);
}

// The Modbus ASCII LRC of the line's bytes (see the header), as two hex characters; refused
// where the bytes are not what a Modbus ASCII frame holds.
SendBytes modbusAsciiLrc(const QString& line, const SendLineOptions& options,
                         qsizetype maxCharacters, const QByteArray& bytes) {
    // The check runs on the parsed bytes, so an escape such as \x3A counts as the colon it makes.
    const qsizetype start = bytes.startsWith(':') ? 1 : 0;
    QByteArray values;
    qsizetype bad = -1;
    QString why;
    // Stops at the first fault; for a bad second character of a pair, bad is that character's
    // index rather than the first one's.
    for (qsizetype j = start; j < bytes.size() && bad < 0; j += 2) {
        const int a = hexValue(static_cast<unsigned char>(bytes.at(j)));
        if (a < 0) {
            bad = j;
            why = QStringLiteral("%1 is not a hex character").arg(describeByte(bytes.at(j)));
        } else if (j + 1 == bytes.size()) {
            bad = j;
            why = QStringLiteral("the last hex character, %1, has no second one")
                      .arg(describeByte(bytes.at(j)));
        } else if (const int b = hexValue(static_cast<unsigned char>(bytes.at(j + 1))); b < 0) {
            bad = j + 1;
            why = QStringLiteral("%1 is not a hex character").arg(describeByte(bytes.at(j + 1)));
        } else {
            values += char(a * 16 + b);
        }
    }
    if (bad >= 0) {
        std::vector<qsizetype> positions;
        // Parsing again with the same line, mode and limit gives one position per byte, so the
        // byte index maps to its character.
        parse(line, options.mode, maxCharacters, &positions);
        return refused(positions[std::size_t(bad)],
                       QStringLiteral("LRC as Modbus ASCII covers pairs of hex characters "
                                      "(after a leading \u201c:\u201d), and %1")
                           .arg(why));
    }
    SendBytes result;
    // For ":1103006B0003" the values sum to 0x82 and 0x100 - 0x82 = 0x7E, appended as the
    // characters 7E; with no pairs at all, "00" is appended.
    result.bytes = QByteArray(1, char(Lrc8(values))).toHex().toUpper();
    return result;
}

} // namespace

QString SendBytes::ErrorText() const {
    if (Ok())
        return {};
    return QStringLiteral("Character %1: %2").arg(CountText(errorPosition), error);
}

SendBytes ParseSendLine(const QString& line, SendMode mode, qsizetype maxCharacters) {
    return parse(line, mode, maxCharacters, nullptr);
}

SendBytes MakeSendBytes(const QString& line, const SendLineOptions& options,
                        qsizetype maxCharacters) {
    // The checksum covers the parsed bytes only; the ending comes after it and is never covered.
    SendBytes result = parse(line, options.mode, maxCharacters, nullptr);
    if (!result.Ok())
        return result;
    QByteArray& bytes = result.bytes;
    switch (options.checksum) {
    case SendChecksum::None:
        break;
    case SendChecksum::ModbusCrc16: {
        const std::uint16_t crc = Crc16Modbus(bytes);
        // Low byte first: a CRC of 0xCDC5 goes out as C5 CD.
        bytes += char(crc & 0xFF);
        bytes += char(crc >> 8);
        break;
    }
    case SendChecksum::ModbusAsciiLrc: {
        const SendBytes lrc = modbusAsciiLrc(line, options, maxCharacters, bytes);
        if (!lrc.Ok())
            return lrc;
        bytes += lrc.bytes;
        break;
    }
    case SendChecksum::Xor:
        bytes += char(Xor8(bytes));
        break;
    case SendChecksum::Sum8:
        bytes += char(Sum8(bytes));
        break;
    case SendChecksum::Crc16CcittFalse:
        appendHigh(bytes, Crc16CcittFalse(bytes));
        break;
    }
    bytes += EndingBytes(options.ending);
    return result;
}

QByteArray EndingBytes(SendEnding ending) {
    switch (ending) {
    case SendEnding::None:
        return {};
    case SendEnding::CR:
        return QByteArrayLiteral("\r");
    case SendEnding::LF:
        return QByteArrayLiteral("\n");
    case SendEnding::CRLF:
        return QByteArrayLiteral("\r\n");
    }
    return {};
}

std::uint16_t Crc16Modbus(QByteArrayView bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const char byte : bytes) {
        crc ^= static_cast<unsigned char>(byte);
        // Reflected form: each byte enters the low half, and the bits shift right, xoring 0xA001
        // whenever a 1 falls off.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0xA001) : std::uint16_t(crc >> 1);
    }
    return crc;
}

std::uint16_t Crc16CcittFalse(QByteArrayView bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const char byte : bytes) {
        crc ^= std::uint16_t(static_cast<unsigned char>(byte) << 8);
        // Unreflected form: each byte enters the high half, and the bits shift left, xoring 0x1021
        // whenever the top bit was set.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x1021) : std::uint16_t(crc << 1);
    }
    return crc;
}

std::uint8_t Xor8(QByteArrayView bytes) {
    std::uint8_t x = 0;
    for (const char byte : bytes)
        x ^= static_cast<unsigned char>(byte);
    return x;
}

std::uint8_t Sum8(QByteArrayView bytes) {
    std::uint8_t sum = 0;
    // Wraps modulo 256: 0xFF plus 0x02 gives 0x01.
    for (const char byte : bytes)
        sum = std::uint8_t(sum + static_cast<unsigned char>(byte));
    return sum;
}

std::uint8_t Lrc8(QByteArrayView bytes) {
    // Negation modulo 256: a sum of 0x82 gives 0x7E, since 0x82 + 0x7E = 0x100.
    return std::uint8_t(-Sum8(bytes));
}

QString SendPreview(QByteArrayView bytes) {
    const qsizetype n = bytes.size();
    const QString counted =
        n == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(CountText(n));
    if (n == 0)
        return counted;
    const auto hex = [](QByteArrayView part) {
        return QString::fromLatin1(part.toByteArray().toHex(' ').toUpper());
    };
    // Up to 64 bytes are shown whole; from 65 on, the first 48 and the last 16 are shown, and a
    // checksum and ending together take at most 4 of those last bytes.
    if (n <= PreviewHeadBytes + PreviewTailBytes)
        return QStringLiteral("%1: %2").arg(counted, hex(bytes));
    return QStringLiteral(u"%1: %2 \u2026 %3")
        .arg(counted, hex(bytes.first(PreviewHeadBytes)), hex(bytes.last(PreviewTailBytes)));
}
