/*
 * Builds the shared report every benchmark prints: it turns repeated figures into min / median /
 * max strings, reads the Linux load average from /proc/loadavg and waits on it, parses the harness
 * options, quotes the repeat command for a shell and prints Markdown tables. Report::measure
 * drives the work as runs × items, calling settle before each item so every measurement gets the
 * load at its start. Report::finish then prints the footer from the same Options.
 */
#include "bench_report.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace bench {

namespace {

// A file that cannot be opened gives an empty string, which parseLoad turns into -1 and
// loadAverageText into "unknown".
std::string readLoadavg() {
    std::ifstream in("/proc/loadavg");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A whole decimal number of at least `least`; nothing otherwise.
std::optional<int> wholeNumber(const char* text, int least) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // "12" passes, while "12x" fails because end stops before the terminator and "" fails because
    // end stays at text. The upper bound keeps the cast to int in range.
    if (end == text || *end != '\0' || value < least || value > 1000000) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::string formatLoad(double load) {
    // A negative load is parseLoad's -1 marker for an unreadable /proc/loadavg.
    if (load < 0) {
        return "unknown";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", load);
    return text;
}

}  // namespace

// Takes the values by value, so sorting never reorders the caller's vector. For example, {3,1,4,2}
// sorts to 1,2,3,4, middle is 2, and the median is (2+3)/2 = 2.5.
std::optional<Spread> spreadOf(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    const double median =
        values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return Spread{values.front(), median, values.back()};
}

std::string formatSpread(const std::vector<double>& values, int decimals) {
    const std::optional<Spread> spread = spreadOf(values);
    if (!spread) {
        return "-";
    }
    char text[128];
    // Each %.*f takes its precision from the int before its value, so with decimals 2 the value
    // 1.5 prints as "1.50".
    std::snprintf(text, sizeof text, "%.*f / %.*f / %.*f", decimals, spread->min, decimals,
                  spread->median, decimals, spread->max);
    return text;
}

// Pairs by index up to the shorter vector and drops a pair whose figure or floor is 0 or negative.
// For example, {10,0,9} over {5,4,3} gives {2,3}, so the output can be shorter than either input.
std::vector<double> ratios(const std::vector<double>& figures, const std::vector<double>& floors) {
    std::vector<double> out;
    for (std::size_t i = 0; i < figures.size() && i < floors.size(); ++i) {
        if (figures[i] > 0 && floors[i] > 0) {
            out.push_back(figures[i] / floors[i]);
        }
    }
    return out;
}

double parseLoad(const std::string& loadavg) {
    // Only the first field is read: "0.52 0.40 0.31 ..." gives 0.52.
    std::istringstream in(loadavg);
    double load = -1;
    if (!(in >> load) || load < 0) {
        return -1;
    }
    return load;
}

bool busy(double load) {
    // The -1 for an unknown load is never above QUIET_LOAD, so an unreadable load never counts as
    // busy.
    return load > QUIET_LOAD;
}

std::vector<OptionEntry> optionEntries(Options& options) {
    // Each parser leaves `into` unchanged when the text is not a whole number of at least `least`,
    // and returns false so the option is rejected.
    auto number = [](int least, int& into) {
        return [least, &into](const std::string& value) {
            const std::optional<int> n = wholeNumber(value.c_str(), least);
            into = n.value_or(into);
            return n.has_value();
        };
    };
    return {
        {"runs", true, "a number of runs of 1 or more", number(1, options.runs)},
        {"settle", true, "a number of seconds of 0 or more", number(0, options.settleSeconds)},
        {"strict", false, "", [&options](const std::string&) { return options.strict = true; }}};
}

// --runs is always written, --settle only when it differs from the default and --strict only when
// set. For example, runs 5 with settle 120 gives " --runs 5".
std::string optionsText(const Options& options) {
    const Options defaults;
    std::string text = " --runs " + std::to_string(options.runs);
    if (options.settleSeconds != defaults.settleSeconds) {
        text += " --settle " + std::to_string(options.settleSeconds);
    }
    if (options.strict) {
        text += " --strict";
    }
    return text;
}

std::string commandText(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        // An empty word is never plain, so it is written as '' and still counts as an argument.
        const bool plain = !word.empty() && word.find_first_not_of(
                                                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRS"
                                                "TUVWXYZ0123456789_-+=.,/:@%") == std::string::npos;
        text += text.empty() ? "" : " ";
        if (plain) {
            text += word;
            continue;
        }
        // Inside single quotes each ' becomes '\'' (close, escaped quote, reopen), so the word
        // it's becomes 'it'\''s'.
        text += '\'';
        for (char c : word) {
            text += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        text += '\'';
    }
    return text;
}

Report::Report(std::string program, Options options)
    : program_(std::move(program)), options_(options) {}

std::optional<double> Report::settle(const char* refusal) {
    double load = oneMinuteLoad();
    // The deadline is fixed once, so one item's total wait is at most settleSeconds plus one last
    // second of sleep. With settleSeconds 0 the loop never sleeps.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(options_.settleSeconds);
    if (busy(load) && options_.settleSeconds > 0) {
        std::fprintf(stderr, "waiting up to %d s for the 1-minute load (%s) to fall to %.1f\n",
                     options_.settleSeconds, formatLoad(load).c_str(), QUIET_LOAD);
    }
    while (busy(load) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        load = oneMinuteLoad();
    }
    // Without --strict a busy load is still returned, so the run goes on and loadCell flags it.
    if (busy(load) && options_.strict) {
        std::fprintf(stderr, "the 1-minute load is %s, above %.1f: %s (--strict)\n",
                     formatLoad(load).c_str(), QUIET_LOAD, refusal);
        return std::nullopt;
    }
    return load;
}

int Report::measure(std::size_t items,
                    const std::function<bool(int run, std::size_t item, double load)>& measure) {
    std::printf("load average before: %s\n", loadAverageText().c_str());
    std::fflush(stdout);
    // Only --strict checks before the first item. Either way, settle runs again before every item.
    if (options_.strict && !settle("not starting")) {
        return 3;
    }
    for (int run = 0; run < options_.runs; ++run) {
        for (std::size_t item = 0; item < items; ++item) {
            // With runs 3 and items 2 this settles six times, once before each call.
            const std::optional<double> load = settle("stopping");
            if (!load) {
                return 3;
            }
            if (!measure(run, item, *load)) {
                return 1;
            }
        }
    }
    return 0;
}

std::string Report::loadCell(const std::vector<double>& loads) const {
    // An unknown load of -1 is never flagged.
    const bool above = std::any_of(loads.begin(), loads.end(), busy);
    return formatSpread(loads, 2) + (above ? " **above 1.0**" : "");
}

void Report::finish(const std::vector<std::string>& arguments) const {
    // The program name comes first, then the arguments, then the harness options from optionsText,
    // unquoted.
    std::vector<std::string> words = {program_};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::printf(
        "\nmin / median / max of %d runs; load: the 1-minute load average at each run's start "
        "(figures from a run above %.1f are not to be trusted)\n",
        options_.runs, QUIET_LOAD);
    std::printf("load average after: %s (the benchmark's own work is in it)\n",
                loadAverageText().c_str());
    std::printf("repeat: `%s%s`\n", commandText(words).c_str(), optionsText(options_).c_str());
    std::fflush(stdout);
}

void Table::print(std::FILE* out) const {
    auto line = [out](const std::vector<std::string>& cells) {
        std::fprintf(out, "|");
        for (const std::string& cell : cells) {
            std::fprintf(out, " %s |", cell.c_str());
        }
        std::fprintf(out, "\n");
    };
    std::fprintf(out, "\n");
    line(headings_);
    std::fprintf(out, "|");
    // The separator row has one "---|" per heading. Rows are printed as given, with no check
    // against the heading count.
    for (std::size_t i = 0; i < headings_.size(); ++i) {
        std::fprintf(out, "---|");
    }
    std::fprintf(out, "\n");
    for (const std::vector<std::string>& row : rows_) {
        line(row);
    }
    std::fflush(out);
}

std::string loadAverageText() {
    std::istringstream in(readLoadavg());
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen)) {
        return "unknown";
    }
    // The three fields are passed through as text, without parsing.
    return one + " " + five + " " + fifteen;
}

double oneMinuteLoad() {
    // This is -1 when /proc/loadavg is unreadable or its first field is not a non-negative number.
    return parseLoad(readLoadavg());
}

}  // namespace bench
