#pragma once

// The waits between attempts to bring a lost pair of connections back, and what runs them:
// the window's timer on the event loop, replaced in tests by one they fire by hand, so that no
// test sits through the seconds it checks.

#include <chrono>
#include <functional>
#include <memory>

// 1, 2, 4, 8 and 16 s, then 30 s each time; back to 1 s once a connection has lasted a minute.
class ReconnectBackoff {
public:
    static constexpr std::chrono::seconds FirstWait{1};
    static constexpr std::chrono::seconds LongestWait{30};
    static constexpr std::chrono::seconds SteadyConnection{60};

    // The wait before the next attempt; the one after it is twice as long, up to LongestWait.
    std::chrono::seconds Next();
    // A connection was up this long: from a minute on, the waits start over.
    void Lasted(std::chrono::steady_clock::duration up);
    void Reset() { next_ = FirstWait; }

private:
    std::chrono::seconds next_ = FirstWait;
};

// One wait at a time, and the monotonic clock that tells how long a connection lasted.
class ReconnectTimer {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~ReconnectTimer() = default;
    // OnFired runs once, from the event loop, when wait has passed, unless Stop comes first.
    // A wait already running is replaced.
    virtual void Start(std::chrono::seconds wait) = 0;
    virtual void Stop() = 0;
    virtual bool Waiting() const = 0;
    virtual Clock::time_point Now() const = 0;

    std::function<void()> OnFired;
};

// The window's own: a single-shot timer on the event loop and the steady clock.
std::unique_ptr<ReconnectTimer> MakeEventLoopReconnectTimer();
