#pragma once

// The status bar's one line of text. A text longer than the line is drawn cut, with an
// ellipsis where it is cut; the whole text stays the label's text (what a screen reader reads)
// and is its tooltip for as long as it does not fit.

#include <QLabel>

class StatusLine : public QLabel {
    Q_OBJECT
public:
    explicit StatusLine(const QString& text, QWidget* parent = nullptr);

    void SetText(const QString& text);
    // Whether the whole text fits the line as it is now.
    bool Fits() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QRect TextArea() const;
    void UpdateToolTip();
};
