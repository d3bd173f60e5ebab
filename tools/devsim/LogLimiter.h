#pragma once

// Keeps a flood of the same event from flooding the log. Each line has a kind; of each kind at
// most Burst lines go out in a window of Window, starting with the first line of the kind. The
// lines held back are counted, and the count goes out in one line once the window is over
// (from Flush(), or before the next line of that kind), so nothing vanishes without a trace.

#include "DeviceRecord.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>

class TLogLimiter {
public:
    using Clock = std::chrono::steady_clock;
    using TNow = std::function<Clock::time_point()>;

    static constexpr int Burst = 5;
    static constexpr std::chrono::milliseconds Window{1000};

    // now defaults to the steady clock; tests pass their own.
    explicit TLogLimiter(TDevSimLog sink, TNow now = {});

    // Logs line unless Burst lines of kind went out in the current window.
    void Log(const QString& kind, const QString& line);
    // Reports what was held back in every window that is over; with all, in every window.
    void Flush(bool all = false);
    // Whether lines are held back that no report has counted yet.
    bool Holding() const { return holding_ > 0; }

private:
    struct TKind {
        Clock::time_point start;
        int logged = 0;
        qint64 left = 0;
    };
    void Report(const QString& kind, TKind& state);

    TDevSimLog sink_;
    TNow now_;
    QHash<QString, TKind> kinds_;
    int holding_ = 0; // kinds with lines left out and not yet reported
};
