/*
 * Runs each benchmark case as child processes and reports their medians side by side. runAll picks
 * the cases and the programs for each, A from this build's folder, B from the other folder and
 * sometimes a yardstick. measure spawns them round by round and files each run's figures in rows_
 * under the case title and program. order_ keeps titles in the order they were first measured, and
 * print uses it to show medians and ratios for each figure.
 */
#include "Driver.h"

#include "Cases.h"
#include "ProcessFigures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace bench {

void Driver::measure(const std::string& title,
                     const std::vector<std::pair<std::string, std::vector<std::string>>>& programs,
                     int rounds) {
    // Rounds form the outer loop, so the programs alternate (A, B, A, B …) instead of running all
    // of A's rounds first.
    for (int r = 0; r < rounds; ++r) {
        for (const auto& [who, command] : programs) {
            if (who == "B" && other_.empty())
                continue;
            const std::string exe = command[0];
            const std::vector<std::string> args(command.begin() + 1, command.end());
            std::fprintf(stderr, "[%s] %-16s %s round %d, load %s\n", now().c_str(), title.c_str(),
                         who.c_str(), r + 1, loadAverage().c_str());
            Run run = spawn(exe, args);
            // A failed run, or one that printed no figures, is counted in failures and not stored,
            // so it plays no part in the medians.
            if (!run.ok || run.figures.empty()) {
                std::fprintf(stderr, "  FAILED: %s\n", exe.c_str());
                ++failures;
                continue;
            }
            run.figures["process_wall_ms"] = run.wallMs;
            run.figures["process_cpu_ms"] = run.cpuMs;
            run.figures["process_page_faults"] = double(run.pageFaults);
            run.figures["process_maxrss_mb"] = run.maxRssMb;
            std::string line;
            for (const auto& [k, v] : run.figures)
                line += " " + k + "=" + number(v);
            std::fprintf(stderr, "  %s\n", line.c_str());
            rows_[title].runs[who].push_back(run.figures);
            order(title);
        }
    }
}

void Driver::runAll(const std::vector<std::string>& only, int floodRounds, int showRounds,
                    int controlRounds, int steadyRounds, int startupRounds) {
    const auto want = [&](const std::string& n) {
        return only.empty() || std::find(only.begin(), only.end(), n) != only.end();
    };
    const std::string dirA = folder(self_), dirB = other_;
    // Builds the command <dir>/bench_receive <case> <size>, with the small-mode size when smoke_
    // is set; the name has to be one findCase knows.
    const auto caseRun = [&](const std::string& exeDir, const std::string& name) {
        const Case& c = *findCase(name);
        return std::vector<std::string>{exeDir + "/bench_receive", name,
                                        number(smoke_ ? c.smokeSize : c.size)};
    };
    for (const char* kind : {"lines", "nobreak", "random"}) {
        const std::string show = std::string("show-") + kind;
        const std::string recv = std::string("recv-") + kind;
        // Each show row uses the recv case from A's build as a ceiling beside A and B.
        if (want(show))
            measure(show,
                    {{"ceiling", caseRun(dirA, recv)},
                     {"A", caseRun(dirA, show)},
                     {"B", caseRun(dirB, show)}},
                    smoke_ ? 1 : showRounds);
    }
    if (want("steady"))
        measure("steady", {{"A", caseRun(dirA, "steady")}, {"B", caseRun(dirB, "steady")}},
                smoke_ ? 1 : 2);
    for (const char* name : {"steady-full-230400", "steady-full-921600"})
        if (want(name))
            measure(name, {{"A", caseRun(dirA, name)}, {"B", caseRun(dirB, name)}},
                    smoke_ ? 1 : steadyRounds);
    if (want("idle"))
        measure("idle", {{"A", caseRun(dirA, "idle")}, {"B", caseRun(dirB, "idle")}},
                smoke_ ? 1 : 3);
    if (want("startup"))
        measure("startup",
                {{"bare", {dirA + "/bench_startup_bare", "-platform", "offscreen"}},
                 {"A", {dirA + "/bench_startup_window", "-platform", "offscreen"}},
                 {"B", {dirB + "/bench_startup_window", "-platform", "offscreen"}}},
                smoke_ ? 1 : startupRounds);
    for (const char* m : {"1", "4"}) {
        const std::string append = std::string("append-") + m;
        // Naming either append-m or settext-m runs both, from A's build only, under the append
        // title.
        if (want(append) || want(std::string("settext-") + m))
            measure(append,
                    {{"A", caseRun(dirA, append)},
                     {"settext", caseRun(dirA, std::string("settext-") + m)}},
                    1);
    }
    for (const char* kind : {"lines", "nobreak", "random"}) {
        const std::string flood = std::string("flood-") + kind;
        if (want(flood))
            measure(flood, {{"A", caseRun(dirA, flood)}, {"B", caseRun(dirB, flood)}},
                    smoke_ ? 1 : floodRounds);
    }
    for (const char* name : {"control-records", "control-garbage"})
        if (want(name))
            measure(name, {{"A", caseRun(dirA, name)}, {"B", caseRun(dirB, name)}},
                    smoke_ ? 1 : controlRounds);
    // The control-data row carries a data-only run as its yardstick.
    if (want("control-data"))
        measure("control-data",
                {{"data-only", caseRun(dirA, "data-only")},
                 {"A", caseRun(dirA, "control-data")},
                 {"B", caseRun(dirB, "control-data")}},
                smoke_ ? 1 : controlRounds);
    if (want("data-only"))
        measure("data-only", {{"A", caseRun(dirA, "data-only")}, {"B", caseRun(dirB, "data-only")}},
                smoke_ ? 1 : controlRounds);
    if (smoke_)
        return;
    for (int bound : {256, 1024, 4096, 16384}) {
        const std::string n = "nobreak" + std::to_string(bound);
        // These bounds run only when named explicitly; an empty only list skips them.
        if (!only.empty() && want(n))
            measure(n, {{"A", caseRun(dirA, n)}}, 1);
    }
}

