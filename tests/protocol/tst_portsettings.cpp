/*
 * Tests the 30-byte port settings record and the texts it is read and edited through.
 * DecodePortSettings turns record bytes into baud, parity, data bits, stop bits and handshake
 * texts, and EncodePortSettings writes texts back into a record, touching only certain bits.
 * Table-driven tests pin exact bytes for chosen cases, including odd or invalid input. Two random
 * tests check, over many records, that encoding keeps every bit it does not own and that every
 * combination of the listed items survives an encode followed by a decode. The helpers build
 * records from offset/value pairs, build text sets, and print a text set as one line, so a
 * mismatch shows every field at once.
 */
#include "platform/StrToInt.h"
#include "protocol/PortSettings.h"

#include <QTest>

#include <random>

namespace {

using Bytes = std::vector<std::pair<std::size_t, std::uint8_t>>;

// Starts from a default record, which the 'all zero' row treats as zeroed, and sets each listed
// byte.
TPortSettingsRecord recordWith(const Bytes& bytes) {
    TPortSettingsRecord r;
    for (const auto& [offset, value] : bytes)
        r.Bytes[offset] = value;
    return r;
}

TPortSettingsTexts texts(const char* baud, const char* parity, const char* databits,
                         const char* stopbits, const char* handshake) {
    TPortSettingsTexts t;
    // A null baud leaves Baudrate absent, which is how rows expect codes without a rate to decode.
    if (baud)
        t.Baudrate = baud;
    t.Parity = parity;
    t.Databits = databits;
    t.Stopbits = stopbits;
    t.Handshake = handshake;
    return t;
}

QString show(const TPortSettingsTexts& t) {
    // An absent rate prints as '<absent>', so it cannot be confused with an empty rate text.
    return QStringLiteral("%1/%2/%3/%4/%5")
        .arg(t.Baudrate ? QString::fromStdString(*t.Baudrate) : QStringLiteral("<absent>"),
             QString::fromStdString(t.Parity), QString::fromStdString(t.Databits),
             QString::fromStdString(t.Stopbits), QString::fromStdString(t.Handshake));
}

// The bits of each byte that encoding may change; every other bit must come out as it went in.
constexpr std::uint8_t encodedBits(std::size_t offset) {
    // Offsets not listed return 0, so all of their bits must be kept. The command byte returns
    // 0xFF because encoding owns all of it. Line control may change only in its low five bits, and
    // the handshake select mask is split over its two little-endian bytes.
    switch (offset) {
    case TPortSettingsRecord::BaudCodeOffset:
        return BaudCodeMask;
    case TPortSettingsRecord::LineControlOffset:
        return 0x1F;
    case TPortSettingsRecord::CommandOffset:
        return 0xFF;
    case TPortSettingsRecord::HandshakeFlagsOffset:
        return HandshakeSelectMask & 0xFF;
    case TPortSettingsRecord::HandshakeFlagsOffset + 1:
        return HandshakeSelectMask >> 8;
    default:
        return 0;
    }
}

// The item lists of the settings boxes. itemsRoundTripOverRandomRecords runs every combination of
// them: 16 × 3 × 2 × 2 × 3 = 576.
const QStringList baudItems = {"230400", "153600", "115200", "57600", "38400", "19200",
                               "9600",   "4800",   "2400",   "1200",  "600",   "300",
                               "150",    "110",    "75",     "50"};
const QStringList parityItems = {"none", "odd", "even"};
const QStringList databitsItems = {"8", "7"};
const QStringList stopbitsItems = {"2", "1"};
const QStringList handshakeItems = {"none", "RTS/CTS", "XON/XOFF"};

} // namespace

Q_DECLARE_METATYPE(TPortSettingsRecord)
Q_DECLARE_METATYPE(TPortSettingsTexts)

