#include "app/WindowFont.h"

#include <QFontDatabase>
#include <QStringList>

#include <windows.h>

namespace {

int CALLBACK takeFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<BYTE*>(found) = font->lfPitchAndFamily;
    return 0;
}

// Whether the system has a face of that name, and it is a sans-serif one (FF_SWISS: Tahoma,
// Segoe UI, Microsoft Sans Serif), as the system describes its faces to programs.
bool isSansSerif(const QString& face) {
    if (face.isEmpty() || face.size() >= LF_FACESIZE)
        return false;
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    face.toWCharArray(wanted.lfFaceName);
    BYTE pitchAndFamily = 0xFF;
    HDC dc = ::GetDC(nullptr);
    ::EnumFontFamiliesExW(dc, &wanted, takeFamily, reinterpret_cast<LPARAM>(&pitchAndFamily), 0);
    ::ReleaseDC(nullptr, dc);
    return pitchAndFamily != 0xFF && (pitchAndFamily & 0xF0) == FF_SWISS;
}

// The face the system's font mapper draws a font in: the named face, its substitute
// ("MS Shell Dlg" is Tahoma's), or where neither is there the mapper's own choice for the
// font's family.
QString drawnFace(const LOGFONTW& font) {
    QString face;
    HDC dc = ::GetDC(nullptr);
    if (HFONT handle = ::CreateFontIndirectW(&font)) {
        const HGDIOBJ before = ::SelectObject(dc, handle);
        wchar_t name[LF_FACESIZE] = {};
        if (::GetTextFaceW(dc, LF_FACESIZE, name) > 0)
            face = QString::fromWCharArray(name);
        ::SelectObject(dc, before);
        ::DeleteObject(handle);
    }
    ::ReleaseDC(nullptr, dc);
    return face;
}

// The faces the system gives dialog text, first as named (Segoe UI on Windows 10 and 11), then
// as drawn; and the face its font mapper draws sans-serif text in when no face is named.
QStringList systemFaces() {
    QStringList faces;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
        faces << QString::fromWCharArray(metrics.lfMessageFont.lfFaceName)
              << drawnFace(metrics.lfMessageFont);
    faces << QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    LOGFONTW sans{};
    sans.lfCharSet = DEFAULT_CHARSET;
    sans.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    faces << drawnFace(sans);
    return faces;
}

} // namespace

// Windows' own 8-point dialog face: "MS Shell Dlg 2" maps to Tahoma on every version, the font
// the layout's sizes were made for. Where Tahoma is missing (a fresh Wine prefix has none), the
// system's sans-serif face for dialog text takes its place, never the serif face that the
// font mapper picks for a name it does not know; such a face (Segoe UI, Liberation Sans under
// Wine) is wider than Tahoma, and at 7.5 points every caption fits, as on Linux.
QFont WindowFont() {
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma"))) {
        font.setFamilies({QStringLiteral("MS Shell Dlg 2"), QStringLiteral("Tahoma")});
        font.setPointSize(8);
        return font;
    }
    QStringList families;
    for (const QString& face : systemFaces()) {
        if (!families.contains(face) && QFontDatabase::hasFamily(face) && isSansSerif(face))
            families << face;
    }
    font.setFamilies(families);
    font.setPointSizeF(7.5);
    return font;
}
