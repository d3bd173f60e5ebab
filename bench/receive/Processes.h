#pragma once

// A benchmark case as a child process: started, waited for, and its figures read back.

#include "Figures.h"

#include <string>
#include <vector>

namespace bench {

struct Run {
    bool ok = false;
    double wallMs = 0;
    // User and system time of the whole process (their sum is the scheduler's own run time; the
    // split between them is sampled at the clock tick).
    double cpuMs = 0;
    double maxRssMb = 0;
    long pageFaults = 0;
    Figures figures;
};

// Runs a program to its end and reads the figures it printed on its "@ " lines.
Run spawn(const std::string& exe, const std::vector<std::string>& args);
// The load average, as /proc/loadavg gives it.
std::string loadAverage();
double median(std::vector<double> v);
// This program's own path.
std::string selfPath();

} // namespace bench