class TestPortSettings : public QObject {
    Q_OBJECT
private slots:
    void processRecordStartsZeroed() {
        // The shared record is 30 bytes and starts out all zero.
        QCOMPARE(sizeof(PortSettings), std::size_t(30));
        QVERIFY(PortSettings == TPortSettingsRecord{});
    }

    void handshakeFlagsAreLittleEndianAtOffset27() {
        TPortSettingsRecord r;
        // 0xA55A is stored low byte first at 27 and high byte at 28, and the neighbouring bytes
        // stay untouched.
        r.SetHandshakeFlags(0xA55A);
        QCOMPARE(r.Bytes[27], std::uint8_t(0x5A));
        QCOMPARE(r.Bytes[28], std::uint8_t(0xA5));
        QCOMPARE(r.Bytes[26], std::uint8_t(0));
        QCOMPARE(r.Bytes[29], std::uint8_t(0));
    }

    void decode_data() {
        QTest::addColumn<TPortSettingsRecord>("record");
        QTest::addColumn<TPortSettingsTexts>("expected");

        // A zeroed record decodes as 57600, none, 7, 1 and 'special': code 0 is 57600, and zero
        // flow bits match no named handshake.
        QTest::newRow("all zero") << TPortSettingsRecord{}
                                  << texts("57600", "none", "7", "1", "special");
        // Byte 9 holds the baud code (3 is 9600). Byte 10 is line control, where 0x03 gives 8 data
        // bits with parity off. Bytes 27–28 hold the handshake flags 0x3003, which read as 'none'.
        QTest::newRow("9600 none 8 1 none")
            << recordWith({{9, 0x03}, {10, 0x03}, {27, 0x03}, {28, 0x30}})
            << texts("9600", "none", "8", "1", "none");
        // In byte 10, low bits of 3 mean 8 data bits, 0x04 means two stop bits, 0x08 means parity
        // on and 0x10 means even. So 0x1E decodes as 7 data bits, two stop bits and even parity.
        QTest::newRow("115200 even 7 2 RTS/CTS") << recordWith({{9, 0x0F}, {10, 0x1E}, {27, 0x91}})
                                                 << texts("115200", "even", "7", "2", "RTS/CTS");
        QTest::newRow("19200 odd 8 1 XON/XOFF")
            << recordWith({{9, 0x02}, {10, 0x0B}, {27, 0x0F}, {28, 0x3C}})
            << texts("19200", "odd", "8", "1", "XON/XOFF");
        // Code 4 has no rate, so Baudrate stays absent while the other fields still decode.
        QTest::newRow("code 4 has no rate")
            << recordWith({{9, 0x04}, {10, 0x03}}) << texts(nullptr, "none", "8", "1", "special");
        // Code 17 lies beyond the last coded rate, which is code 16.
        QTest::newRow("code 17 has no rate")
            << recordWith({{9, 0x11}}) << texts(nullptr, "none", "7", "1", "special");
        QTest::newRow("code 16 is 110")
            << recordWith({{9, 0x10}}) << texts("110", "none", "7", "1", "special");
        // Only the low five bits of byte 9 count, so 0xE0 | 11 reads as code 11, which is 230400.
        QTest::newRow("upper baud bits ignored")
            << recordWith({{9, 0xE0 | 11}}) << texts("230400", "none", "7", "1", "special");
        QTest::newRow("word length 1 reads as 7")
            << recordWith({{10, 0x01}}) << texts("57600", "none", "7", "1", "special");
        // 0x13 has the even bit but not parity-on (0x08), so parity reads as none.
        QTest::newRow("even bit without parity is none")
            << recordWith({{10, 0x13}}) << texts("57600", "none", "8", "1", "special");
        // Bits above 0x1F in byte 10 are ignored, so 0xEB decodes like 0x0B.
        QTest::newRow("upper line bits ignored")
            << recordWith({{10, 0xE0 | 0x0B}}) << texts("57600", "odd", "8", "1", "special");
        // The handshake is matched on its select bits only: flags of 0xC391 still read as RTS/CTS,
        // because 0xC3 in byte 28 lies outside those bits.
        QTest::newRow("RTS/CTS with kept bits set")
            << recordWith({{27, 0x91}, {28, 0xC3}}) << texts("57600", "none", "7", "1", "RTS/CTS");
        // 0x93 differs from RTS/CTS's 0x91 in a selected bit, so it matches no named handshake and
        // reads as 'special'.
        QTest::newRow("one flow bit more is special")
            << recordWith({{27, 0x93}}) << texts("57600", "none", "7", "1", "special");
    }

