#pragma once

// A reconnect timer for tests: it waits only when told and its clock moves only when told, so
// a test checks the waits the window asks for and fires them without sitting through them.

#include "model/ReconnectTimer.h"

#include <QList>
#include <QTest>

class ManualReconnectTimer final : public ReconnectTimer {
public:
    void Start(std::chrono::seconds wait) override {
        waits << int(wait.count());
        waiting = true;
    }
    void Stop() override { waiting = false; }
    bool Waiting() const override { return waiting; }
    Clock::time_point Now() const override { return now; }

    // The wait is over.
    void fire() {
        QVERIFY(waiting);
        waiting = false;
        OnFired();
    }

    // Every wait asked for, in seconds, in order.
    QList<int> waits;
    bool waiting = false;
    Clock::time_point now{};
};
