/*
 * Tests how a typed send line becomes bytes and how earlier lines are recalled. ParseSendLine
 * turns a line into bytes for a mode. MakeSendBytes adds the checksum and the ending to those
 * bytes, and the check functions and SendPreview are tested on their own. Each data slot fills
 * rows and its test slot fetches them by column name, so the column names and types must match in
 * both. The history tests call Add for each send, then Older and Newer with the text the box holds
 * at that moment, as the window's keys would.
 */
#include "model/SendHistory.h"
#include "model/traffic/SendLineBytes.h"

#include <QTest>

#include <optional>

// QTest::addColumn and QFETCH can only hold types known to the meta-type system, so these enum
// columns need the declarations.
Q_DECLARE_METATYPE(SendMode)
Q_DECLARE_METATYPE(SendEnding)
Q_DECLARE_METATYPE(SendChecksum)

namespace {

// QByteArray::fromHex reads each pair of digits as one byte, so hex("01030000000A") is six bytes;
// the expected rows use it to stay readable.
QByteArray hex(const char* digits) {
    return QByteArray::fromHex(digits);
}

// What a key recalls, or "<none>" where it leaves the line as it is.
QString recalled(const std::optional<QString>& line) {
    // Mapping "no recall" to a visible marker keeps it apart from a recall of the empty line (as
    // in historyKeepsChangesUntilASend) and makes QCOMPARE print something readable.
    return line.value_or(QStringLiteral("<none>"));
}

} // namespace

// What a send line makes of what is typed, and the lines it recalls.
class TestSendBytes : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs each slot once for every row its matching _data slot adds.
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void checkValues_data();
    void checkValues();
    void checksumsAndEndings_data();
    void checksumsAndEndings();
    void preview_data();
    void preview();
    void historyRecallsAsAShellDoes();
    void historyKeepsChangesUntilASend();
    void historyStoresEachLineOnceAndIsBounded();
};

// Rows that ParseSendLine must take without error, with the exact bytes expected.
void TestSendBytes::accepted_data() {
    QTest::addColumn<SendMode>("mode");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("bytes");
    const auto text = SendMode::TextWithEscapes;
    const auto hexMode = SendMode::Hex;

    QTest::newRow("empty") << text << QString() << QByteArray();
    QTest::newRow("plain") << text << QStringLiteral("AT") << QByteArray("AT");
    QTest::newRow("\\r") << text << QStringLiteral("a\\rb") << QByteArray("a\rb");
    QTest::newRow("\\n") << text << QStringLiteral("\\n") << QByteArray("\n");
    QTest::newRow("\\t") << text << QStringLiteral("\\t") << QByteArray("\t");
    QTest::newRow("\\0") << text << QStringLiteral("\\0") << QByteArray(1, '\0');
    // The literal is split and given length 3 because "\012" in C++ would be one octal byte, and
    // the NUL would end a plain char* literal; the parser must yield NUL then the characters 1 and
    // 2.
    QTest::newRow("\\0 takes no octal digits") << text << QStringLiteral("\\012")
                                               << QByteArray("\0"
                                                             "12",
                                                             3);
    QTest::newRow("\\\\") << text << QStringLiteral("\\\\") << QByteArray("\\");
    QTest::newRow("\\\\ then r is no CR") << text << QStringLiteral("\\\\r") << QByteArray("\\r");
    QTest::newRow("\\xHH upper") << text << QStringLiteral("\\xFF") << hex("FF");
    QTest::newRow("\\xhh lower") << text << QStringLiteral("\\xab") << hex("AB");
    QTest::newRow("\\x00") << text << QStringLiteral("\\x00") << QByteArray(1, '\0');
    // \x41 uses exactly two digits to make A; the third digit, 4, is an ordinary character.
    QTest::newRow("\\xHH takes two digits only")
        << text << QStringLiteral("\\x414") << QByteArray("A4");
    QTest::newRow("mixed text and bytes")
        << text << QStringLiteral("\\x02QPW\\x03") << QByteArray("\x02QPW\x03");
    // Characters up to U+00FF become their code as one byte: é gives E9 and ÿ gives FF.
    QTest::newRow("Latin-1 letters") << text << QStringLiteral(u"café ÿ") << hex("636166E920FF");
    QTest::newRow("blanks stay") << text << QStringLiteral(" a\t") << QByteArray(" a\t");

    QTest::newRow("hex with blanks")
        << hexMode << QStringLiteral("01 03 00 00 00 0A") << hex("01030000000A");
    QTest::newRow("hex without blanks") << hexMode << QStringLiteral("0103") << hex("0103");
    QTest::newRow("hex either case") << hexMode << QStringLiteral("ab CD eF") << hex("ABCDEF");
    // Tabs count as blanks in hex mode, before, between and after the pairs.
    QTest::newRow("hex with tabs and blanks around")
        << hexMode << QStringLiteral(" \t02  03\t ") << hex("0203");
    // A line of blanks in hex mode gives no bytes and no error.
    QTest::newRow("hex blanks only") << hexMode << QStringLiteral("   ") << QByteArray();
    // A line of exactly SendLineMaxCharacters characters is still accepted; the refused rows go
    // one past it.
    QTest::newRow("at the bound") << text << QString(SendLineMaxCharacters, QLatin1Char('a'))
                                  << QByteArray(SendLineMaxCharacters, 'a');
}

