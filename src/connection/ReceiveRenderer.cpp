#include "connection/ReceiveRenderer.h"

#include <algorithm>
#include <array>

namespace {

// The characters one byte (other than CR and LF) is shown as: at most five.
struct Glyph {
    std::array<char16_t, 5> chars{};
    qsizetype size = 0;
    ReceiveRenderer::Last kind = ReceiveRenderer::Last::Form;
};

constexpr char16_t hexDigit(int v) {
    return static_cast<char16_t>(v < 10 ? u'0' + v : u'A' + v - 10);
}

// The usual names of the C0 control codes, 0x00 to 0x1F (TAB, LF and CR are never shown by
// name). A technician reads a serial protocol by these: ACK, NAK, XON = DC1, XOFF = DC3.
constexpr std::array<const char*, 32> controlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

constexpr Glyph bracketed(const char* text) {
    Glyph g;
    g.chars[0] = u'\u2039';
    qsizetype n = 1;
    for (const char* c = text; *c; ++c)
        g.chars[static_cast<size_t>(n++)] = static_cast<char16_t>(*c);
    g.chars[static_cast<size_t>(n++)] = u'\u203A';
    g.size = n;
    return g;
}

constexpr std::array<Glyph, 256> makeGlyphs() {
    std::array<Glyph, 256> glyphs{};
    for (int b = 0; b < 256; ++b) {
        Glyph& g = glyphs[b];
        if (b == 0x09 || (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b != 0xAD)) {
            g.chars[0] = static_cast<char16_t>(b); // Latin-1, and TAB as itself
            g.size = 1;
            g.kind =
                b == ' ' || b == '\t' ? ReceiveRenderer::Last::Blank : ReceiveRenderer::Last::Text;
        } else if (b < 0x20) {
            // By name between single guillemets, which no received byte renders as, so the
            // form cannot be faked. The Unicode control pictures would say the same in one
            // character, but at the window's font size they are too small to read.
            g = bracketed(controlNames[static_cast<size_t>(b)]);
        } else if (b == 0x7F) {
            g = bracketed("DEL");
        } else {
            // C1 controls have no names in common use: their code in hex, in the same
            // brackets. The soft hyphen too: drawn only where a line wraps, it would be
            // invisible. And the no-break space, which looks like a blank and is copied out
            // as one.
            const char hex[3] = {static_cast<char>(hexDigit(b >> 4)),
                                 static_cast<char>(hexDigit(b & 0xF)), 0};
            g = bracketed(hex);
        }
    }
    return glyphs;
}

constexpr std::array<Glyph, 256> glyphs = makeGlyphs();

} // namespace

ReceiveRenderer::ReceiveRenderer(qsizetype maxLineLength)
    : maxLineLength_(std::max<qsizetype>(maxLineLength, MaxFormLength)) {}

void ReceiveRenderer::Reset() {
    afterCr_ = false;
    column_ = 0;
    last_ = Last::LineStart;
}

void ReceiveRenderer::Skip(QByteArrayView skipped) {
    if (!skipped.isEmpty())
        afterCr_ = skipped.back() == '\r';
    column_ = 0;
    last_ = Last::LineStart;
}

QString ReceiveRenderer::Render(QByteArrayView bytes, Breaks* breaks) {
    // Worst case: a form, a wrap point and a display break per byte.
    QString out;
    out.resize(bytes.size() * (MaxCharactersPerByte + 1) + 1);
    char16_t* p = reinterpret_cast<char16_t*>(out.data());
    char16_t* const begin = p;
    if (breaks) {
        breaks->kinds.clear();
        breaks->previousCrIsCrLf = false;
    }
    // The state in locals, which the compiler keeps in registers.
    bool afterCr = afterCr_;
    qsizetype column = column_;
    Last last = last_;
    const auto lineBreak = [&](ReceiveLineBreak kind) {
        *p++ = u'\n';
        column = 0;
        last = Last::LineStart;
        if (breaks)
            breaks->kinds.append(char(kind));
    };

    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\r') {
            lineBreak(ReceiveLineBreak::Cr);
            afterCr = true;
            continue;
        }
        if (b == '\n') {
            if (!afterCr)
                lineBreak(ReceiveLineBreak::Lf);
            else if (breaks && !breaks->kinds.isEmpty())
                breaks->kinds.back() = char(ReceiveLineBreak::CrLf);
            else if (breaks)
                breaks->previousCrIsCrLf = true;
            afterCr = false;
            continue;
        }
        afterCr = false;
        const Glyph& g = glyphs[b];
        if (g.kind != Last::Form && last != Last::Form) {
            // A character after a character: most bytes, so the short way.
            if (column >= maxLineLength_)
                lineBreak(ReceiveLineBreak::Display);
            *p++ = g.chars[0];
            ++column;
            last = g.kind;
            continue;
        }
        // A wrap point between a form and what is next to it on the line, unless that is a
        // blank, after which the widget may break anyway.
        const bool form = g.size > 1;
        bool wrapPoint = last == Last::Form ? g.kind != Last::Blank : form && last == Last::Text;
        // Breaking only when more text follows keeps a line of exactly the bound that ends in
        // a real break from getting an empty display line after it.
        if (column + (wrapPoint ? 1 : 0) + g.size > maxLineLength_) {
            lineBreak(ReceiveLineBreak::Display);
            wrapPoint = false;
        }
        if (wrapPoint) {
            *p++ = WrapPoint;
            ++column;
        }
        if (!form) {
            *p++ = g.chars[0];
        } else {
            for (qsizetype i = 0; i < g.size; ++i)
                *p++ = g.chars[static_cast<size_t>(i)];
        }
        column += g.size;
        last = g.kind;
    }
    afterCr_ = afterCr;
    column_ = column;
    last_ = last;
    out.truncate(p - begin);
    return out;
}
