#pragma once

// What the tests expect of the window's 8-bit code page: Windows-1252 on Windows (the Wine
// prefix of the tests has it; tst_codepage checks that), Latin-1 elsewhere. Header only, for
// tests that link no support library.

#include <QString>

#include <array>

#ifdef Q_OS_WIN
inline constexpr bool TestCodePageIs1252 = true;
#else
inline constexpr bool TestCodePageIs1252 = false;
#endif

// Windows-1252 from 0x80 to 0x9F, 0 where it has no character.
inline constexpr std::array<char16_t, 32> Windows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// How a byte from 0x80 to 0x9F is shown: in Latin-1 a C1 control, by its code (‹85›); in
// Windows-1252 its character, but where it has none, and the single guillemets of the forms.
inline QString ExpectedHighForm(int byte) {
    const QString code = QStringLiteral(u"\u2039%1\u203A").arg(byte, 2, 16).toUpper();
    if (!TestCodePageIs1252)
        return code;
    const char16_t c = Windows1252High[static_cast<std::size_t>(byte - 0x80)];
    return c == 0 || c == 0x2039 || c == 0x203A ? code : QString(QChar(c));
}