// On success the error must be empty and the position zero, as well as the bytes matching.
void TestSendBytes::accepted() {
    QFETCH(SendMode, mode);
    QFETCH(QString, line);
    QFETCH(QByteArray, bytes);

    const SendBytes made = ParseSendLine(line, mode);
    QCOMPARE(made.error, QString());
    QCOMPARE(made.errorPosition, 0);
    QCOMPARE(made.bytes, bytes);
}

// Positions count characters from 1 and point at the start of the fault: in "01 G2" the G is the
// fourth character, and in "ab\x4" the escape starts at its backslash, the third.
void TestSendBytes::refused_data() {
    QTest::addColumn<SendMode>("mode");
    QTest::addColumn<SendChecksum>("checksum");
    QTest::addColumn<QString>("line");
    QTest::addColumn<qsizetype>("position");
    QTest::addColumn<QString>("reason");
    const auto text = SendMode::TextWithEscapes;
    const auto hexMode = SendMode::Hex;
    const auto none = SendChecksum::None;
    const auto lrc = SendChecksum::ModbusAsciiLrc;
    // The reason texts use typographic quotes and %1 for the offending text, so each row fills in
    // just the escape it breaks.
    const QString xTakesTwo = QStringLiteral(u"\u201c%1\u201d: \\x takes exactly two hex digits, "
                                             u"as in \\x0D");
    const QString notAnEscape = QStringLiteral(
        u"\u201c%1\u201d is not an escape (the escapes are \\r \\n \\t \\0 \\\\ and \\xHH)");
    const QString lrcCovers = QStringLiteral(u"LRC as Modbus ASCII covers pairs of hex "
                                             u"characters (after a leading \u201c:\u201d), and ");

    // In "01 0" the lone 0 is the fourth character, and it is reported as the odd digit.
    QTest::newRow("odd number of hex digits")
        << hexMode << none << QStringLiteral("01 0") << qsizetype(4)
        << QStringLiteral(u"an odd number of hex digits: the last, \u201c0\u201d, has no second "
                          u"digit (each byte is two hex digits, as in 0D)");
    QTest::newRow("hex digits of a byte apart")
        << hexMode << none << QStringLiteral("01 0 1") << qsizetype(4)
        << QStringLiteral(u"\u201c0\u201d stands alone: each byte is two hex digits together, "
                          u"as in 0D");
    QTest::newRow("not a hex digit")
        << hexMode << none << QStringLiteral("01 G2") << qsizetype(4)
        << QStringLiteral(u"\u201cG\u201d is not a hex digit (0 to 9, A to F)");
    QTest::newRow("0x prefix") << hexMode << none << QStringLiteral("0x01") << qsizetype(2)
                               << QStringLiteral(
                                      u"\u201cx\u201d is not a hex digit (0 to 9, A to F)");
    QTest::newRow("hex: a character outside Latin-1")
        << hexMode << none << QStringLiteral(u"01\u03A9") << qsizetype(3)
        << QStringLiteral(u"\u201c\u03A9\u201d (U+03A9) is not a hex digit (0 to 9, A to F)");
    QTest::newRow("hex: a blank that is no blank")
        << hexMode << none << QStringLiteral(u"01\u00A002") << qsizetype(3)
        << QStringLiteral(u"U+00A0 is not a hex digit (0 to 9, A to F)");

    QTest::newRow("\\x with one digit at the end")
        << text << none << QStringLiteral("ab\\x4") << qsizetype(3)
        << xTakesTwo.arg(QStringLiteral("\\x4"));
    QTest::newRow("\\x with no digit") << text << none << QStringLiteral("\\x") << qsizetype(1)
                                       << xTakesTwo.arg(QStringLiteral("\\x"));
    QTest::newRow("\\x with a non-hex digit")
        << text << none << QStringLiteral("\\x0D\\xG1") << qsizetype(5)
        << xTakesTwo.arg(QStringLiteral("\\xG1"));
    QTest::newRow("\\x with a second non-hex digit")
        << text << none << QStringLiteral("\\x4g") << qsizetype(1)
        << xTakesTwo.arg(QStringLiteral("\\x4g"));
    QTest::newRow("\\x before a character outside the BMP")
        << text << none << QStringLiteral(u"\\x\U0001F600") << qsizetype(1)
        << xTakesTwo.arg(QStringLiteral(u"\\x\U0001F600"));
    QTest::newRow("unknown escape") << text << none << QStringLiteral("a\\q") << qsizetype(2)
                                    << notAnEscape.arg(QStringLiteral("\\q"));
    QTest::newRow("escapes are lower case")
        << text << none << QStringLiteral("\\N") << qsizetype(1) << notAnEscape.arg("\\N");
    QTest::newRow("backslash at the end")
        << text << none << QStringLiteral("ab\\") << qsizetype(3)
        << QStringLiteral(u"\u201c\\\u201d at the end of the line starts no escape; a "
                          u"backslash itself is written \\\\");
    QTest::newRow("no 8-bit form")
        << text << none << QStringLiteral(u"A\u03A9B") << qsizetype(2)
        << QStringLiteral(u"\u201c\u03A9\u201d (U+03A9) has no 8-bit form");
    QTest::newRow("no 8-bit form, after an escape")
        << text << none << QStringLiteral(u"\\x41\u0100") << qsizetype(5)
        << QStringLiteral(u"\u201c\u0100\u201d (U+0100) has no 8-bit form");
    QTest::newRow("no 8-bit form, outside the BMP")
        << text << none << QStringLiteral(u"\u00E9\U0001F600") << qsizetype(2)
        << QStringLiteral(u"\u201c\U0001F600\u201d (U+1F600) has no 8-bit form");

    // The bound counts characters typed, not bytes made; a pair of surrogates is one.
    QTest::newRow("over the bound")
        << text << none << QString(SendLineMaxCharacters + 1, QLatin1Char('a'))
        << qsizetype(SendLineMaxCharacters + 1)
        << QStringLiteral("the line has 50,001 characters; a send line takes at most 50,000");
    // Two characters over still gives the position one past the bound, not the position of the
    // last character.
    QTest::newRow("over the bound in hex")
        << hexMode << none << QString(SendLineMaxCharacters + 2, QLatin1Char('0'))
        << qsizetype(SendLineMaxCharacters + 1)
        << QStringLiteral("the line has 50,002 characters; a send line takes at most 50,000");
    // SendLineMaxCharacters - 1 letters plus one surrogate pair make exactly SendLineMaxCharacters
    // characters, so the bound holds and the pair's own fault is reported. If the pair counted as
    // two, the bound message would come instead.
    QTest::newRow("a pair of surrogates counts once toward the bound")
        << text << none
        << QString(SendLineMaxCharacters - 1, QLatin1Char('a')) + QStringLiteral(u"\U0001F600")
        << qsizetype(SendLineMaxCharacters)
        << QStringLiteral(u"\u201c\U0001F600\u201d (U+1F600) has no 8-bit form");
    // The line is "\q" plus SendLineMaxCharacters letters, 50,002 characters: the length is
    // checked first, so the bad escape goes unreported.
    QTest::newRow("over the bound, before any other fault")
        << text << none << QStringLiteral("\\q") + QString(SendLineMaxCharacters, QLatin1Char('a'))
        << qsizetype(SendLineMaxCharacters + 1)
        << QStringLiteral("the line has 50,002 characters; a send line takes at most 50,000");

    // In hex mode "11 03" makes the byte 0x11, which is no hex character for the LRC to read; the
    // position is 1, where the byte's digits start.
    QTest::newRow("LRC: binary bytes")
        << hexMode << lrc << QStringLiteral("11 03") << qsizetype(1)
        << lrcCovers + QStringLiteral("the byte 11 (hex) is not a hex character");
    QTest::newRow("LRC: an odd number of hex characters")
        << text << lrc << QStringLiteral(":1103006B000") << qsizetype(12)
        << lrcCovers + QStringLiteral(u"the last hex character, \u201c0\u201d, has no second one");
    QTest::newRow("LRC: not a hex character")
        << text << lrc << QStringLiteral(":11G3") << qsizetype(4)
        << lrcCovers + QStringLiteral(u"\u201cG\u201d is not a hex character");
    QTest::newRow("LRC: a colon inside")
        << text << lrc << QStringLiteral(":11:03") << qsizetype(4)
        << lrcCovers + QStringLiteral(u"\u201c:\u201d is not a hex character");
    // The escape \r starting at character 3 makes the byte 0D, and the LRC fault points at that
    // escape.
    QTest::newRow("LRC: the byte of an escape")
        << text << lrc << QStringLiteral(":1\\r03") << qsizetype(3)
        << lrcCovers + QStringLiteral("the byte 0D (hex) is not a hex character");
}

