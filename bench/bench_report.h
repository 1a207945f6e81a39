#pragma once

// How every scenario reports, as Markdown on standard output: each figure as
// min / median / max of its runs (--runs, 3), the 1-minute load at each
// run's start beside it, flagged above 1.0, the load before and after, and
// the command that repeats it. Before each run it waits up to --settle S
// (120) for the load to fall to 1.0, so that the last run's own load is not
// taken for another user's; --strict refuses to start, or stops, instead.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace bench {

inline constexpr double QUIET_LOAD = 1.0;

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

// Nothing for no values; the median of an even count is the middle two's mean.
std::optional<Spread> spreadOf(std::vector<double> values);
// "1.0 / 2.0 / 3.0" with the decimals given; "-" for no values.
std::string formatSpread(const std::vector<double>& values, int decimals);
// figures[i] / floors[i] (the same run's), where both are above 0.
std::vector<double> ratios(const std::vector<double>& figures, const std::vector<double>& floors);

// The 1-minute load in the text of /proc/loadavg; -1 when it is not there.
double parseLoad(const std::string& loadavg);
// True when the load is known and above QUIET_LOAD.
bool busy(double load);

struct Options {
    int runs = 3;
    bool strict = false;
    int settleSeconds = 120;
};

// --runs N (at least 1), --settle S (at least 0) and --strict, into `options`.
std::vector<OptionEntry> optionEntries(Options& options);
// " --runs N" and the options that are not the defaults.
std::string optionsText(const Options& options);
// A command line's text, single-quoting words a shell would not read plainly.
std::string commandText(const std::vector<std::string>& words);

class Report {
  public:
    Report(std::string program, Options options);

    int runs() const { return options_.runs; }
    // Prints the load before; then for each run, for each of `items` (sizes,
    // say), waits for the load to settle and calls measure(run, item, load).
    // The exit status: 0; 1 when a measure returned false; 3 when --strict
    // refused to start or stopped, the machine busy.
    int measure(std::size_t items,
                const std::function<bool(int run, std::size_t item, double load)>& measure);
    // "0.12 / 0.20 / 0.31", and " **above 1.0**" when one of them was.
    std::string loadCell(const std::vector<double>& loads) const;
    // Prints the load after, how to read the figures, and the repeat: line.
    void finish(const std::vector<std::string>& arguments) const;

  private:
    // Waits up to --settle for a quiet machine; the load then. Nothing (after
    // a message) under --strict when it stays busy.
    std::optional<double> settle(const char* refusal);

    std::string program_;
    Options options_;
};

// A Markdown table: headings, then rows of as many cells.
class Table {
  public:
    explicit Table(std::vector<std::string> headings) : headings_(std::move(headings)) {}
    void add(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    void print(std::FILE* out = stdout) const;

  private:
    std::vector<std::string> headings_;
    std::vector<std::vector<std::string>> rows_;
};

// The three loads of /proc/loadavg, or "unknown".
std::string loadAverageText();
double oneMinuteLoad();

}  // namespace bench
