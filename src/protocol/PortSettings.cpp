/*
 * Converts between the settings record and the five texts the window shows: decoding reads the
 * baud code, line control and handshake fields, and encoding writes them from the texts while
 * keeping every bit the texts do not cover, then sets Command. The two lookups search the header's
 * baud table in both directions.
 */
#include "protocol/PortSettings.h"

#include "platform/StrToInt.h"

TPortSettingsRecord PortSettings;

std::optional<int> BaudRateOfCode(int code) {
    // Negative codes, codes past the table and code 4, whose entry is 0, all give nothing.
    if (code < 0 || code >= static_cast<int>(BaudCodeTable.size()) || BaudCodeTable[code] == 0)
        return std::nullopt;
    return BaudCodeTable[code];
}

std::optional<int> BaudCodeOfRate(int rate) {
    // Rate 0 is refused first; otherwise the search would find code 4's empty entry.
    if (rate == 0)
        return std::nullopt;
    for (std::size_t code = 0; code < BaudCodeTable.size(); ++code) {
        if (BaudCodeTable[code] == rate)
            return static_cast<int>(code);
    }
    return std::nullopt;
}

TPortSettingsTexts DecodePortSettings(const TPortSettingsRecord& record) {
    TPortSettingsTexts texts;
    // Only the low five bits choose the rate. Example: a byte of 0x23 masks to code 3 and reads
    // 9600, while 0x31 masks to 17, past the table, so Baudrate stays absent.
    if (const auto rate = BaudRateOfCode(record.BaudCode() & BaudCodeMask))
        texts.Baudrate = std::to_string(*rate);

    const std::uint8_t line = record.LineControl();
    if (!(line & LineParityEnable))
        texts.Parity = "none";
    else
        texts.Parity = (line & LineEvenParity) ? "even" : "odd";
    texts.Databits = (line & LineWordLengthMask) == LineWordLengthMask ? "8" : "7";
    texts.Stopbits = (line & LineTwoStopBits) ? "2" : "1";

    switch (record.HandshakeFlags() & HandshakeSelectMask) {
    case HandshakeNone:
        texts.Handshake = "none";
        break;
    case HandshakeRtsCts:
        texts.Handshake = "RTS/CTS";
        break;
    case HandshakeXonXoff:
        texts.Handshake = "XON/XOFF";
        break;
    default:
        texts.Handshake = "special";
        break;
    }
    return texts;
}

void EncodePortSettings(TPortSettingsRecord& record, const TPortSettingsTexts& texts) {
    // The baud bits are cleared and stored before StrToInt runs, so a throw leaves the record with
    // only those bits changed.
    std::uint8_t baud = record.BaudCode() & static_cast<std::uint8_t>(~BaudCodeMask);
    record.SetBaudCode(baud);
    const int rate = StrToInt(texts.Baudrate.value_or(std::string()));
    // A rate the table does not know leaves code 0 (57600).
    if (const auto code = BaudCodeOfRate(rate))
        baud |= static_cast<std::uint8_t>(*code);
    record.SetBaudCode(baud);

    std::uint8_t line = record.LineControl();
    if (texts.Parity == "none") {
        line &= static_cast<std::uint8_t>(~LineParityEnable);
    } else {
        line |= LineParityEnable;
        if (texts.Parity == "odd")
            line &= static_cast<std::uint8_t>(~LineEvenParity);
        else
            line |= LineEvenParity;
    }
    // Both length bits are set, and bit 0 is then cleared for "7", giving 3 or 2; any Databits
    // text other than "7" writes 8 bits.
    line |= LineWordLengthMask;
    if (texts.Databits == "7")
        line &= static_cast<std::uint8_t>(~0x01);
    if (texts.Stopbits == "2")
        line |= LineTwoStopBits;
    else
        line &= static_cast<std::uint8_t>(~LineTwoStopBits);
    record.SetLineControl(line);

    // Any Handshake text other than the three names, "special" included, leaves the select bits
    // zero, and a zero decodes as "special" again.
    std::uint16_t flags = record.HandshakeFlags() & HandshakeKeepMask;
    if (texts.Handshake == "none")
        flags |= HandshakeNone;
    else if (texts.Handshake == "RTS/CTS")
        flags |= HandshakeRtsCts;
    else if (texts.Handshake == "XON/XOFF")
        flags |= HandshakeXonXoff;
    record.SetHandshakeFlags(flags);

    record.SetCommand(CommandSet);
}