    void decode() {
        QFETCH(TPortSettingsRecord, record);
        QFETCH(TPortSettingsTexts, expected);
        // Comparing the printed forms gives a readable mismatch message, and it also compares
        // whether the rate is absent.
        QCOMPARE(show(DecodePortSettings(record)), show(expected));
    }

    void encode_data() {
        QTest::addColumn<TPortSettingsRecord>("before");
        QTest::addColumn<TPortSettingsTexts>("input");
        QTest::addColumn<TPortSettingsRecord>("after");

        // Every successful encode in these rows also sets byte 24 to 0x02.
        QTest::newRow("9600 none 8 1 none")
            << TPortSettingsRecord{} << texts("9600", "none", "8", "1", "none")
            << recordWith({{9, 0x03}, {10, 0x03}, {24, 0x02}, {27, 0x03}, {28, 0x30}});
        QTest::newRow("115200 even 7 2 RTS/CTS")
            << TPortSettingsRecord{} << texts("115200", "even", "7", "2", "RTS/CTS")
            << recordWith({{9, 0x0F}, {10, 0x1E}, {24, 0x02}, {27, 0x91}});
        QTest::newRow("19200 odd 8 1 XON/XOFF")
            << TPortSettingsRecord{} << texts("19200", "odd", "8", "1", "XON/XOFF")
            << recordWith({{9, 0x02}, {10, 0x0B}, {24, 0x02}, {27, 0x0F}, {28, 0x3C}});
        // Parity none clears only the parity-on bit 0x08, so 0x1B becomes 0x13 with the even bit
        // kept.
        QTest::newRow("parity none keeps the even bit")
            << recordWith({{10, 0x1B}}) << texts("9600", "none", "8", "1", "none")
            << recordWith({{9, 0x03}, {10, 0x13}, {24, 0x02}, {27, 0x03}, {28, 0x30}});
        // A rate missing from the table, such as 100, stores code 0 rather than failing, replacing
        // the old 0x0F.
        QTest::newRow("rate not in the table is code 0")
            << recordWith({{9, 0x0F}}) << texts("100", "none", "8", "1", "none")
            << recordWith({{9, 0x00}, {10, 0x03}, {24, 0x02}, {27, 0x03}, {28, 0x30}});
        // Texts are matched case-sensitively. 'None' is not 'none', so parity falls to even (0x1B)
        // and the handshake leaves the flow bytes at zero.
        QTest::newRow("capitalised None: parity even, no flow bits")
            << TPortSettingsRecord{} << texts("9600", "None", "8", "1", "None")
            << recordWith({{9, 0x03}, {10, 0x1B}, {24, 0x02}});
        // Any data-bits text other than '7' stores 8 bits, here shown with '5'.
        QTest::newRow("databits other than 7 are 8")
            << TPortSettingsRecord{} << texts("9600", "odd", "5", "1", "none")
            << recordWith({{9, 0x03}, {10, 0x0B}, {24, 0x02}, {27, 0x03}, {28, 0x30}});
        // Bits outside the handshake select mask survive: 0xC3 in byte 28 joins XON/XOFF's 0x3C to
        // give 0xFF, while byte 27 becomes 0x0F.
        QTest::newRow("kept handshake bits survive")
            << recordWith({{27, 0x91}, {28, 0xC3}}) << texts("9600", "none", "8", "1", "XON/XOFF")
            << recordWith({{9, 0x03}, {10, 0x03}, {24, 0x02}, {27, 0x0F}, {28, 0xFF}});
        // Blanks around the rate and a leading plus sign are accepted.
        QTest::newRow("blanks and sign around the rate")
            << TPortSettingsRecord{} << texts(" +9600 ", "none", "8", "1", "none")
            << recordWith({{9, 0x03}, {10, 0x03}, {24, 0x02}, {27, 0x03}, {28, 0x30}});
    }

