#include "widgets/ReceiveArea.h"

#include "model/ReceiveRenderer.h"

#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// The line break that came before a line, by what the line keeps.
QStringView breakBefore(int state) {
    switch (static_cast<ReceiveLineBreak>(state)) {
    case ReceiveLineBreak::Display:
        return {};
    case ReceiveLineBreak::Lf:
        return u"\n";
    case ReceiveLineBreak::Cr:
        return u"\r";
    case ReceiveLineBreak::CrLf:
        return u"\r\n";
    }
    return u"\n"; // a line break the user typed
}

// Text of one line, without the wrap points the renderer put beside its forms.
void appendShown(QString& out, QStringView line) {
    constexpr QChar wrapPoint(ReceiveRenderer::WrapPoint);
    qsizetype from = 0;
    for (qsizetype at = line.indexOf(wrapPoint); at >= 0; at = line.indexOf(wrapPoint, at + 1)) {
        const bool besideForm = (at > 0 && line[at - 1] == u'\u203A') ||
                                (at + 1 < line.size() && line[at + 1] == u'\u2039');
        if (!besideForm)
            continue;
        out += line.sliced(from, at - from);
        from = at + 1;
    }
    out += line.sliced(from);
}

} // namespace

QString ReceiveArea::CopiedText(const QTextCursor& selection) {
    if (!selection.hasSelection())
        return {};
    const int start = selection.selectionStart();
    const int end = selection.selectionEnd();
    QString out;
    for (QTextBlock block = selection.document()->findBlock(start);
         block.isValid() && block.position() <= end; block = block.next()) {
        const int at = block.position();
        if (at > start)
            out += breakBefore(block.userState());
        const QString text = block.text();
        const qsizetype from = std::max(start - at, 0);
        const qsizetype to = std::min<qsizetype>(end - at, text.size());
        appendShown(out, QStringView(text).sliced(from, to - from));
    }
    // A line break typed with Shift+Return stays within its line.
    out.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return out;
}

QMimeData* ReceiveArea::createMimeDataFromSelection() const {
    auto* data = new QMimeData;
    data->setText(CopiedText(textCursor()));
    return data;
}
