/*
 * Keeps one counting state per kind in a hash. Log passes the first Burst lines of a kind's window
 * to the sink and only counts the rest. Report writes that count as one line once the window is
 * over, called either from Log when the kind's next line comes or from Flush.
 */
#include "LogLimiter.h"

TLogLimiter::TLogLimiter(TDevSimLog sink, TNow now)
    : sink_(std::move(sink))
    , now_(now ? std::move(now) : TNow([] { return Clock::now(); })) {}

void TLogLimiter::Log(const QString& kind, const QString& line) {
    const Clock::time_point now = now_();
    auto it = kinds_.find(kind);
    if (it == kinds_.end()) {
        it = kinds_.insert(kind, TKind{now});
    } else if (now - it->start >= Window) {
        Report(kind, *it);
        *it = TKind{now};
    }
    if (it->logged < Burst) {
        ++it->logged;
        sink_(line);
        return;
    }
    // holding_ counts kinds, not lines: it rises only on a kind's first held-back line, and Report
    // lowers it once.
    if (it->left++ == 0)
        ++holding_;
}

void TLogLimiter::Flush(bool all) {
    const Clock::time_point now = now_();
    for (auto it = kinds_.begin(); it != kinds_.end();) {
        const bool over = now - it->start >= Window;
        if (over || all)
            Report(it.key(), *it);
        // A kind whose window is over starts afresh with its next line anyway.
        if (over)
            it = kinds_.erase(it);
        else
            ++it;
    }
}

void TLogLimiter::Report(const QString& kind, TKind& state) {
    if (state.left == 0)
        return;
    sink_(QStringLiteral("%1 more lines of the kind \"%2\" left out (at most %3 of each kind "
                         "are logged a second)")
              .arg(state.left)
              .arg(kind)
              .arg(Burst));
    // Zeroing left before lowering holding_ keeps a second Report of the same state from counting
    // the kind twice.
    state.left = 0;
    --holding_;
}