    void encode() {
        QFETCH(TPortSettingsRecord, before);
        QFETCH(TPortSettingsTexts, input);
        QFETCH(TPortSettingsRecord, after);
        TPortSettingsRecord r = before;
        EncodePortSettings(r, input);
        // Bytes are compared one at a time, so a failure names the offset and shows both values in
        // hex.
        for (std::size_t i = 0; i < TPortSettingsRecord::Size; ++i)
            QVERIFY2(r.Bytes[i] == after.Bytes[i],
                     qPrintable(QStringLiteral("byte %1: %2, expected %3")
                                    .arg(i)
                                    .arg(r.Bytes[i], 2, 16, QLatin1Char('0'))
                                    .arg(after.Bytes[i], 2, 16, QLatin1Char('0'))));
    }

    void encodeRejectsTextThatIsNoInteger_data() {
        QTest::addColumn<QString>("baud");
        QTest::newRow("initial ?") << "?";
        QTest::newRow("empty") << "";
        QTest::newRow("sign only") << "-";
        QTest::newRow("digits then letters") << "96k";
        QTest::newRow("hex") << "0x2580";
        QTest::newRow("inner blank") << "96 00";
        // One past the int maximum counts as not an integer.
        QTest::newRow("beyond int") << "2147483648";
    }

    void encodeRejectsTextThatIsNoInteger() {
        QFETCH(QString, baud);
        // Many bits are set here, which shows that a failed encode leaves everything except the
        // rate bits as they were.
        const TPortSettingsRecord before =
            recordWith({{0, 0x55}, {9, 0xEF}, {10, 0x0B}, {24, 0x07}, {27, 0x0F}, {28, 0x3C}});
        TPortSettingsRecord r = before;
        const std::string text = baud.toStdString();
        try {
            // The std::string text outlives the call, because texts takes C strings.
            EncodePortSettings(r, texts(text.c_str(), "none", "8", "1", "none"));
            QFAIL("no error raised");
        } catch (const EConvertError& e) {
            // The message quotes the rate text exactly as given, between single quotes.
            QCOMPARE(QString::fromLatin1(e.what()),
                     QStringLiteral("'%1' is not a valid integer value").arg(baud));
        }
        // Only the rate bits were cleared; nothing else changed.
        TPortSettingsRecord expected = before;
        // 0xEF with its five rate bits cleared is 0xE0, the only change the failed encode may
        // make.
        expected.SetBaudCode(0xE0);
        QVERIFY(r == expected);
    }

    void absentBaudrateIsNoInteger() {
        TPortSettingsRecord r;
        // An absent rate raises the same error as text that is not an integer.
        QVERIFY_THROWS_EXCEPTION(EConvertError,
                                 EncodePortSettings(r, texts(nullptr, "none", "8", "1", "none")));
    }

    void strToIntAcceptsBoundsAndBlanks() {
        QCOMPARE(StrToInt("2147483647"), 2147483647);
        // INT_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit in int
        // before negation.
        QCOMPARE(StrToInt("-2147483648"), -2147483647 - 1);
        QCOMPARE(StrToInt("\t 42\t"), 42);
        QCOMPARE(StrToInt("-0"), 0);
        // Leading zeros are read as decimal, not octal, so '007' is 7.
        QCOMPARE(StrToInt("007"), 7);
    }

