#include "platform/CodePage.h"

#include <windows.h>

namespace {

// "Windows-1252" for the ANSI code pages of that name, else "code page N".
QString nameOf(UINT cp) {
    if (cp == 874 || (cp >= 1250 && cp <= 1258))
        return QStringLiteral("Windows-%1").arg(cp);
    return QStringLiteral("code page %1").arg(cp);
}

} // namespace

// A code page's table from the system. A byte the system cannot convert has no character, nor
// has one it gives as a C1 control: the ANSI code pages leave those bytes undefined (0x81, 0x8D,
// 0x8F, 0x90 and 0x9D in Windows-1252), and the system fills each hole with the control of the
// same number.
CodePage CodePageFromSystem(UINT cp) {
    std::array<char16_t, 256> chars{};
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        wchar_t wide = 0;
        const int n = ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, &byte, 1, &wide, 1);
        char16_t c = n == 1 ? static_cast<char16_t>(wide) : CodePage::NoCharacter;
        if (b >= 0x80 && ((c >= 0x80 && c <= 0x9F) || c == u'\uFFFD'))
            c = CodePage::NoCharacter;
        chars[static_cast<std::size_t>(b)] = c;
    }
    return CodePage(nameOf(cp), chars);
}

const CodePage& CodePage::System() {
    static const CodePage system = [] {
        const UINT cp = ::GetACP();
        CPINFO info{};
        if (::GetCPInfo(cp, &info) && info.MaxCharSize == 1)
            return CodePageFromSystem(cp);
        return Latin1();
    }();
    return system;
}
