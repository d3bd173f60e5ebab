#include "model/ByteForms.h"

#include <QChar>

namespace {

constexpr char16_t hexDigit(int v) {
    return static_cast<char16_t>(v < 10 ? u'0' + v : u'A' + v - 10);
}

// The usual names of the C0 control codes. A technician reads a serial protocol by these:
// ACK, NAK, XON = DC1, XOFF = DC3.
constexpr std::array<const char*, 32> controlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

ByteForm bracketed(const char* text) {
    ByteForm form;
    form.chars[0] = u'\u2039';
    qsizetype n = 1;
    for (const char* c = text; *c; ++c)
        form.chars[static_cast<std::size_t>(n++)] = static_cast<char16_t>(*c);
    form.chars[static_cast<std::size_t>(n++)] = u'\u203A';
    form.size = n;
    return form;
}

// Whether a character shows as itself: not a control or format character (the soft hyphen is
// one), not unassigned, not a blank other than the space, and not a guillemet of the forms.
bool showsAsItself(char16_t c) {
    if (c == CodePage::NoCharacter || c == u'\u2039' || c == u'\u203A')
        return false;
    if (c == u' ')
        return true;
    switch (QChar::category(char32_t(c))) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

} // namespace

ByteFormTable MakeByteForms(const CodePage& codePage) {
    ByteFormTable forms{};
    for (int b = 0; b < 256; ++b) {
        ByteForm& form = forms[static_cast<std::size_t>(b)];
        const char16_t c = codePage.Character(static_cast<unsigned char>(b));
        if (b >= 0x20 && b != 0x7F && showsAsItself(c)) {
            form.chars[0] = c;
            form.size = 1;
        } else if (b < 0x20) {
            form = bracketed(controlNames[static_cast<std::size_t>(b)]);
        } else if (b == 0x7F) {
            form = bracketed("DEL");
        } else {
            const char hex[3] = {static_cast<char>(hexDigit(b >> 4)),
                                 static_cast<char>(hexDigit(b & 0xF)), 0};
            form = bracketed(hex);
        }
    }
    return forms;
}

const ByteFormTable& LatinByteForms() {
    static const ByteFormTable forms = MakeByteForms(CodePage::Latin1());
    return forms;
}

const ByteFormTable& SystemByteForms() {
    static const ByteFormTable forms = MakeByteForms(CodePage::System());
    return forms;
}
