#pragma once

// The receive benchmark's driver: each case in a child process, in turn with another build of
// the benchmark when one is given, and the medians and ratios of their figures.

#include "Figures.h"
#include "Processes.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The figures of one case as runs of the programs that take part: A (this build), B (the
// other), and the ceiling or yardstick beside them.
struct Row {
    std::string what;
    std::map<std::string, std::vector<Figures>> runs; // by program
};

class Driver {
public:
    Driver(std::string self, std::string other, bool smoke)
        : self_(std::move(self))
        , other_(std::move(other))
        , smoke_(smoke) {}

    int failures = 0;

    // Runs the named programs in turn, rounds times.
    void measure(const std::string& title,
                 const std::vector<std::pair<std::string, std::vector<std::string>>>& programs,
                 int rounds);

    void runAll(const std::vector<std::string>& only, int floodRounds, int showRounds,
                int controlRounds, int steadyRounds, int startupRounds);

    // Medians of the figures (the headline ones unless all), and their ratios.
    void print(bool all) const;

private:
    static std::string folder(const std::string& path);
    static std::string number(double v);
    static std::string now();
    static double med(const Row& row, const std::string& who, const std::string& key);
    void order(const std::string& title);

    std::string self_, other_;
    bool smoke_;
    std::map<std::string, Row> rows_;
    std::vector<std::string> order_;
};

} // namespace bench
