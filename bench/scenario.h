#pragma once

// A scenario of tintbeacon_bench: its name, what it measures, its options
// and their defaults (a command line, for --help too), and the measurement.
// Every scenario reads one Settings, using the options it names.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_report.h"

struct Settings {
    bench::Options harness;
    std::vector<int> avatars;          // --avatars N[,N...]: sizes, in order
    int rounds = 0;                    // --rounds, --lines: lines timed or said a run
    int speakers = 1;                  // --speakers
    double seconds = 0;                // --seconds
    double rate = 0;                   // --rate: lines a second
    std::vector<int> rates;            // --rates R[,R...]
    bool all = false;                  // --all: every rate, past the first that fails
    int deaf = 0;                      // --deaf: never-reading tourists
    int addresses = 0;                 // --addresses: client addresses to spread over
    bool deafTalkers = false;          // --deaf-talkers
    int lineBytes = 0;                 // --line-bytes: each line padded to this
    bool keep = false;                 // --keep: leave each run's files in place
    std::vector<std::string> command;  // the scenario and its options, to repeat it

    int size() const { return avatars.empty() ? 0 : avatars.front(); }
};

struct Scenario {
    const char* name;
    const char* summary;
    const char* options;
    const char* defaults;  // options as given on the command line
    // Measures, prints its tables and finishes the report; the exit status.
    int (*run)(const Settings&, bench::Report&);
};

extern const Scenario scaleScenario, throughputScenario, lineCostScenario, mapCostScenario,
    hostileCrowdScenario, heartbeatScenario, keptSessionScenario;

// One figure of every run, for a table's cell.
template <typename Run, typename Pick>
std::vector<double> column(const std::vector<Run>& runs, Pick pick) {
    std::vector<double> values;
    for (const Run& run : runs) {
        values.push_back(static_cast<double>(std::invoke(pick, run)));
    }
    return values;
}

// The min / median / max of one figure of every run, for a table's cell.
template <typename Run, typename Pick>
std::string cell(const std::vector<Run>& runs, Pick pick, int decimals) {
    return bench::formatSpread(column(runs, pick), decimals);
}

// The min / median / max of figure a / figure b, run by run.
template <typename Run, typename A, typename B>
std::string ratioCell(const std::vector<Run>& runs, A a, B b, int decimals) {
    return bench::formatSpread(bench::ratios(column(runs, a), column(runs, b)), decimals);
}

// A number as the command line gives it back ("%g").
std::string numberText(double value);

// One figure of a run: its name, how it is read and its decimals.
template <typename Run>
struct Figure {
    std::string name;
    std::function<double(const Run&)> pick;
    int decimals = 0;
};

// Measures each run with measure(i, Run&) (false: it failed), its figures
// on standard error as they come; then prints the caption, a row a figure
// and the loads, and the report's end. The status of Report::measure.
template <typename Run, typename Measure>
int measureFigures(const Settings& settings, bench::Report& report, std::vector<Run>& runs,
                   const std::vector<Figure<Run>>& figures, const std::string& caption,
                   Measure&& measure) {
    const int status = report.measure(1, [&](int i, std::size_t, double load) {
        Run& run = runs.emplace_back();
        run.load = load;
        if (!measure(i, run)) {
            return false;
        }
        std::fprintf(stderr, "run %d:", i + 1);
        for (const Figure<Run>& f : figures) {
            std::fprintf(stderr, " %s %.*f;", f.name.c_str(), f.decimals, f.pick(run));
        }
        std::fprintf(stderr, "\n");
        return true;
    });
    if (status != 0) {
        return status;
    }
    std::printf("\n%s\n", caption.c_str());
    bench::Table table({"measure", "min / median / max"});
    for (const Figure<Run>& f : figures) {
        table.add({f.name, cell(runs, f.pick, f.decimals)});
    }
    table.add({"load", report.loadCell(column(runs, &Run::load))});
    table.print();
    report.finish(settings.command);
    return 0;
}
