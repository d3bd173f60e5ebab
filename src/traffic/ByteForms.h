#pragma once

#include <QtGlobal>

#include <array>

// How one byte read as Latin-1 is shown where a person reads what a device sent: the character
// itself where it is printable, and otherwise a visible form between single guillemets, which
// no byte reads as, so a form cannot be faked: the name of a C0 control (‹STX›, ‹HT›, ‹CR›),
// ‹DEL›, and for the C1 controls, which have no names in common use, their code in hex (‹85›).
// The soft hyphen is shown in hex too, as it is drawn only where a line wraps, and so is the
// no-break space, which looks like a blank and is copied out as one. The Unicode control
// pictures would say the same in one character, but at the windows' font size they are too
// small to read.
struct ByteForm {
    std::array<char16_t, 5> chars{};
    qsizetype size = 0;
};

namespace byteforms_detail {

constexpr char16_t HexDigit(int v) {
    return static_cast<char16_t>(v < 10 ? u'0' + v : u'A' + v - 10);
}

// The usual names of the C0 control codes. A technician reads a serial protocol by these:
// ACK, NAK, XON = DC1, XOFF = DC3.
constexpr std::array<const char*, 32> ControlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

constexpr ByteForm Bracketed(const char* text) {
    ByteForm form;
    form.chars[0] = u'\u2039';
    qsizetype n = 1;
    for (const char* c = text; *c; ++c)
        form.chars[static_cast<std::size_t>(n++)] = static_cast<char16_t>(*c);
    form.chars[static_cast<std::size_t>(n++)] = u'\u203A';
    form.size = n;
    return form;
}

constexpr std::array<ByteForm, 256> MakeByteForms() {
    std::array<ByteForm, 256> forms{};
    for (int b = 0; b < 256; ++b) {
        ByteForm& form = forms[static_cast<std::size_t>(b)];
        if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b != 0xAD)) {
            form.chars[0] = static_cast<char16_t>(b);
            form.size = 1;
        } else if (b < 0x20) {
            form = Bracketed(ControlNames[static_cast<std::size_t>(b)]);
        } else if (b == 0x7F) {
            form = Bracketed("DEL");
        } else {
            const char hex[3] = {static_cast<char>(HexDigit(b >> 4)),
                                 static_cast<char>(HexDigit(b & 0xF)), 0};
            form = Bracketed(hex);
        }
    }
    return forms;
}

} // namespace byteforms_detail

// The longest form of one byte (‹NUL›).
inline constexpr qsizetype MaxByteFormLength = 5;

// The form of each byte, 0x00 to 0xFF. Every control byte has its name here, TAB, CR and LF
// included; where a view keeps them as themselves (the receive area), it does so before this.
inline constexpr std::array<ByteForm, 256> LatinByteForms = byteforms_detail::MakeByteForms();
