// Fuzz target: the receive area's renderer against a model of the byte mapping that the README
// documents, written here again from that table without looking at the renderer.
//
// The input's front is the byte stream, its back the script: the line length bound (the
// default 1024 or a small one, so that the display break comes up often), the sizes of the
// pieces the stream arrives in, and now and then a Reset() that starts a new stream. The
// renderer's output, piece after piece, must equal the model's rendering of each whole stream.
// The model knows nothing of pieces, so a CR LF split across two pieces must come out as the
// one break it is in the whole stream.

#include "model/ReceiveRenderer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

std::u16string Bracketed(const char* inner) {
    std::u16string out(1, u'\u2039');
    for (const char* c = inner; *c; ++c)
        out += static_cast<char16_t>(*c);
    return out + u'\u203A';
}

// One byte other than CR and LF, as the table shows it.
std::u16string Shown(unsigned char b) {
    static const char* const names[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                          "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                          "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                          "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    if (b == 0x09)
        return u"\t";
    if (b <= 0x1F)
        return Bracketed(names[b]);
    if (b == 0x7F)
        return Bracketed("DEL");
    if ((b >= 0x80 && b <= 0xA0) || b == 0xAD) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        return Bracketed(hex);
    }
    return std::u16string(1, static_cast<char16_t>(b)); // Latin-1
}

bool Blank(const std::u16string& symbol) {
    return symbol == u" " || symbol == u"\t";
}

// Whether a wrap point goes between two symbols next to each other on a line: beside a form,
// unless the other one is a blank.
bool WrapPointBetween(const std::u16string& a, const std::u16string& b) {
    return (a.size() > 1 || b.size() > 1) && !Blank(a) && !Blank(b);
}

// A whole stream: first its lines (cut at CR LF, lone LF, lone CR), then each line folded so
// that no display line is longer than bound, a symbol never cut in two, nor cut off from its
// wrap point.
std::u16string Model(const std::vector<unsigned char>& stream, std::size_t bound) {
    std::vector<std::vector<std::u16string>> lines(1);
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const unsigned char b = stream[i];
        if (b == '\r' || b == '\n') {
            if (b == '\r' && i + 1 < stream.size() && stream[i + 1] == '\n')
                ++i;
            lines.emplace_back();
        } else {
            lines.back().push_back(Shown(b));
        }
    }
    std::u16string out;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        if (l > 0)
            out += u'\n';
        std::size_t length = 0;
        const std::u16string* previous = nullptr;
        for (const std::u16string& symbol : lines[l]) {
            bool wrapPoint = length > 0 && WrapPointBetween(*previous, symbol);
            if (length + (wrapPoint ? 1 : 0) + symbol.size() > bound) {
                out += u'\n';
                length = 0;
                wrapPoint = false;
            }
            if (wrapPoint) {
                out += u'\u200B';
                ++length;
            }
            out += symbol;
            length += symbol.size();
            previous = &symbol;
        }
    }
    return out;
}

// What the README promises of any output: no character that is invisible (but the zero-width
// wrap points) or that the widget would change, and no display line longer than bound.
void CheckVisible(const std::u16string& text, std::size_t bound) {
    std::size_t length = 0;
    for (const char16_t c : text) {
        CHECK(c == u'\n' || c == u'\t' || c >= 0x20);
        CHECK(!(c >= 0x7F && c <= 0xA0) && c != 0xAD);
        length = c == u'\n' ? 0 : length + 1;
        CHECK(length <= bound);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const auto choice = in.ConsumeIntegral<std::uint8_t>();
    const qsizetype bound =
        choice < 128 ? ReceiveRenderer::MaxLineLength : 5 + static_cast<qsizetype>(choice % 60);
    ReceiveRenderer renderer(bound);
    CHECK(renderer.GetMaxLineLength() == bound);

    std::vector<unsigned char> stream;
    std::u16string rendered;
    const auto compare = [&] {
        const std::u16string expected = Model(stream, static_cast<std::size_t>(bound));
        CHECK(rendered == expected);
        CheckVisible(rendered, static_cast<std::size_t>(bound));
    };
    while (in.remaining_bytes() > 0) {
        const auto step = in.ConsumeIntegral<std::uint16_t>();
        if (step % 64 == 63) {
            compare();
            renderer.Reset();
            stream.clear();
            rendered.clear();
            continue;
        }
        const std::string piece = in.ConsumeBytesAsString(step % 2048);
        const QString out = renderer.Render(QByteArrayView(piece.data(), piece.size()));
        rendered.append(reinterpret_cast<const char16_t*>(out.utf16()),
                        static_cast<std::size_t>(out.size()));
        stream.insert(stream.end(), piece.begin(), piece.end());
    }
    compare();
    return 0;
}