// Refused with where and why, and nothing made: not the line's bytes, nor a checksum or an
// ending on their own.
void TestSendBytes::refused() {
    QFETCH(SendMode, mode);
    QFETCH(SendChecksum, checksum);
    QFETCH(QString, line);
    QFETCH(qsizetype, position);
    QFETCH(QString, reason);

    // Every row asks for a CR LF ending. The empty bytes checked below show that a refused line
    // gives neither a checksum nor that ending.
    const SendBytes made = MakeSendBytes(line, {mode, SendEnding::CRLF, checksum});
    QCOMPARE(made.error, reason);
    QCOMPARE(made.errorPosition, position);
    QCOMPARE(made.bytes, QByteArray());
    QVERIFY(!made.Ok());
    // ErrorText formats the position with an English locale, so 50001 reads "Character 50,001: "
    // before the reason.
    QCOMPARE(made.ErrorText(), QStringLiteral("Character %1: %2")
                                   .arg(QLocale(QLocale::English).toString(position), reason));
    // With no checksum, ParseSendLine alone must already find the fault at the same place; the LRC
    // faults belong to MakeSendBytes.
    if (checksum == SendChecksum::None)
        QCOMPARE(ParseSendLine(line, mode).errorPosition, position);
}

// Each row names a function as text; checkValues picks the function to call from it.
void TestSendBytes::checkValues_data() {
    QTest::addColumn<QString>("function");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<uint>("value");

    // The check values of the CRC catalogue, for "123456789".
    QTest::newRow("CRC-16/MODBUS check") << "modbus" << QByteArray("123456789") << 0x4B37u;
    QTest::newRow("CRC-16/CCITT-FALSE check") << "ccitt" << QByteArray("123456789") << 0x29B1u;
    // With no bytes, CRC-16/MODBUS returns its start value unchanged.
    QTest::newRow("CRC-16/MODBUS of nothing") << "modbus" << QByteArray() << 0xFFFFu;
    QTest::newRow("CRC-16/MODBUS of a request") << "modbus" << hex("01030000000A") << 0xCDC5u;
    // 01 ^ 02 ^ 04 ^ F0 = F7.
    QTest::newRow("XOR") << "xor" << hex("010204F0") << 0xF7u;
    QTest::newRow("XOR cancels") << "xor" << hex("5A5A") << 0x00u;
    // FF + 02 = 0x101, and dropping the carry leaves 01.
    QTest::newRow("sum drops the carry") << "sum" << hex("FF02") << 0x01u;
    // The digits 0x31 to 0x39 add up to 477 = 0x1DD, which truncates to DD.
    QTest::newRow("sum of 123456789") << "sum" << QByteArray("123456789") << 0xDDu;
    // The bytes of Modbus ASCII's published examples.
    QTest::newRow("LRC 11 03 00 6B 00 03") << "lrc" << hex("1103006B0003") << 0x7Eu;
    QTest::newRow("LRC F7 03 13 89 00 0A") << "lrc" << hex("F7031389000A") << 0x60u;
    QTest::newRow("LRC of nothing") << "lrc" << QByteArray() << 0x00u;
}

