#pragma once

#include "platform/CodePage.h"

#include <QtGlobal>

#include <array>

// How one byte is shown where a person reads what a device sent: the character it reads as in
// the window's code page where that is printable, and otherwise a visible form between single
// guillemets, which no byte reads as as itself, so a form cannot be faked: the name of a C0
// control (‹STX›, ‹HT›, ‹CR›), ‹DEL›, and for any other byte, which has no name in common use
// (the C1 controls, a byte the code page leaves undefined), its code in hex (‹85›). The soft
// hyphen is shown in hex too, as it is drawn only where a line wraps, and so is the no-break
// space, which looks like a blank and is copied out as one, and so are the guillemets where the
// code page has them (0x8B and 0x9B in Windows-1252). The Unicode control pictures would say the
// same in one character, but at the windows' font size they are too small to read.
struct ByteForm {
    std::array<char16_t, 5> chars{};
    qsizetype size = 0;
};

// The longest form of one byte (‹NUL›).
inline constexpr qsizetype MaxByteFormLength = 5;

using ByteFormTable = std::array<ByteForm, 256>;

// The form of each byte, 0x00 to 0xFF, in a code page. Every control byte has its name here, TAB,
// CR and LF included; where a view keeps them as themselves (the receive area), it does so
// before this.
ByteFormTable MakeByteForms(const CodePage& codePage);

// The forms in Latin-1 (for the ASCII bytes of UTF-8 text) and in the window's code page, made
// once.
const ByteFormTable& LatinByteForms();
const ByteFormTable& SystemByteForms();
