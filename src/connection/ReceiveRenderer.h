#pragma once

#include <QByteArrayView>
#include <QString>

// Turns the bytes of the data connection into the text the receive area shows. Bytes are
// Latin-1; line breaks (CR LF, LF, CR) become one break each; every control byte becomes a
// visible form between single guillemets (its name, ‹ESC›, or for C1 its hex code, ‹85›) so
// that nothing the device sends is dropped or able to change the layout; and a line is broken
// for display after MaxLineLength characters, because the text widget lays out one long
// paragraph in quadratic time. A form is never split by that break. Keeps state across calls: a CR
// at the end of one piece and an LF at the start of the next are one break.
class ReceiveRenderer {
public:
    // Characters after which a display-only break is inserted (see bench/README.md).
    static constexpr qsizetype MaxLineLength = 1024;
    // The longest form of one byte (‹NUL›); a smaller line bound is raised to it.
    static constexpr qsizetype MaxFormLength = 5;

    explicit ReceiveRenderer(qsizetype maxLineLength = MaxLineLength);

    // Renders the next piece of the stream. Line breaks in the result are '\n'.
    QString Render(QByteArrayView bytes);
    // Starts a new stream: no half-seen CR LF, at the start of a line.
    void Reset();

    qsizetype maxLineLength() const { return maxLineLength_; }

private:
    qsizetype maxLineLength_;
    bool afterCr_ = false;
    qsizetype column_ = 0;
};
