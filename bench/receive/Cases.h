#pragma once

// The receive benchmark's cases: floods, the steady stream, idle, the receive area alone, and
// floods on the control connection. Each runs in a process of its own.

#include "ControlPeer.h"
#include "Figures.h"

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Case {
    std::string name;
    std::string what;
    double size;      // MiB, or seconds for the steady stream
    double smokeSize; // the same in the small mode
    std::function<Figures(double size)> run;
};

const std::vector<Case>& cases();
const Case* findCase(const std::string& name);
// Runs the case and prints its figures on one line ("@ case=... key=value ..."); never returns.
[[noreturn]] void runCase(const Case& c, double size);

// A control flood (or none) for the given time, a data flood beside it or not. Send is
// clicked at every tenth of the flood (posted to the event loop, as input arrives); after
// the flood the time until the boxes show the last record is taken; then both floods run
// again, Disconnect is clicked 3 s into them, and the time until the peer sees both connections
// closed is taken.
Figures controlFlood(ControlKind control, bool data, double seconds);

} // namespace bench