void TestSendBytes::checkValues() {
    QFETCH(QString, function);
    QFETCH(QByteArray, bytes);
    QFETCH(uint, value);

    // Every expected value fits in 16 bits, so a misspelt function name leaves this start value
    // and fails the compare instead of passing.
    uint got = 0xDEAD0000;
    if (function == "modbus")
        got = Crc16Modbus(bytes);
    else if (function == "ccitt")
        got = Crc16CcittFalse(bytes);
    else if (function == "xor")
        got = Xor8(bytes);
    else if (function == "sum")
        got = Sum8(bytes);
    else if (function == "lrc")
        got = Lrc8(bytes);
    // Comparing as hex text makes a failure print both values in the notation the rows use.
    QCOMPARE(QByteArray::number(got, 16), QByteArray::number(value, 16));
}

// Rows for whole frames: the line's bytes, then any checksum, then the ending.
void TestSendBytes::checksumsAndEndings_data() {
    QTest::addColumn<SendMode>("mode");
    QTest::addColumn<SendChecksum>("checksum");
    QTest::addColumn<SendEnding>("ending");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("bytes");
    const auto text = SendMode::TextWithEscapes;
    const auto hexMode = SendMode::Hex;
    const QString request = QStringLiteral("01 03 00 00 00 0A");

    QTest::newRow("no ending") << text << SendChecksum::None << SendEnding::None
                               << QStringLiteral("AT") << QByteArray("AT");
    QTest::newRow("CR") << text << SendChecksum::None << SendEnding::CR << QStringLiteral("AT")
                        << QByteArray("AT\r");
    QTest::newRow("LF") << text << SendChecksum::None << SendEnding::LF << QStringLiteral("AT")
                        << QByteArray("AT\n");
    QTest::newRow("CR LF") << text << SendChecksum::None << SendEnding::CRLF << QStringLiteral("AT")
                           << QByteArray("AT\r\n");
    // An empty line with an ending still sends the ending.
    QTest::newRow("an ending alone")
        << hexMode << SendChecksum::None << SendEnding::CR << QString() << QByteArray("\r");

    // The CRC 0xCDC5 of this request (see checkValues) goes out low byte first as C5 CD.
    // CCITT-FALSE below goes out high byte first: 29 B1.
    QTest::newRow("Modbus CRC-16, low byte first")
        << hexMode << SendChecksum::ModbusCrc16 << SendEnding::None << request
        << hex("01030000000AC5CD");
    QTest::newRow("Modbus CRC-16 of the check string")
        << text << SendChecksum::ModbusCrc16 << SendEnding::None << QStringLiteral("123456789")
        << QByteArray("123456789\x37\x4B");
    QTest::newRow("CRC-16/CCITT-FALSE, high byte first")
        << text << SendChecksum::Crc16CcittFalse << SendEnding::None << QStringLiteral("123456789")
        << QByteArray("123456789\x29\xB1");
    QTest::newRow("XOR") << hexMode << SendChecksum::Xor << SendEnding::None
                         << QStringLiteral("01 02 04 F0") << hex("010204F0F7");
    QTest::newRow("8-bit sum") << hexMode << SendChecksum::Sum8 << SendEnding::None
                               << QStringLiteral("FF 02") << hex("FF0201");
    // The checksum covers the line, not the ending, and goes before it.
    QTest::newRow("Modbus CRC-16 then CR LF")
        << hexMode << SendChecksum::ModbusCrc16 << SendEnding::CRLF << request
        << hex("01030000000AC5CD0D0A");
    // XOR of 01 and 02 is 03, which goes in before the LF.
    QTest::newRow("XOR then LF") << hexMode << SendChecksum::Xor << SendEnding::LF
                                 << QStringLiteral("01 02") << hex("0102030A");
    QTest::newRow("CCITT-FALSE of escapes, then CR")
        << text << SendChecksum::Crc16CcittFalse << SendEnding::CR
        << QStringLiteral("\\x31\\x32\\x33456789") << QByteArray("123456789\x29\xB1\r");

    // A Modbus ASCII frame: the LRC as two hex characters, before CR LF.
    QTest::newRow("LRC of a Modbus ASCII frame")
        << text << SendChecksum::ModbusAsciiLrc << SendEnding::CRLF
        << QStringLiteral(":1103006B0003") << QByteArray(":1103006B00037E\r\n");
    QTest::newRow("LRC, lower case, no colon")
        << text << SendChecksum::ModbusAsciiLrc << SendEnding::None
        << QStringLiteral("f7031389000a") << QByteArray("f7031389000a60");
    // These hex bytes are the characters of ":F7031389000A", so the frame and its LRC 60 match the
    // text-mode row for the same request.
    QTest::newRow("LRC of a frame typed in hex")
        << hexMode << SendChecksum::ModbusAsciiLrc << SendEnding::CRLF
        << QStringLiteral("3A 46 37 30 33 31 33 38 39 30 30 30 41")
        << QByteArray(":F7031389000A60\r\n");
    // A colon with no pairs is the LRC of nothing, 00, written as two characters.
    QTest::newRow("LRC of a colon alone")
        << text << SendChecksum::ModbusAsciiLrc << SendEnding::None << QStringLiteral(":")
        << QByteArray(":00");
}

