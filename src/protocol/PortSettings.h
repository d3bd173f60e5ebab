#pragma once

// The device server's serial line settings as the 30-byte record exchanged on the control
// connection, and its conversion to and from the five setting texts.
//
// Only BaudCode, LineControl, Command and HandshakeFlags mean something to the client; every
// other byte, and the bits the conversions ignore, belong to the device and go back to it as
// it last sent them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct TPortSettingsRecord {
    static constexpr std::size_t Size = 30;
    static constexpr std::size_t BaudCodeOffset = 9;
    static constexpr std::size_t LineControlOffset = 10;
    static constexpr std::size_t CommandOffset = 24;
    static constexpr std::size_t HandshakeFlagsOffset = 27; // 16 bits, little-endian, odd offset

    std::array<std::uint8_t, Size> Bytes{};

    std::uint8_t BaudCode() const { return Bytes[BaudCodeOffset]; }
    void SetBaudCode(std::uint8_t v) { Bytes[BaudCodeOffset] = v; }
    std::uint8_t LineControl() const { return Bytes[LineControlOffset]; }
    void SetLineControl(std::uint8_t v) { Bytes[LineControlOffset] = v; }
    std::uint8_t Command() const { return Bytes[CommandOffset]; }
    void SetCommand(std::uint8_t v) { Bytes[CommandOffset] = v; }
    std::uint16_t HandshakeFlags() const {
        return static_cast<std::uint16_t>(Bytes[HandshakeFlagsOffset] |
                                          (Bytes[HandshakeFlagsOffset + 1] << 8));
    }
    void SetHandshakeFlags(std::uint16_t v) {
        Bytes[HandshakeFlagsOffset] = static_cast<std::uint8_t>(v & 0xFF);
        Bytes[HandshakeFlagsOffset + 1] = static_cast<std::uint8_t>(v >> 8);
    }

    friend bool operator==(const TPortSettingsRecord&, const TPortSettingsRecord&) = default;
};
static_assert(sizeof(TPortSettingsRecord) == TPortSettingsRecord::Size);

// Bits 0..4 of BaudCode select the rate.
inline constexpr std::uint8_t BaudCodeMask = 0x1F;
// LineControl bits, laid out as a 16550 UART's line control register.
inline constexpr std::uint8_t LineWordLengthMask = 0x03; // 3 = 8 data bits, 2 = 7 data bits
inline constexpr std::uint8_t LineTwoStopBits = 0x04;
inline constexpr std::uint8_t LineParityEnable = 0x08;
inline constexpr std::uint8_t LineEvenParity = 0x10;
// HandshakeFlags: the bits that select the flow control, and the values they take.
inline constexpr std::uint16_t HandshakeSelectMask = 0x3CFF;
inline constexpr std::uint16_t HandshakeKeepMask = 0xC300;
inline constexpr std::uint16_t HandshakeNone = 0x3003;
inline constexpr std::uint16_t HandshakeRtsCts = 0x0091;
inline constexpr std::uint16_t HandshakeXonXoff = 0x3C0F;
// The Command value of a record that the client sends.
inline constexpr std::uint8_t CommandSet = 2;

// Baud rate of each code; 0 where a code has no rate (code 4). Codes 17..31 have none either.
inline constexpr std::array<int, 17> BaudCodeTable = {57600, 38400, 19200,  9600,   0,   4800,
                                                      2400,  1200,  600,    300,    150, 230400,
                                                      75,    50,    153600, 115200, 110};

// The rate of a baud code (bits 0..4 only), or nothing for a code without a rate.
std::optional<int> BaudRateOfCode(int code);
// The code of a rate, or nothing when the table has no such rate.
std::optional<int> BaudCodeOfRate(int rate);

// The five settings as the window shows them. In a decoding, Baudrate is absent when the
// record's code has no rate.
struct TPortSettingsTexts {
    std::optional<std::string> Baudrate;
    std::string Parity;
    std::string Databits;
    std::string Stopbits;
    std::string Handshake;

    friend bool operator==(const TPortSettingsTexts&, const TPortSettingsTexts&) = default;
};

// Reads BaudCode, LineControl and HandshakeFlags; never fails.
TPortSettingsTexts DecodePortSettings(const TPortSettingsRecord& record);

// Writes BaudCode, LineControl, HandshakeFlags and Command from the texts (comparisons exact
// and case-sensitive). Throws EConvertError when Baudrate is not an integer (or absent); the
// record then has its baud code bits cleared and is otherwise unchanged.
void EncodePortSettings(TPortSettingsRecord& record, const TPortSettingsTexts& texts);

// The one settings record of the process: 30 zero bytes at start, never cleared.
extern TPortSettingsRecord PortSettings;
