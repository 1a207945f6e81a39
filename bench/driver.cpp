// tintbeacon_bench SCENARIO [options]: every benchmark of the real programs,
// one scenario each, with one command line and one report (see README.md).

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "scenario.h"

namespace {

// Help lists scenarios in this order. main picks the last entry whose name equals the first
// argument.
const Scenario* const SCENARIOS[] = {&scaleScenario,      &throughputScenario,   &lineCostScenario,
                                     &mapCostScenario,    &hostileCrowdScenario, &heartbeatScenario,
                                     &keptSessionScenario};

// The harness options are shown in both the usage line and the help header.
constexpr const char* HARNESS = "[--runs N] [--strict] [--settle S]";

void printHelp(const Scenario* only) {
    // With no scenario, prints the usage header and every scenario. With one, prints only that
    // scenario's three lines. The harness options are always printed.
    if (only == nullptr) {
        std::printf("usage: tintbeacon_bench SCENARIO [options] %s\n\nscenarios:\n", HARNESS);
    }
    for (const Scenario* s : SCENARIOS) {
        if (only == nullptr || only == s) {
            std::printf("  %-14s %s\n  %-14s %s\n  %-14s defaults: %s\n", s->name, s->summary, "",
                        s->options, "", s->defaults);
        }
    }
    std::printf(
        "\n  --runs N       runs of the whole measurement (3)\n"
        "  --settle S     wait up to S s (120) for the 1-minute load to fall to 1.0\n"
        "  --strict       do not start, or stop, while the load stays above 1.0\n");
}

bool numberList(const std::string& text, std::vector<int>& into) {
    into.clear();
    // "10,20" parses 10 (next 2, a comma), then 20 at 3 (next 5, the end), and stops at 6. A
    // trailing comma leaves at == size, where strtol reads nothing and fails, and an empty text
    // fails the same way.
    for (std::size_t at = 0; at <= text.size();) {
        char* end = nullptr;
        const long value = std::strtol(text.c_str() + at, &end, 10);
        const std::size_t next = static_cast<std::size_t>(end - text.c_str());
        if (next == at || value <= 0 || value > 10000000 ||
            (next < text.size() && text[next] != ',')) {
            return false;
        }
        into.push_back(static_cast<int>(value));
        at = next + 1;
    }
    return true;
}

// A number above `least` and at most `most`, whole when Number is.
template <typename Number>
std::function<bool(const std::string&)> number(Number& into, double most = 1e7, double least = 0) {
    // least is exclusive and most inclusive, so --deaf with least -1 accepts 0. The round-trip
    // compare rejects fractions for whole types: "2.5" into an int stores 2, and 2 != 2.5 gives
    // false.
    return [&into, most, least](const std::string& value) {
        char* end = nullptr;
        const double n = std::strtod(value.c_str(), &end);
        into = static_cast<Number>(n);
        return end != value.c_str() && *end == '\0' && n > least && n <= most &&
               static_cast<double>(into) == n;
    };
}

std::function<bool(const std::string&)> flag(bool& into) {
    // The parser always returns true, through the assignment's value.
    return [&into](const std::string&) { return into = true; };
}

std::vector<OptionEntry> optionEntries(Settings& s) {
    // The harness entries come first and are not wrapped below, so they never enter s.command.
    std::vector<OptionEntry> entries = bench::optionEntries(s.harness);
    auto list = [](std::vector<int>& into) {
        return [&into](const std::string& v) { return numberList(v, into); };
    };
    const std::vector<OptionEntry> own = {
        {"avatars", true, "numbers above 0, comma-separated", list(s.avatars)},
        {"rounds", true, "a whole number above 0", number(s.rounds)},
        {"lines", true, "a whole number above 0", number(s.rounds)},
        {"speakers", true, "a whole number above 0", number(s.speakers)},
        {"seconds", true, "a number above 0", number(s.seconds)},
        {"rate", true, "a number above 0", number(s.rate)},
        {"rates", true, "numbers above 0, comma-separated", list(s.rates)},
        {"all", false, "", flag(s.all)},
        {"deaf", true, "a whole number", number(s.deaf, 1e7, -1)},
        {"addresses", true, "a whole number from 1 to 250", number(s.addresses, 250)},
        {"deaf-talkers", false, "", flag(s.deafTalkers)},
        {"line-bytes", true, "a whole number from 1 to 500", number(s.lineBytes, 500)},
        {"keep", false, "", flag(s.keep)},
    };
    // Each option given goes into the command that repeats the run.
    for (const OptionEntry& entry : own) {
        entries.push_back(entry);
        // The lambda captures a copy of the entry, so it calls the original parser, not itself,
        // after recording "--name" and any value for the repeat command.
        entries.back().apply = [&s, entry](const std::string& value) {
            s.command.push_back(std::string("--") + entry.name);
            if (entry.takesValue) {
                s.command.push_back(value);
            }
            return entry.apply(value);
        };
    }
    return entries;
}

std::vector<std::string> words(const std::string& text) {
    // Splits a scenario's defaults on whitespace so they parse exactly like typed arguments.
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) {
        out.push_back(word);
    }
    return out;
}

}  // namespace

std::string numberText(double value) {
    char text[32];
    // %g gives the shortest form: 0.5 prints as "0.5" and 1e7 as "1e+07".
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const Scenario* scenario = nullptr;
    for (const Scenario* s : SCENARIOS) {
        scenario = !args.empty() && args[0] == s->name ? s : scenario;
    }
    Settings settings;
    const std::vector<OptionEntry> entries = optionEntries(settings);
    std::string error;
    if (scenario != nullptr) {
        // The defaults are parsed before the user's arguments, so any option the user gives later
        // overrides its default.
        parseCommandLine(words(scenario->defaults), entries, error);
        // This resets the repeat command after the defaults were recorded into it, so only the
        // user's own options are repeated.
        settings.command = {scenario->name};
    }
    // The first argument names a scenario unless it starts with "--". An empty argument list is
    // never named.
    const bool named = !args.empty() && args[0].rfind("--", 0) != 0;
    const std::optional<CommandLineRequest> request = parseCommandLine(
        std::vector<std::string>(args.begin() + (named ? 1 : 0), args.end()), entries, error);
    if (request == CommandLineRequest::Help || request == CommandLineRequest::Version) {
        printHelp(scenario);
        return 0;
    }
    // Valid options with no matching scenario still fail: either the name was unknown or none was
    // given.
    if (request && scenario == nullptr) {
        error = named ? "no scenario " : "no scenario given";
        error += named ? args[0] : "";
    }
    if (scenario == nullptr || !request) {
        std::fprintf(stderr,
                     "%s%susage: tintbeacon_bench SCENARIO [options] %s (--help lists them)\n",
                     error.c_str(), error.empty() ? "" : "\n", HARNESS);
        return BAD_USAGE_STATUS;
    }
    bench::Report report(argv[0], settings.harness);
    return scenario->run(settings, report);
}