    // Whatever the device put in the bytes and bits the client doesn't interpret comes back
    // unchanged, whatever the texts.
    void encodingKeepsDeviceBitsOfRandomRecords() {
        // A fixed seed makes every run use the same 2000 records and texts.
        std::mt19937 rng(20261216);
        std::uniform_int_distribution<int> byte(0, 255);
        // Besides the listed items, the texts include wrong case, unknown and empty values, and
        // encoding must still leave the kept bits alone.
        const QStringList parities = parityItems + QStringList{"None", "x", ""};
        const QStringList handshakes = handshakeItems + QStringList{"special", "rts/cts", ""};
        for (int round = 0; round < 2000; ++round) {
            TPortSettingsRecord r;
            for (auto& b : r.Bytes)
                b = static_cast<std::uint8_t>(byte(rng));
            const TPortSettingsRecord before = r;
            const auto pick = [&](const QStringList& l) {
                return l[static_cast<int>(rng() % l.size())].toStdString();
            };
            TPortSettingsTexts t;
            // Rates up to 299999 mostly miss the table and so encode as code 0.
            t.Baudrate = std::to_string(rng() % 300000);
            t.Parity = pick(parities);
            t.Databits = pick({"8", "7", "6"});
            t.Stopbits = pick({"2", "1", "1.5"});
            t.Handshake = pick(handshakes);
            EncodePortSettings(r, t);
            for (std::size_t i = 0; i < TPortSettingsRecord::Size; ++i) {
                // kept is the complement of the bits that encoding may change at offset i.
                const std::uint8_t kept = static_cast<std::uint8_t>(~encodedBits(i));
                QVERIFY2((r.Bytes[i] & kept) == (before.Bytes[i] & kept),
                         qPrintable(QStringLiteral("round %1, byte %2").arg(round).arg(i)));
            }
            // Every encode sets the command byte to CommandSet, whatever the texts.
            QCOMPARE(r.Command(), CommandSet);
        }
    }

    // Every combination of the boxes' items survives an encode and a decode, over any record.
    void itemsRoundTripOverRandomRecords() {
        std::mt19937 rng(42);
        std::uniform_int_distribution<int> byte(0, 255);
        for (const QString& baud : baudItems)
            for (const QString& parity : parityItems)
                for (const QString& databits : databitsItems)
                    for (const QString& stopbits : stopbitsItems)
                        for (const QString& handshake : handshakeItems) {
                            // Each combination starts from fresh random bytes, so decoding cannot
                            // rely on a clean record.
                            TPortSettingsRecord r;
                            for (auto& b : r.Bytes)
                                b = static_cast<std::uint8_t>(byte(rng));
                            // The toLatin1 temporaries live until the end of this full expression,
                            // long enough for texts to copy them into its strings.
                            const TPortSettingsTexts in = texts(
                                baud.toLatin1().constData(), parity.toLatin1().constData(),
                                databits.toLatin1().constData(), stopbits.toLatin1().constData(),
                                handshake.toLatin1().constData());
                            EncodePortSettings(r, in);
                            QCOMPARE(show(DecodePortSettings(r)), show(in));
                        }
    }

    void baudTableRoundTrips() {
        // Codes 0 to 16, except 4, have a rate, and each rate maps back to its own code, so no two
        // codes share a rate. Codes 17 to 31 have none.
        for (int code = 0; code < 32; ++code) {
            const auto rate = BaudRateOfCode(code);
            QCOMPARE(rate.has_value(), code != 4 && code <= 16);
            if (rate)
                QCOMPARE(BaudCodeOfRate(*rate), std::optional<int>(code));
        }
        // A rate of 0 has no code.
        QCOMPARE(BaudCodeOfRate(0), std::optional<int>());
    }
};

QTEST_GUILESS_MAIN(TestPortSettings)
#include "tst_portsettings.moc"
