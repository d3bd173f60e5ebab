// Damaged records: every single-bit flip and every truncation of one valid record, through
// the decoding, the encoding and the reassembly of the control stream.

#include "platform/StrToInt.h"
#include "protocol/PortSettings.h"
#include "protocol/RecordAssembler.h"

#include <QTest>

namespace {

// A record as a device server sends it: every byte non-zero, every carried-over bit set
// somewhere. 9600 baud (code 3), 8 data bits, no parity, 1 stop bit, no handshake.
constexpr TPortSettingsRecord Valid{{
    'O',  'S',  'T',  'R',  'E',  'L',  'D',  'E',  'V',  // 0-8: device bytes
    0xA3,                                                 // 9: BaudCode, code 3
    0x43,                                                 // 10: LineControl, 8N1
    0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, // 11-19
    0xBA, 0xBB, 0xBC, 0xBD,                               // 20-23
    0x01,                                                 // 24: Command
    0xC5, 0xC6,                                           // 25-26
    0x03, 0xB2,                                           // 27-28: HandshakeFlags 0xB203
    0xDD,                                                 // 29
}};
const QString ValidTexts = QStringLiteral("9600 none 8 1 none");

constexpr std::size_t Size = TPortSettingsRecord::Size;

QString Spaced(const TPortSettingsTexts& t) {
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(QString::fromStdString(t.Baudrate.value_or("-")), QString::fromStdString(t.Parity),
             QString::fromStdString(t.Databits), QString::fromStdString(t.Stopbits),
             QString::fromStdString(t.Handshake));
}

// What a flip of Valid decodes to, worked out bit by bit from the record's layout.
QString DecodedAfterFlip(int offset, int bit) {
    if (offset == 9) {
        switch (bit) {
        case 0:
            return QStringLiteral("19200 none 8 1 none"); // code 2
        case 1:
            return QStringLiteral("38400 none 8 1 none"); // code 1
        case 2:
            return QStringLiteral("1200 none 8 1 none"); // code 7
        case 3:
            return QStringLiteral("230400 none 8 1 none"); // code 11
        case 4:
            return QStringLiteral("- none 8 1 none"); // code 19: no rate
        default:
            return ValidTexts;
        }
    }
    if (offset == 10) {
        switch (bit) {
        case 0:
        case 1:
            return QStringLiteral("9600 none 7 1 none");
        case 2:
            return QStringLiteral("9600 none 8 2 none");
        case 3:
            return QStringLiteral("9600 odd 8 1 none");
        default:
            return ValidTexts; // bit 4 counts only with parity on; 5-7 are the device's
        }
    }
    const int flag = offset == 27 ? 1 << bit : offset == 28 ? 1 << (bit + 8) : 0;
    if (flag & HandshakeSelectMask)
        return QStringLiteral("9600 none 8 1 special");
    return ValidTexts;
}

bool InDomain(const TPortSettingsTexts& t) {
    static const QStringList rates = [] {
        QStringList r;
        for (const int rate : BaudCodeTable)
            if (rate != 0)
                r << QString::number(rate);
        return r;
    }();
    const auto is = [](const std::string& s, std::initializer_list<const char*> values) {
        return std::any_of(values.begin(), values.end(), [&](const char* v) { return s == v; });
    };
    return (!t.Baudrate || rates.contains(QString::fromStdString(*t.Baudrate))) &&
           is(t.Parity, {"none", "odd", "even"}) && is(t.Databits, {"7", "8"}) &&
           is(t.Stopbits, {"1", "2"}) &&
           is(t.Handshake, {"none", "RTS/CTS", "XON/XOFF", "special"});
}

std::vector<TPortSettingsRecord> Feed(RecordAssembler& assembler, const std::uint8_t* data,
                                      std::size_t size) {
    return assembler.Feed(data, size);
}

// The carried-over part of a record: what encoding must keep.
TPortSettingsRecord CarriedOver(TPortSettingsRecord r) {
    r.SetBaudCode(r.BaudCode() & static_cast<std::uint8_t>(~BaudCodeMask));
    r.SetLineControl(r.LineControl() & 0xE0);
    r.SetCommand(0);
    r.SetHandshakeFlags(r.HandshakeFlags() & HandshakeKeepMask);
    return r;
}

} // namespace

class TestRecordFaults : public QObject {
    Q_OBJECT
private slots:
    void validRecord();
    void damagedRecord_data();
    void damagedRecord();
};

void TestRecordFaults::validRecord() {
    QCOMPARE(Spaced(DecodePortSettings(Valid)), ValidTexts);
    QCOMPARE(Valid.HandshakeFlags(), 0xB203);
}

