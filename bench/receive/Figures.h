#pragma once

// What every part of the receive benchmark shares: a case's figures and how a case gives up.

#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>

namespace bench {

// A case's figures by name, printed as "name=value".
using Figures = std::map<std::string, double>;

constexpr qint64 MiB = 1024 * 1024;

// Ends the process at once: a case that cannot go on measures nothing.
[[noreturn]] inline void fail(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
    std::fflush(stderr);
    _exit(1);
}

} // namespace bench