void Driver::print(bool all) const {
    static const std::map<std::string, std::vector<std::string>> headline = {
        {"show",
         {"mb_s", "mb_per_gui_cpu_s", "vmhwm_mb", "stall_ms", "stall_cpu_ms", "stall_own_cpu_ms",
          "gui_cpu_s", "page_faults_k"}},
        {"flood",
         {"mb_s", "mb_per_gui_cpu_s", "sent_mib", "vmhwm_mb", "rss_t1q_mb", "rss_t2q_mb",
          "rss_t3q_mb", "rss_t4q_mb", "rss_growth_2nd_half_mb", "stall_ms", "stall_cpu_ms",
          "stall_own_cpu_ms", "machine_pause_worst_ms", "send_worst_ms",
          "send_click_to_peer_worst_ms", "send_missing", "capped_at_s", "capped_at_mib"}},
        {"steady",
         {"paint_delay_worst_ms", "paint_delay_p99_ms", "paint_delay_median_ms",
          "paint_delay_own_worst_ms", "paint_delay_own_p99_ms", "paint_delay_own_median_ms",
          "stall_ms", "stall_cpu_ms", "stall_own_cpu_ms", "stalls_own_over_8ms",
          "machine_pause_worst_ms", "gui_cpu_s", "paints_per_s", "trims", "page_faults_k",
          "vmhwm_mb", "rss_end_mb"}},
        {"idle",
         {"idle_cpu_ms", "idle_cpu_pct", "idle_wakeups_per_s", "idle_unfocused_cpu_ms",
          "idle_unfocused_cpu_pct", "idle_unfocused_wakeups_per_s"}},
        {"startup",
         {"process_wall_ms", "process_cpu_ms", "main_to_paint_ms", "app_ms", "form_ms",
          "process_maxrss_mb", "process_page_faults"}},
        {"append", {"seconds", "mb_s", "stall_ms", "stall_cpu_ms", "gui_cpu_s"}},
        {"nobreak", {"mb_s", "stall_ms", "stall_cpu_ms", "vmhwm_mb"}},
        {"control",
         {"send_worst_ms", "send_click_to_peer_worst_ms", "send_missing", "disconnect_ms",
          "disconnect_click_to_closed_ms", "shown_after_end_ms", "data_mb_s", "control_mb_s",
          "vmhwm_mb", "stall_ms", "stall_cpu_ms", "gui_cpu_s"}},
        {"data",
         {"send_worst_ms", "send_click_to_peer_worst_ms", "disconnect_ms",
          "disconnect_click_to_closed_ms", "shown_after_end_ms", "data_mb_s", "vmhwm_mb",
          "stall_ms", "stall_cpu_ms"}},
    };
    std::printf("%-14s %-28s %9s %9s %9s %-8s %7s %7s %7s\n", "case", "figure (median)", "A", "B",
                "other", "(other)", "A/B", "A/oth", "B/oth");
    for (const std::string& title : order_) {
        const Row& row = rows_.at(title);
        std::string otherName;
        // Any program other than A or B fills the third column; if there are several, the last in
        // map order wins.
        for (const auto& [who, runs] : row.runs)
            if (who != "A" && who != "B")
                otherName = who;
        std::vector<std::string> keys;
        if (!all)
            keys = headline.at(title.substr(0, title.find_first_of("-0123456789")));
        for (const auto& [who, runs] : row.runs)
            for (const Figures& f : runs)
                for (const auto& [k, v] : f)
                    if (all && std::find(keys.begin(), keys.end(), k) == keys.end())
                        keys.push_back(k);
        for (const std::string& k : keys) {
            const double a = med(row, "A", k), b = med(row, "B", k), o = med(row, otherName, k);
            // A figure that no program reported is left out; a ratio involving a missing median
            // prints as "-".
            if (std::isnan(a) && std::isnan(b) && std::isnan(o))
                continue;
            std::printf("%-14s %-28s %9s %9s %9s %-8s %7s %7s %7s\n", title.c_str(), k.c_str(),
                        number(a).c_str(), number(b).c_str(), number(o).c_str(), otherName.c_str(),
                        number(a / b).c_str(), number(a / o).c_str(), number(b / o).c_str());
        }
    }
}

std::string Driver::folder(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string Driver::number(double v) {
    if (std::isnan(v) || std::isinf(v))
        return "-";
    char buf[32];
    // Values of 100 or more lose their decimals, and others keep three significant digits: 1234.6
    // prints 1235, 0.012345 prints 0.0123 and 42 prints 42.
    std::snprintf(buf, sizeof buf, std::fabs(v) >= 100 ? "%.0f" : "%.3g", v);
    return buf;
}

std::string Driver::now() {
    const std::time_t t = std::time(nullptr);
    char buf[16];
    // The time is UTC.
    std::strftime(buf, sizeof buf, "%H:%M:%S", std::gmtime(&t));
    return buf;
}

double Driver::med(const Row& row, const std::string& who, const std::string& key) {
    const auto it = row.runs.find(who);
    // NaN stands for a program that did not take part in this row, such as B when no other build
    // was given.
    if (it == row.runs.end())
        return NAN;
    std::vector<double> values;
    for (const Figures& f : it->second)
        if (f.count(key))
            values.push_back(f.at(key));
    return median(values);
}

// rows_ is sorted by name, so this list keeps the order in which the cases actually ran.
void Driver::order(const std::string& title) {
    if (std::find(order_.begin(), order_.end(), title) == order_.end())
        order_.push_back(title);
}

} // namespace bench
