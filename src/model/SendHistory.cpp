/*
 * Keeps sent lines newest first, at most bound_ of them; while the user browses, shown_ copies
 * them behind slot 0 for the typed text and at_ moves through it. Add discards that copy.
 */
#include "model/SendHistory.h"

SendHistory::SendHistory(qsizetype lines)
    : bound_(lines) {}

void SendHistory::Add(const QString& line) {
    shown_.clear();
    at_ = 0;
    if (line.isEmpty() || (!lines_.isEmpty() && lines_.front() == line))
        return;
    lines_.prepend(line);
    if (lines_.size() > bound_)
        lines_.removeLast();
}

std::optional<QString> SendHistory::Older(const QString& shown) {
    if (at_ >= lines_.size())
        return std::nullopt;
    if (shown_.isEmpty()) {
        // The strings are shared, not copied.
        shown_ = lines_;
        shown_.prepend(QString());
    }
    // Saves what is shown before moving, so an edit survives going away and coming back.
    shown_[at_] = shown;
    return shown_.at(++at_);
}

std::optional<QString> SendHistory::Newer(const QString& shown) {
    if (at_ == 0)
        return std::nullopt;
    shown_[at_] = shown;
    return shown_.at(--at_);
}