void TestRecordFaults::damagedRecord_data() {
    QTest::addColumn<bool>("truncated");
    QTest::addColumn<int>("offset"); // the flipped byte, or the bytes left of a truncated record
    QTest::addColumn<int>("bit");
    for (int offset = 0; offset < int(Size); ++offset)
        for (int bit = 0; bit < 8; ++bit)
            QTest::addRow("flip byte %d bit %d", offset, bit) << false << offset << bit;
    for (int kept = 0; kept < int(Size); ++kept)
        QTest::addRow("truncated to %d bytes", kept) << true << kept << -1;
}

void TestRecordFaults::damagedRecord() {
    QFETCH(bool, truncated);
    QFETCH(int, offset);
    QFETCH(int, bit);
    const std::uint8_t* const valid = Valid.Bytes.data();

    if (!truncated) {
        TPortSettingsRecord faulty = Valid;
        faulty.Bytes[offset] ^= static_cast<std::uint8_t>(1 << bit);

        // Decoding never fails and reads only BaudCode, LineControl and HandshakeFlags.
        const TPortSettingsTexts texts = DecodePortSettings(faulty);
        QVERIFY(InDomain(texts));
        QCOMPARE(Spaced(texts), DecodedAfterFlip(offset, bit));

        // Encoding what was decoded keeps every carried-over bit as it came, flipped or not.
        TPortSettingsRecord encoded = faulty;
        if (!texts.Baudrate) {
            // A code without a rate leaves the box empty, which is not an integer: the code
            // bits are cleared and nothing else changes.
            QVERIFY_THROWS_EXCEPTION(EConvertError, EncodePortSettings(encoded, texts));
            TPortSettingsRecord expected = faulty;
            expected.SetBaudCode(faulty.BaudCode() & static_cast<std::uint8_t>(~BaudCodeMask));
            QCOMPARE(encoded, expected);
        } else {
            EncodePortSettings(encoded, texts);
            QCOMPARE(CarriedOver(encoded), CarriedOver(faulty));
            QCOMPARE(encoded.Command(), CommandSet);
            QCOMPARE(Spaced(DecodePortSettings(encoded)), Spaced(texts));
            if (Spaced(texts) == ValidTexts && offset != int(TPortSettingsRecord::CommandOffset)) {
                // A flip that means nothing to the client goes back to the device alone.
                TPortSettingsRecord clean = Valid;
                EncodePortSettings(clean, texts);
                clean.Bytes[offset] ^= static_cast<std::uint8_t>(1 << bit);
                QCOMPARE(encoded, clean);
            }
        }

        // The reassembly does not look into records: a flip never costs the stream its step.
        RecordAssembler assembler;
        std::vector<std::uint8_t> stream(faulty.Bytes.begin(), faulty.Bytes.end());
        stream.insert(stream.end(), valid, valid + Size);
        const auto records = Feed(assembler, stream.data(), stream.size());
        QCOMPARE(records.size(), std::size_t(2));
        QCOMPARE(records[0], faulty);
        QCOMPARE(records[1], Valid);
        QCOMPARE(assembler.Pending(), std::size_t(0));
        return;
    }

    const auto kept = static_cast<std::size_t>(offset);
    RecordAssembler assembler;
    QVERIFY(Feed(assembler, valid, kept).empty());
    QCOMPARE(assembler.Pending(), kept);

    // The stream has no marks of its own: the next record's first 30 - kept bytes complete
    // the truncated one, and every record after it is cut kept bytes late.
    auto records = Feed(assembler, valid, Size);
    QCOMPARE(records.size(), std::size_t(1));
    TPortSettingsRecord misaligned;
    std::copy_n(valid, kept, misaligned.Bytes.begin());
    std::copy_n(valid, Size - kept, misaligned.Bytes.begin() + kept);
    QCOMPARE(records[0], misaligned);
    QVERIFY(InDomain(DecodePortSettings(records[0])));
    QCOMPARE(assembler.Pending(), kept);

    records = Feed(assembler, valid, Size);
    QCOMPARE(records.size(), std::size_t(1));
    TPortSettingsRecord rotated;
    std::copy_n(valid + Size - kept, kept, rotated.Bytes.begin());
    std::copy_n(valid, Size - kept, rotated.Bytes.begin() + kept);
    QCOMPARE(records[0], rotated);
    QCOMPARE(records[0] == Valid, kept == 0);
    QVERIFY(InDomain(DecodePortSettings(records[0])));
    QCOMPARE(assembler.Pending(), kept);

    // Only a new start (the connection going down) puts it back in step.
    assembler.Clear();
    records = Feed(assembler, valid, Size);
    QCOMPARE(records.size(), std::size_t(1));
    QCOMPARE(records[0], Valid);
    QCOMPARE(assembler.Pending(), std::size_t(0));
}

QTEST_APPLESS_MAIN(TestRecordFaults)
#include "tst_recordfaults.moc"
