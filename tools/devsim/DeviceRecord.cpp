/*
 * Converts between the simulator's five line settings and the 30-byte settings record. It renders
 * settings as text for the log and for the encoder, and builds the device's starting record from
 * fixed device bytes with the settings encoded on top. It also decodes a client's set command back
 * into settings, keeping the current value and adding a note where the record names nothing
 * usable. Finally it checks, bit by bit under a mask, that the client returned the bytes that
 * belong to the device. RequestedSettings compares against the same strings that ParityText and
 * HandshakeText produce, so those names must stay in step.
 */
#include "DeviceRecord.h"

#include <array>

namespace {

// The bits of each byte that belong to the device: the client must send them back unchanged.
// Zero for Command, which the client writes; partial for the bytes that hold settings too.
constexpr std::array<std::uint8_t, TPortSettingsRecord::Size> DeviceBitMask = [] {
    // Value-initialised to zero and then set to 0xFF everywhere, so only the bytes that hold
    // settings or the command need an entry below.
    std::array<std::uint8_t, TPortSettingsRecord::Size> mask{};
    mask.fill(0xFF);
    // The BaudCode byte keeps for the device every bit outside BaudCodeMask.
    mask[TPortSettingsRecord::BaudCodeOffset] = static_cast<std::uint8_t>(~BaudCodeMask);
    // Only the top three bits of LineControl are the device's; the low five carry settings.
    mask[TPortSettingsRecord::LineControlOffset] = 0xE0;
    mask[TPortSettingsRecord::CommandOffset] = 0x00;
    // HandshakeKeepMask spans two bytes: its low byte goes at HandshakeFlagsOffset and its high
    // byte at the next offset.
    mask[TPortSettingsRecord::HandshakeFlagsOffset] = HandshakeKeepMask & 0xFF;
    mask[TPortSettingsRecord::HandshakeFlagsOffset + 1] = HandshakeKeepMask >> 8;
    return mask;
}();

// Distinctive, all different and non-zero, so that a client that shifts, drops or clears any
// of them shows up in the warning.
constexpr std::array<std::uint8_t, TPortSettingsRecord::Size> DeviceBytes = {
    'O',  'S',  'T',  'R',  'E',  'L',  'D',  'E',  'V', // 0..8: a name plate
    0xA0,                                                // 9: upper bits of BaudCode
    0x40,                                                // 10: upper bits of LineControl
    0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, // 11..23
    0x00,       // 24: Command, written per record
    0xC5, 0xC6, // 25..26
    0x00, 0x82, // 27..28: HandshakeFlags bits 9, 15
    0xDD};      // 29

// None breaks out to the shared return, so a value outside the enum is also shown as "none".
QString ParityText(TParity parity) {
    switch (parity) {
    case TParity::Odd:
        return QStringLiteral("odd");
    case TParity::Even:
        return QStringLiteral("even");
    case TParity::None:
        break;
    }
    return QStringLiteral("none");
}

QString HandshakeText(THandshake handshake) {
    switch (handshake) {
    case THandshake::RtsCts:
        return QStringLiteral("RTS/CTS");
    case THandshake::XonXoff:
        return QStringLiteral("XON/XOFF");
    case THandshake::None:
        break;
    }
    return QStringLiteral("none");
}

} // namespace

// Same order as TextsOf: baud, parity, data bits, stop bits, handshake.
QString Describe(const TLineSettings& settings) {
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(settings.Baudrate)
        .arg(ParityText(settings.Parity))
        .arg(settings.Databits)
        .arg(settings.Stopbits)
        .arg(HandshakeText(settings.Handshake));
}

TPortSettingsTexts TextsOf(const TLineSettings& settings) {
    return TPortSettingsTexts{std::to_string(settings.Baudrate),
                              ParityText(settings.Parity).toStdString(),
                              std::to_string(settings.Databits), std::to_string(settings.Stopbits),
                              HandshakeText(settings.Handshake).toStdString()};
}

TPortSettingsRecord InitialDeviceRecord(const TLineSettings& settings) {
    TPortSettingsRecord record;
    // Starts from DeviceBytes so the record carries the device's bytes, and WriteSettings then
    // encodes the settings and sets the command.
    record.Bytes = DeviceBytes;
    WriteSettings(record, settings);
    return record;
}

void WriteSettings(TPortSettingsRecord& record, const TLineSettings& settings) {
    // Every rate we hold comes from the baud table, so the encoding's integer conversion holds.
    EncodePortSettings(record, TextsOf(settings));
    // Set after encoding, so every record the server sends carries CommandReport whatever the
    // encoding wrote.
    record.SetCommand(CommandReport);
}

TLineSettings RequestedSettings(const TPortSettingsRecord& record, const TLineSettings& current,
                                QStringList& notes) {
    const TPortSettingsTexts texts = DecodePortSettings(record);
    TLineSettings wanted = current;
    // An empty Baudrate means the baud code maps to no rate. The current rate is then kept and the
    // masked code is reported.
    if (texts.Baudrate) {
        wanted.Baudrate = std::stoi(*texts.Baudrate);
    } else {
        notes << QStringLiteral("baud code %1 has no rate; keeping %2")
                     .arg(record.BaudCode() & BaudCodeMask)
                     .arg(current.Baudrate);
    }
    // No note is raised for the other settings. Any parity text but "none" or "odd" becomes Even,
    // any data bits but "8" become 7, and any stop bits but "2" become 1.
    wanted.Parity = texts.Parity == "none"  ? TParity::None
                    : texts.Parity == "odd" ? TParity::Odd
                                            : TParity::Even;
    wanted.Databits = texts.Databits == "8" ? 8 : 7;
    wanted.Stopbits = texts.Stopbits == "2" ? 2 : 1;
    if (texts.Handshake == "none") {
        wanted.Handshake = THandshake::None;
    } else if (texts.Handshake == "RTS/CTS") {
        wanted.Handshake = THandshake::RtsCts;
    } else if (texts.Handshake == "XON/XOFF") {
        wanted.Handshake = THandshake::XonXoff;
    } else {
        // The masked flags are printed as four hex digits, so 0xa appears as "000a".
        notes << QStringLiteral("handshake flags 0x%1 name no flow control; keeping %2")
                     .arg(record.HandshakeFlags() & HandshakeSelectMask, 4, 16, QLatin1Char('0'))
                     .arg(HandshakeText(current.Handshake));
    }
    return wanted;
}

QStringList DeviceByteDifferences(const TPortSettingsRecord& sent, const TPortSettingsRecord& own) {
    QStringList differences;
    // The Command byte has mask zero and so never differs. For example, byte 10 sent as 0x5f and
    // kept as 0x40 both mask with 0xE0 to 0x40, so no line is added. Byte 11 sent as 0x00 gives
    // "byte 11: 0x00, expected 0xb1".
    for (std::size_t i = 0; i < TPortSettingsRecord::Size; ++i) {
        const std::uint8_t mask = DeviceBitMask[i];
        if ((sent.Bytes[i] & mask) == (own.Bytes[i] & mask))
            continue;
        differences << QStringLiteral("byte %1: 0x%2, expected 0x%3")
                           .arg(i)
                           .arg(sent.Bytes[i] & mask, 2, 16, QLatin1Char('0'))
                           .arg(own.Bytes[i] & mask, 2, 16, QLatin1Char('0'));
    }
    return differences;
}

QString HexDump(QByteArrayView bytes) {
    // Lower-case hex pairs separated by single spaces.
    return QString::fromLatin1(bytes.toByteArray().toHex(' '));
}
