#pragma once

#include <QPlainTextEdit>

class QMimeData;
class QTextCursor;

// The receive area's text widget. What it copies (Ctrl+C, the context menu's Copy, a drag, the
// X11 selection) is the selected text with the device's own line breaks as they came (CR LF, a
// lone CR, a lone LF: what ReceiveAppender noted on each line) and without the display's own
// breaks and wrap points, which the device never sent. Control bytes stay in the forms shown:
// the clipboard holds text. A line break typed by the user is copied as LF.
class ReceiveArea : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;

    // What copying selection, a cursor on such an area's document, puts on the clipboard.
    static QString CopiedText(const QTextCursor& selection);

protected:
    QMimeData* createMimeDataFromSelection() const override;
};
