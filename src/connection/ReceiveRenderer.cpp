#include "connection/ReceiveRenderer.h"

#include <algorithm>
#include <array>

namespace {

// The characters one byte (other than CR and LF) is shown as: at most four.
struct Glyph {
    std::array<char16_t, 4> chars{};
    qsizetype size = 0;
};

constexpr char16_t hexDigit(int v) {
    return static_cast<char16_t>(v < 10 ? u'0' + v : u'A' + v - 10);
}

constexpr std::array<Glyph, 256> makeGlyphs() {
    std::array<Glyph, 256> glyphs{};
    for (int b = 0; b < 256; ++b) {
        Glyph& g = glyphs[b];
        if (b == 0x09 || (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b != 0xAD)) {
            g.chars[0] = static_cast<char16_t>(b); // Latin-1, and TAB as itself
            g.size = 1;
        } else if (b < 0x20) {
            g.chars[0] = static_cast<char16_t>(0x2400 + b); // control pictures: NUL is U+2400
            g.size = 1;
        } else if (b == 0x7F) {
            g.chars[0] = u'\u2421'; // SYMBOL FOR DELETE
            g.size = 1;
        } else {
            // C1 controls have no pictures of their own: their code in hex between single
            // guillemets, which no received byte renders as, so the form cannot be faked.
            // The soft hyphen too: drawn only where a line wraps, it would be invisible. And
            // the no-break space, which looks like a blank and is copied out as one.
            g.chars = {u'\u2039', hexDigit(b >> 4), hexDigit(b & 0xF), u'\u203A'};
            g.size = 4;
        }
    }
    return glyphs;
}

constexpr std::array<Glyph, 256> glyphs = makeGlyphs();

} // namespace

ReceiveRenderer::ReceiveRenderer(qsizetype maxLineLength)
    : maxLineLength_(std::max<qsizetype>(maxLineLength, 4)) {}

void ReceiveRenderer::Reset() {
    afterCr_ = false;
    column_ = 0;
}

QString ReceiveRenderer::Render(QByteArrayView bytes) {
    // Worst case: four characters per byte plus the display breaks between them.
    QString out;
    out.resize(bytes.size() * 5 + 1);
    char16_t* p = reinterpret_cast<char16_t*>(out.data());
    char16_t* const begin = p;

    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\r') {
            *p++ = u'\n';
            column_ = 0;
            afterCr_ = true;
            continue;
        }
        if (b == '\n') {
            if (!afterCr_) {
                *p++ = u'\n';
                column_ = 0;
            }
            afterCr_ = false;
            continue;
        }
        afterCr_ = false;
        const Glyph& g = glyphs[b];
        // Breaking only when more text follows keeps a line of exactly the bound that ends in
        // a real break from getting an empty display line after it.
        if (column_ + g.size > maxLineLength_) {
            *p++ = u'\n';
            column_ = 0;
        }
        for (qsizetype i = 0; i < g.size; ++i)
            *p++ = g.chars[static_cast<size_t>(i)];
        column_ += g.size;
    }
    out.truncate(p - begin);
    return out;
}