void TestSendBytes::checksumsAndEndings() {
    QFETCH(SendMode, mode);
    QFETCH(SendChecksum, checksum);
    QFETCH(SendEnding, ending);
    QFETCH(QString, line);
    QFETCH(QByteArray, bytes);

    const SendBytes made = MakeSendBytes(line, {mode, ending, checksum});
    QCOMPARE(made.error, QString());
    // Comparing the hex with spaces shows a mismatch byte by byte.
    QCOMPARE(made.bytes.toHex(' '), bytes.toHex(' '));
}

void TestSendBytes::preview_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("preview");

    // run holds the bytes 0 up to PreviewHeadBytes + PreviewTailBytes, one more than a preview
    // shows whole, and all holds their two-digit upper-case labels, such as "0A" for 10.
    QByteArray run;
    QStringList all;
    for (int i = 0; i < PreviewHeadBytes + PreviewTailBytes + 1; ++i) {
        run += char(i);
        all << QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
    }
    const QString head = QStringList(all.mid(0, PreviewHeadBytes)).join(' ');

    QTest::newRow("nothing") << QByteArray() << QStringLiteral("0 bytes");
    QTest::newRow("one byte") << QByteArray("\r") << QStringLiteral("1 byte: 0D");
    QTest::newRow("Modbus request")
        << hex("01030000000AC5CD") << QStringLiteral("8 bytes: 01 03 00 00 00 0A C5 CD");
    QTest::newRow("high bytes") << hex("80FF") << QStringLiteral("2 bytes: 80 FF");
    // The count 64 in this text assumes PreviewHeadBytes + PreviewTailBytes is 64; at that length
    // every byte is listed.
    QTest::newRow("as long as is shown whole")
        << run.chopped(1) << QStringLiteral("64 bytes: ") + QStringList(all.mid(0, 64)).join(' ');
    // One byte more shows the first PreviewHeadBytes labels, an ellipsis, then the last
    // PreviewTailBytes labels.
    QTest::newRow("longer: its start and its end")
        << run
        << QStringLiteral(u"65 bytes: ") + head + QStringLiteral(u" \u2026 ") +
               QStringList(all.mid(all.size() - PreviewTailBytes)).join(' ');
    // The count uses a thousands separator: 70,002.
    QTest::newRow("a count in thousands")
        << QByteArray(70002, 'A')
        << QStringLiteral(u"70,002 bytes: ") + QStringList(PreviewHeadBytes, "41").join(' ') +
               QStringLiteral(u" \u2026 ") + QStringList(PreviewTailBytes, "41").join(' ');
}

