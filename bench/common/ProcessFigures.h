#pragma once

// The clock and the memory figures every benchmark reports (Linux: /proc).

#include <QtGlobal>

#include <chrono>
#include <fstream>
#include <string>
#include <unistd.h>

inline qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Resident memory now, in MB.
inline double rssMb() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

// The largest resident size the process has had, in MB.
inline double peakRssMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) * 1024 / 1e6;
    }
    return 0;
}
