// Measures the receive area of the real window (TForm1) fed by a device server on loopback:
// floods, a steady stream, start-up, and the alternatives that explain its design. Every case
// runs in a process of its own, so memory figures do not mix; the driver runs the cases, in
// turn with another build of this benchmark when one is given, and prints medians and ratios.
//
//   bench_receive                   every case once, as a table
//   bench_receive --vs DIR          every case, this build (A) and the build in DIR (B) in turn
//   bench_receive --smoke           every case once with tiny sizes; checks only that it runs
//   bench_receive CASE [SIZE]       one case; prints one line of "key=value" figures
//   bench_receive --list            the cases
//
// See bench/receive/README.md for what each figure means and for the figures recorded.
//
// The parts: Peer and ControlPeer (the device servers, threads of this process), Meters (what
// is measured on the window's side), Cases (each case, run in a child process), Processes
// (starting one and reading its figures back), Driver (the runs in turn, medians and ratios).

#include "Cases.h"
#include "Driver.h"
// A version of the client that tunes its allocator at start-up: the benchmark does as its
// main() does.
#if __has_include("platform/ProcessMemory.h")
#include "platform/ProcessMemory.h"
#define OSTREL_TUNES_PROCESS_MEMORY 1
#endif

#include <QApplication>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using namespace bench;

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--list") {
        for (const Case& c : cases())
            std::printf("%-16s %6g  %s\n", c.name.c_str(), c.size, c.what.c_str());
        return 0;
    }
    if (!args.empty() && args[0][0] != '-') {
        const Case* c = findCase(args[0]);
        if (!c) {
            std::fprintf(stderr, "unknown case %s; try --list\n", args[0].c_str());
            return 2;
        }
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef OSTREL_TUNES_PROCESS_MEMORY
        if (!qEnvironmentVariableIsSet("BENCH_NO_MEMORY_TUNING"))
            TuneProcessMemory();
#endif
        QApplication app(argc, argv);
        runCase(*c, args.size() > 1 ? std::stod(args[1]) : c->size);
    }

    std::string other;
    std::vector<std::string> only;
    bool smoke = false;
    int floodRounds = 1, showRounds = 3, controlRounds = 3, steadyRounds = 2, startupRounds = 15;
    bool all = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--smoke")
            smoke = true;
        else if (args[i] == "--all")
            all = true;
        else if (args[i] == "--vs" && i + 1 < args.size())
            other = args[++i];
        else if (args[i] == "--only" && i + 1 < args.size()) {
            std::istringstream names(args[++i]);
            std::string n;
            while (std::getline(names, n, ','))
                only.push_back(n);
        } else if (args[i] == "--flood-rounds" && i + 1 < args.size())
            floodRounds = std::stoi(args[++i]);
        else if (args[i] == "--show-rounds" && i + 1 < args.size())
            showRounds = std::stoi(args[++i]);
        else if (args[i] == "--control-rounds" && i + 1 < args.size())
            controlRounds = std::stoi(args[++i]);
        else if (args[i] == "--steady-rounds" && i + 1 < args.size())
            steadyRounds = std::stoi(args[++i]);
        else if (args[i] == "--startup-rounds" && i + 1 < args.size())
            startupRounds = std::stoi(args[++i]);
        else {
            std::fprintf(stderr, "usage: bench_receive [--vs BUILD_DIR] [--only CASE,...] "
                                 "[--flood-rounds N] [--show-rounds N] [--control-rounds N] "
                                 "[--steady-rounds N] [--startup-rounds N] "
                                 "[--all] | --smoke | --list | CASE [SIZE]\n");
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Driver driver(selfPath(), other, smoke);
    driver.runAll(only, floodRounds, showRounds, controlRounds, steadyRounds, startupRounds);
    driver.print(all);
    return driver.failures == 0 ? 0 : 1;
}