void TestSendBytes::preview() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, preview);
    QCOMPARE(SendPreview(bytes), preview);
}

// Older and Newer take the text in the box and return the line to show, or nothing if there is no
// line that way.
void TestSendBytes::historyRecallsAsAShellDoes() {
    SendHistory history;
    QCOMPARE(recalled(history.Older(QStringLiteral("typing"))),
             QStringLiteral("<none>")); // nothing sent yet
    for (const char* line : {"one", "two", "three"})
        history.Add(QString::fromLatin1(line));

    QCOMPARE(recalled(history.Newer(QStringLiteral("typing"))),
             QStringLiteral("<none>")); // nothing newer
    // Stepping back from the typed line keeps it, and Newer past the newest entry gives "typing"
    // back.
    QCOMPARE(recalled(history.Older(QStringLiteral("typing"))), QStringLiteral("three"));
    QCOMPARE(recalled(history.Older(QStringLiteral("three"))), QStringLiteral("two"));
    QCOMPARE(recalled(history.Older(QStringLiteral("two"))), QStringLiteral("one"));
    QCOMPARE(recalled(history.Older(QStringLiteral("one"))),
             QStringLiteral("<none>")); // the oldest
    QCOMPARE(recalled(history.Newer(QStringLiteral("one"))), QStringLiteral("two"));
    QCOMPARE(recalled(history.Newer(QStringLiteral("two"))), QStringLiteral("three"));
    QCOMPARE(recalled(history.Newer(QStringLiteral("three"))), QStringLiteral("typing"));
    QCOMPARE(recalled(history.Newer(QStringLiteral("typing"))), QStringLiteral("<none>"));

    // A send starts again from the line being typed, with the line sent the newest.
    QCOMPARE(recalled(history.Older(QStringLiteral("typing"))), QStringLiteral("three"));
    // A send resets browsing: after Add("four") nothing is newer. Older then keeps "five" as the
    // typed line and recalls "four".
    history.Add(QStringLiteral("four"));
    QCOMPARE(recalled(history.Newer(QStringLiteral("four"))), QStringLiteral("<none>"));
    QCOMPARE(recalled(history.Older(QStringLiteral("five"))), QStringLiteral("four"));
    QCOMPARE(recalled(history.Newer(QStringLiteral("four"))), QStringLiteral("five"));
}

