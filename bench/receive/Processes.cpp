/*
 * Starts a benchmark case as a child process with its standard output on a pipe, reads that output
 * to the end, and reaps the child with wait4 to get its resource use. The output's "@ " lines are
 * parsed into figures. Small helpers give the load average, a median and this program's path.
 */
#include "Processes.h"

#include "ProcessFigures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

extern char** environ;

namespace bench {

Run spawn(const std::string& exe, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made onto descriptor 1 has no close-on-exec, while both pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    Run run;
    pid_t pid;
    const qint64 t0 = nowNs();
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        fail("cannot start " + exe);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // End-of-file comes only once the parent's write end is closed, as above. Reading before
    // waiting keeps a full pipe from blocking the child.
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.wallMs = (nowNs() - t0) / 1e6;
    run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    // ru_maxrss is in KiB: 51200 gives 52.4 MB.
    run.maxRssMb = usage.ru_maxrss * 1024 / 1e6;
    run.pageFaults = usage.ru_minflt + usage.ru_majflt;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("@ ", 0) != 0)
            continue;
        std::istringstream words(line.substr(2));
        std::string word;
        while (words >> word) {
            const auto eq = word.find('=');
            if (eq == std::string::npos)
                continue;
            char* end = nullptr;
            const double v = std::strtod(word.c_str() + eq + 1, &end);
            // In "@ a=1 b=x", a is kept and b is dropped, since strtod stops at x.
            if (end && *end == 0)
                run.figures[word.substr(0, eq)] = v;
        }
    }
    return run;
}

std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

double median(std::vector<double> v) {
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    // An even count averages the two middle values: {1, 3, 5, 7} gives 4. Empty input gives NaN.
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

std::string selfPath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        fail("cannot find this program");
    return std::string(buf, std::size_t(n));
}

} // namespace bench
