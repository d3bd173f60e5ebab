#include "connection/ReceiveRenderer.h"

#include "traffic/ByteForms.h"

#include <algorithm>

static_assert(ReceiveRenderer::MaxFormLength == MaxByteFormLength);

ReceiveRenderer::ReceiveRenderer(qsizetype maxLineLength)
    : maxLineLength_(std::max<qsizetype>(maxLineLength, MaxFormLength)) {}

void ReceiveRenderer::Reset() {
    afterCr_ = false;
    column_ = 0;
}

QString ReceiveRenderer::Render(QByteArrayView bytes) {
    // Worst case: five characters per byte plus a display break before each.
    QString out;
    out.resize(bytes.size() * 6 + 1);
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
        // TAB as itself: the receive area is read as text, and a tab lays out as one.
        static constexpr ByteForm tab = {{u'\t'}, 1};
        const ByteForm& g = b == '\t' ? tab : LatinByteForms[b];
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
