#include "model/SendDataText.h"

#include "model/ByteForms.h"
#include "platform/ClipboardText.h"
#include "platform/CodePage.h"

#include <QHash>

namespace {

QString formText(const ByteForm& form) {
    return QString(reinterpret_cast<const QChar*>(form.chars.data()), form.size);
}

// The byte whose form shows a character in the line, -1 for a character shown as itself: a
// byte with a form is shown by it, but the tab and the guillemets of the forms themselves.
int shownByForm(QChar c) {
    if (c == QLatin1Char('\t') || c == QChar(0x2039) || c == QChar(0x203A))
        return -1;
    const int byte = CodePage::System().Byte(c.unicode());
    return byte >= 0 && SystemByteForms()[std::size_t(byte)].size > 1 ? byte : -1;
}

// Each form of the code page, to its byte.
const QHash<QString, char>& formBytes() {
    static const QHash<QString, char> forms = [] {
        QHash<QString, char> table;
        for (int b = 0; b < 256; ++b) {
            const ByteForm& form = SystemByteForms()[std::size_t(b)];
            if (form.size > 1)
                table.insert(formText(form), char(b));
        }
        return table;
    }();
    return forms;
}

// The text with each character that is shown by a form replaced by it; where gives the place
// that old place moves to.
QString shown(const QString& text, qsizetype* where) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (where && *where == i) {
            *where = out.size();
            where = nullptr;
        }
        const int byte = shownByForm(text.at(i));
        if (byte < 0)
            out += text.at(i);
        else
            out += formText(SystemByteForms()[std::size_t(byte)]);
    }
    if (where)
        *where = out.size();
    return out;
}

} // namespace

QString SendDataShown(const QString& text) {
    return shown(WithSystemLineBreaks(text), nullptr);
}

SendDataBytes SendDataWire(const QString& line) {
    const CodePage& codePage = CodePage::System();
    SendDataBytes result;
    result.bytes.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line.at(i) == QChar(0x2039)) {
            // A form is at most MaxByteFormLength characters, its closing guillemet within.
            const qsizetype end =
                QStringView(line).left(i + MaxByteFormLength).indexOf(QChar(0x203A), i + 1);
            if (end > i) {
                const auto form = formBytes().constFind(line.mid(i, end - i + 1));
                if (form != formBytes().cend()) {
                    result.bytes += *form;
                    i = end;
                    continue;
                }
            }
        }
        const int byte = codePage.Byte(line.at(i).unicode());
        if (byte < 0) {
            result.bytes.clear();
            result.refusedAt = i;
            return result;
        }
        result.bytes += char(byte);
    }
    return result;
}

QString SendDataEdited(const QString& input, qsizetype* pos) {
    // Only what is new holds a bare line break: the line's own are forms.
    qsizetype where = *pos;
    const QString withBreaks = WithSystemLineBreaks(input);
    if (withBreaks.size() != input.size()) {
        // Each CR added before the place moves it on by one.
        where += WithSystemLineBreaks(input.left(*pos)).size() - *pos;
    }
    const QString text = shown(withBreaks, &where);
    *pos = where;
    return text;
}
