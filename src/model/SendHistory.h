#pragma once

// The lines sent from a send line during this run, newest first, recalled with Up and Down as a
// shell does. Nothing is saved when the program ends.
//
// Going up from the line being typed keeps it, and coming back down brings it back. A recalled
// line the user changes keeps the change while the user moves up and down; sending a line (Add)
// ends that, and the stored lines stay as they were sent.

#include <QString>
#include <QStringList>

#include <optional>

class SendHistory {
public:
    // The most lines kept; the oldest goes first. At the send line's longest line, 100 lines are
    // at most 10 MB.
    static constexpr qsizetype Lines = 100;

    explicit SendHistory(qsizetype lines = Lines);

    // A line was sent: it becomes the newest unless it is the newest already, or empty. Back to
    // typing a new line.
    void Add(const QString& line);
    // Up: the next older line, given the text shown now (kept for when the user comes back);
    // none at the oldest.
    std::optional<QString> Older(const QString& shown);
    // Down: the next newer line, or at last the line that was being typed; none while that is
    // shown.
    std::optional<QString> Newer(const QString& shown);

    qsizetype Size() const { return lines_.size(); }
    // The i-th line, 0 the newest.
    const QString& At(qsizetype i) const { return lines_.at(i); }

private:
    qsizetype bound_;
    QStringList lines_;
    // While the user moves through the lines: what each shows, the line being typed first
    // (index 0), then the stored lines as the user left them. Empty while typing.
    QStringList shown_;
    // Where the user is in shown_.
    qsizetype at_ = 0;
};
