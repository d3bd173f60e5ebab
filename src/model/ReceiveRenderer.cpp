#include "model/ReceiveRenderer.h"

#include "model/ByteForms.h"

#include <algorithm>
#include <array>

namespace {

// The characters one byte (other than CR and LF) is shown as, and what kind of thing it is on
// the line: the forms every view shares, and TAB as itself, since the area is read as text and
// a tab lays out as one.
struct Glyph {
    std::array<char16_t, 5> chars{};
    qsizetype size = 0;
    ReceiveRenderer::Last kind = ReceiveRenderer::Last::Form;
};

std::array<Glyph, 256> makeGlyphs() {
    const ByteFormTable& forms = SystemByteForms();
    std::array<Glyph, 256> glyphs{};
    for (int b = 0; b < 256; ++b) {
        Glyph& g = glyphs[static_cast<std::size_t>(b)];
        if (b == '\t') {
            g.chars[0] = u'\t';
            g.size = 1;
            g.kind = ReceiveRenderer::Last::Blank;
            continue;
        }
        const ByteForm& form = forms[static_cast<std::size_t>(b)];
        g.chars = form.chars;
        g.size = form.size;
        g.kind = form.size > 1 ? ReceiveRenderer::Last::Form
                 : b == ' '    ? ReceiveRenderer::Last::Blank
                               : ReceiveRenderer::Last::Text;
    }
    return glyphs;
}

// In the window's code page, made once.
const std::array<Glyph, 256>& systemGlyphs() {
    static const std::array<Glyph, 256> glyphs = makeGlyphs();
    return glyphs;
}

} // namespace

static_assert(ReceiveRenderer::MaxFormLength == MaxByteFormLength);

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
    const std::array<Glyph, 256>& glyphs = systemGlyphs();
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