// Edits to recalled lines are kept while browsing, so going back and forth shows the edited texts
// until a send.
void TestSendBytes::historyKeepsChangesUntilASend() {
    SendHistory history;
    history.Add(QStringLiteral("one"));
    history.Add(QStringLiteral("two"));

    QCOMPARE(recalled(history.Older(QString())), QStringLiteral("two"));
    QCOMPARE(recalled(history.Older(QStringLiteral("two, changed"))), QStringLiteral("one"));
    QCOMPARE(recalled(history.Newer(QStringLiteral("one, changed"))),
             QStringLiteral("two, changed"));
    QCOMPARE(recalled(history.Older(QStringLiteral("two, changed"))),
             QStringLiteral("one, changed"));
    QCOMPARE(recalled(history.Newer(QStringLiteral("one, changed"))),
             QStringLiteral("two, changed"));
    // Going newer from the newest entry gives back the empty line that was typed first, not the
    // marker for no recall.
    QCOMPARE(recalled(history.Newer(QStringLiteral("two, changed"))), QString());
    // The edits are still kept here, since no send has happened yet.
    QCOMPARE(recalled(history.Older(QStringLiteral("new"))), QStringLiteral("two, changed"));

    // Sending the changed line stores it; the line it was made from stays as it was sent.
    history.Add(QStringLiteral("two, changed"));
    // At(0) is the newest entry. The sent edit is added as a new line, while "two" keeps its sent
    // text and the edit of "one" is dropped.
    QCOMPARE(history.Size(), 3);
    QCOMPARE(history.At(0), QStringLiteral("two, changed"));
    QCOMPARE(history.At(1), QStringLiteral("two"));
    QCOMPARE(recalled(history.Older(QString())), QStringLiteral("two, changed"));
    QCOMPARE(recalled(history.Older(QStringLiteral("two, changed"))), QStringLiteral("two"));
}

// With a bound of 3, repeated lines in a row, such as "a a" and "c c", and the empty line add
// nothing. The later "a" after "b" does add a line, and "x" falls off as the oldest.
void TestSendBytes::historyStoresEachLineOnceAndIsBounded() {
    SendHistory history(3);
    for (const char* line : {"x", "a", "a", "b", "a", "", "c", "c"})
        history.Add(QString::fromLatin1(line));
    // Not twice in a row (again after another line, though), no empty line, and the oldest gone
    // past the bound.
    QCOMPARE(history.Size(), 3);
    QCOMPARE(history.At(0), QStringLiteral("c"));
    QCOMPARE(history.At(1), QStringLiteral("a"));
    QCOMPARE(history.At(2), QStringLiteral("b"));
    QCOMPARE(recalled(history.Older(QString())), QStringLiteral("c"));
    QCOMPARE(recalled(history.Older(QStringLiteral("c"))), QStringLiteral("a"));
    QCOMPARE(recalled(history.Older(QStringLiteral("a"))), QStringLiteral("b"));
    QCOMPARE(recalled(history.Older(QStringLiteral("b"))), QStringLiteral("<none>"));
}

QTEST_GUILESS_MAIN(TestSendBytes)
#include "tst_sendlinebytes.moc"
