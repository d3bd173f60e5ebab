#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// What ended a line of the receive area, as the text block after it keeps it (its user state):
// the device's line break as it came, or the display's own break. A block that keeps none of
// them (the first, or one the user made with Return) has Qt's default state, -1.
enum class ReceiveLineBreak : char { Display = 0, Lf = 1, Cr = 2, CrLf = 3 };

// Turns the bytes of the data connection into the text the receive area shows. Bytes are read
// in the window's code page (platform/CodePage.h); line breaks (CR LF, LF, CR) become one break
// each; every control byte, and every byte with no character in the code page, becomes a
// visible form between single guillemets (its name, ‹ESC›, or else its hex code, ‹85›) so
// that nothing the device sends is dropped or able to change the layout; and a line is broken
// for display after MaxLineLength characters, because the text widget lays out one long
// paragraph in quadratic time. A form is never split by that break, nor by the text widget's
// own wrap at its right edge: a form stands between zero-width spaces (U+200B), where the widget
// may break a line, so it never breaks inside the form, which is shorter than a line (next to a
// space or a tab, which the widget may break after, and at the start of a line, none is needed).
// Keeps state across calls: a CR at the end of one piece and an LF at the start of the next are
// one break.
class ReceiveRenderer {
public:
    // Characters after which a display-only break is inserted (see bench/receive/NOTES.md,
    // "Choosing the display break").
    static constexpr qsizetype MaxLineLength = 1024;
    // The longest form of one byte (‹NUL›); a smaller line bound is raised to it.
    static constexpr qsizetype MaxFormLength = 5;
    // The most characters one byte adds to a line: its form and a zero-width space before it.
    static constexpr qsizetype MaxCharactersPerByte = MaxFormLength + 1;
    // Where the text widget may wrap a line next to a form.
    static constexpr char16_t WrapPoint = u'\u200B';

    // What ended each line of a rendering, one entry per '\n' of the text, in order.
    struct Breaks {
        QByteArray kinds; // ReceiveLineBreak values
        // The LF that began this piece ended the CR that ended the piece before: that break is
        // a CR LF.
        bool previousCrIsCrLf = false;
    };

    explicit ReceiveRenderer(qsizetype maxLineLength = MaxLineLength);

    // Renders the next piece of the stream. Line breaks in the result are '\n'; what ended
    // each goes to breaks if one is given.
    QString Render(QByteArrayView bytes, Breaks* breaks = nullptr);
    // Starts a new stream: no half-seen CR LF, at the start of a line.
    void Reset();
    // The same stream goes on on a new, empty line, with the bytes skipped not shown: an LF
    // after a CR that ended them is still the end of that CR LF.
    void Skip(QByteArrayView skipped);

    qsizetype GetMaxLineLength() const { return maxLineLength_; }
    // Whether the stream so far ends in a CR, which an LF may yet make a CR LF.
    bool AfterCr() const { return afterCr_; }

    // What was last on the current line, which decides the wrap points: a byte's form, one
    // of the code page's characters, a blank (space or tab), or nothing yet.
    enum class Last : char { LineStart, Blank, Text, Form };

private:
    qsizetype maxLineLength_;
    bool afterCr_ = false;
    qsizetype column_ = 0;
    Last last_ = Last::LineStart;
};
