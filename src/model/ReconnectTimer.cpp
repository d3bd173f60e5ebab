/*
 * Computes the doubling reconnect waits and runs them on a single-shot event-loop timer; a
 * connection's uptime passed to Lasted restarts the waits at one second once it reaches a minute.
 */
#include "model/ReconnectTimer.h"

#include <QTimer>

#include <algorithm>

std::chrono::seconds ReconnectBackoff::Next() {
    const std::chrono::seconds wait = next_;
    // The capped value is stored, so after 16 s the doubling gives 32, held at 30 from then on.
    next_ = std::min(next_ * 2, LongestWait);
    return wait;
}

void ReconnectBackoff::Lasted(std::chrono::steady_clock::duration up) {
    if (up >= SteadyConnection)
        Reset();
}

namespace {

class EventLoopReconnectTimer final : public ReconnectTimer {
public:
    EventLoopReconnectTimer() {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::CoarseTimer);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
            if (OnFired)
                OnFired();
        });
    }

    void Start(std::chrono::seconds wait) override { timer_.start(wait); }
    void Stop() override { timer_.stop(); }
    bool Waiting() const override { return timer_.isActive(); }
    Clock::time_point Now() const override { return Clock::now(); }

private:
    QTimer timer_;
};

} // namespace

std::unique_ptr<ReconnectTimer> MakeEventLoopReconnectTimer() {
    return std::make_unique<EventLoopReconnectTimer>();
}
