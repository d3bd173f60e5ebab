/*
 * Builds a code page from its byte-to-character table and keeps a reverse list of (character,
 * byte) pairs sorted by character, which Byte searches with a binary search. Latin-1 is built
 * once, on first use.
 */
#include "platform/CodePage.h"

#include <algorithm>

CodePage::CodePage(QString name, const std::array<char16_t, 256>& chars)
    : name_(std::move(name))
    , chars_(chars) {
    // A byte marked NoCharacter gets no reverse entry, so byteCount_ counts only the bytes that
    // read as a character.
    for (int b = 0; b < 256; ++b) {
        if (chars_[static_cast<std::size_t>(b)] != NoCharacter)
            bytes_[static_cast<std::size_t>(byteCount_++)] = {chars_[static_cast<std::size_t>(b)],
                                                              static_cast<unsigned char>(b)};
    }
    // A character two bytes read as goes out as the first of them.
    std::stable_sort(bytes_.begin(), bytes_.begin() + byteCount_,
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

const CodePage& CodePage::Latin1() {
    static const CodePage latin1 = [] {
        std::array<char16_t, 256> chars{};
        for (int b = 0; b < 256; ++b)
            chars[static_cast<std::size_t>(b)] = static_cast<char16_t>(b);
        return CodePage(QStringLiteral("Latin-1"), chars);
    }();
    return latin1;
}

int CodePage::Byte(char32_t character) const {
    // This rejects NoCharacter itself and everything above U+FFFF, so the cast below never cuts a
    // value short.
    if (character >= NoCharacter)
        return -1;
    const auto c = static_cast<char16_t>(character);
    const auto end = bytes_.begin() + byteCount_;
    const auto it = std::lower_bound(bytes_.begin(), end, c,
                                     [](const auto& entry, char16_t v) { return entry.first < v; });
    // In Latin-1, U+00E9 finds the pair (0xE9, 0xE9) and returns 233.
    return it != end && it->first == c ? it->second : -1;
}
