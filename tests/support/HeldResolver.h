#pragma once

#include "platform/ClientSocket.h"
#include "platform/HostAddress.h"

#include <QStringList>
#include <QTest>

#include <functional>
#include <vector>

// A resolver that answers only when the test says so, so the order in which the two
// connections come up (or fail) is the test's choice. No query leaves the machine.
class HeldResolver {
public:
    HeldResolver() {
        SetHostResolver(
            [this](const QString& host, QObject*, std::function<void(const THostLookup&)> done) {
                hosts << host;
                pending.push_back(std::move(done));
            });
    }
    ~HeldResolver() { SetHostResolver({}); }
    HeldResolver(const HeldResolver&) = delete;
    HeldResolver& operator=(const HeldResolver&) = delete;

    // Requests in the order the connections asked: at each attempt the data connection's, then
    // the control's.
    int requests() const { return int(pending.size()); }
    void answerLoopback(int request) {
        THostLookup lookup;
        lookup.addresses << HostAddress::LocalHost();
        answer(request, lookup);
    }
    void answerError(int request, int code) {
        THostLookup lookup;
        lookup.errorCode = code;
        lookup.errorText = QStringLiteral("Host not found");
        answer(request, lookup);
    }

    QStringList hosts;

private:
    void answer(int request, const THostLookup& lookup) {
        auto done = std::move(pending.at(std::size_t(request)));
        QVERIFY(done);
        done(lookup);
    }
    std::vector<std::function<void(const THostLookup&)>> pending;
};
