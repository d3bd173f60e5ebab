/*
 * Draws the label's text whole when it fits the contents rect less the margin on each side, and
 * otherwise cut at the right with an ellipsis. The tooltip holds the whole text only while it does
 * not fit. Whether it fits is checked again after SetText, after a resize and after a font change,
 * since each can change it.
 */
#include "widgets/StatusLine.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

StatusLine::StatusLine(const QString& text, QWidget* parent)
    : QLabel(parent) {
    // A file name in the text is shown as it is, never as markup.
    setTextFormat(Qt::PlainText);
    SetText(text);
}

// Text must be set through here rather than QLabel::setText: that would leave the tooltip as it
// was.
void StatusLine::SetText(const QString& text) {
    setText(text);
    UpdateToolTip();
}

QRect StatusLine::TextArea() const {
    return contentsRect().adjusted(margin(), margin(), -margin(), -margin());
}

bool StatusLine::Fits() const {
    return fontMetrics().horizontalAdvance(text()) <= TextArea().width();
}

void StatusLine::paintEvent(QPaintEvent* event) {
    if (Fits()) {
        QLabel::paintEvent(event);
        return;
    }
    // The frame and the text are drawn as QLabel would draw them, but with the cut text in place
    // of the whole.
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = TextArea();
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(),
                          fontMetrics().elidedText(text(), Qt::ElideRight, area.width()),
                          foregroundRole());
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    UpdateToolTip();
}

void StatusLine::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        UpdateToolTip();
}

void StatusLine::UpdateToolTip() {
    setToolTip(Fits() ? QString() : text());
}
