#pragma once

// The 8-bit text of the window: which character each byte reads as, and which byte a character
// goes out as. Where the system's code page is a single-byte one (Windows' ANSI code pages:
// Windows-1252 reads 0x80 as the euro sign), the window reads and writes its text in it; on
// other systems, and with a multi-byte code page, in Latin-1, where every byte is the character
// of the same number. One file per system gives the system's (CodePage_unix.cpp,
// CodePage_win.cpp).

#include <QString>

#include <array>
#include <utility>

class CodePage {
public:
    // The character of a byte the code page leaves undefined.
    static constexpr char16_t NoCharacter = u'\uFFFF';

    // chars: the character of each byte, NoCharacter for one with none.
    CodePage(QString name, const std::array<char16_t, 256>& chars);

    // Every byte the character of the same number.
    static const CodePage& Latin1();
    // The one the window uses, decided once.
    static const CodePage& System();

    // "Latin-1", "Windows-1252".
    const QString& Name() const { return name_; }
    // The character a byte reads as, NoCharacter for none.
    char16_t Character(unsigned char byte) const { return chars_[byte]; }
    bool HasCharacter(unsigned char byte) const { return chars_[byte] != NoCharacter; }
    // The byte a character goes out as, -1 for a character with none (every character outside
    // the Basic Multilingual Plane among them).
    int Byte(char32_t character) const;

private:
    QString name_;
    std::array<char16_t, 256> chars_{};
    // (character, byte), ordered by character.
    std::array<std::pair<char16_t, unsigned char>, 256> bytes_{};
    int byteCount_ = 0;
};
