/*
 * Tests the benchmark report's helpers against fixed inputs, comparing exact strings or numbers.
 * The helpers cover min / median / max spreads of repeated runs and per-index ratios between two
 * sets of runs. They also read a load-average line and flag a load above 1.0. Report options are
 * taken from a command line that also carries the benchmark's own operands, and a command is
 * quoted so it can be pasted back into a shell.
 */
#include "bench_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// formatSpread prints min / median / max with the given number of decimals, and "-" for no runs;
// for {9, 9, 1} the sorted values are 1, 9, 9, so the median is 9.
TEST(BenchReport, SpreadsAndRatiosOfRuns) {
    struct Case {
        std::vector<double> values;
        std::string text;
    };
    const Case cases[] = {
        {{}, "-"},
        {{5}, "5.0 / 5.0 / 5.0"},
        {{3, 1, 2}, "1.0 / 2.0 / 3.0"},
        // An even count: the mean of the middle two, neither of them alone.
        {{4, 1, 3, 2}, "1.0 / 2.5 / 4.0"},
        {{9, 9, 1}, "1.0 / 9.0 / 9.0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bench::formatSpread(c.values, 1), c.text);
    }
    // A failed measurement (-1) or a zero floor gives no ratio, rather than a
    // negative or an infinite one; runs are paired by index.
    EXPECT_EQ(bench::ratios({10, 20, -1, 30}, {5, 0, 4, 10, 99}), (std::vector<double>{2, 3}));
}

TEST(BenchReport, LoadIsReadAndFlaggedAboveOne) {
    // Only the first field of the load-average line is taken; empty or non-numeric text gives -1,
    // which busy() treats as not busy.
    EXPECT_DOUBLE_EQ(bench::parseLoad("0.52 0.61 0.70 1/123 4567\n"), 0.52);
    EXPECT_EQ(bench::parseLoad(""), -1);
    EXPECT_EQ(bench::parseLoad("unknown"), -1);
    EXPECT_FALSE(bench::busy(1.0));
    EXPECT_TRUE(bench::busy(1.01));
    EXPECT_FALSE(bench::busy(-1));  // unknown is not taken for busy

    const bench::Report report("tool", bench::Options{});
    // The cell is the sorted spread at two decimals; one value over 1.0 (1.2 here) is enough to
    // append the marker.
    EXPECT_EQ(report.loadCell({0.5, 0.7, 0.6}), "0.50 / 0.60 / 0.70");
    EXPECT_EQ(report.loadCell({0.5, 1.2, 0.6}), "0.50 / 0.60 / 1.20 **above 1.0**");
}

TEST(BenchReport, TakesItsOptionsAndLeavesTheBenchmarks) {
    bench::Options options;
    std::vector<OptionEntry> entries = bench::optionEntries(options);
    int rounds = 0;
    entries.push_back({"rounds", true, "a number", [&rounds](const std::string& value) {
                           rounds = std::stoi(value);
                           return true;
                       }});
    std::string error;
    std::vector<std::string> operands;
    // "--" ends the options, so "--chat-rate" after it is an operand like "scale"; a value is
    // taken both as the next word ("--runs 5") and after "=" ("--rounds=1"), and the entry added
    // above, whose second field is true, takes one.
    ASSERT_EQ(parseCommandLine({"scale", "--runs", "5", "--rounds=1", "--strict", "--settle", "0",
                                "--", "--chat-rate"},
                               entries, error, &operands),
              CommandLineRequest::Run)
        << error;
    EXPECT_EQ(operands, (std::vector<std::string>{"scale", "--chat-rate"}));
    EXPECT_EQ(rounds, 1);
    EXPECT_EQ(options.runs, 5);
    EXPECT_TRUE(options.strict);
    EXPECT_EQ(options.settleSeconds, 0);
    // Runs is written first, then settle, then strict; for default options only " --runs 3" is
    // written.
    EXPECT_EQ(bench::optionsText(options), " --runs 5 --settle 0 --strict");
    EXPECT_EQ(bench::optionsText(bench::Options{}), " --runs 3");

    // Each is refused with an error text: runs must be a positive whole number, an option needing
    // a value must get one, and settle may not be negative.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--runs", "0"},
                                         {"--runs", "3x"},
                                         {"--runs"},
                                         {"--settle", "-1"}}) {
        EXPECT_FALSE(parseCommandLine(bad, entries, error, &operands)) << bad[0];
        EXPECT_NE(error, "");
    }
}

TEST(BenchReport, CommandRepeatsInAShell) {
    EXPECT_EQ(bench::commandText({"build/tintbeacon_bench", "scale", "--avatars", "1000"}),
              "build/tintbeacon_bench scale --avatars 1000");
    // Words are quoted only when needed: the tab forces quotes, an apostrophe closes the quote, is
    // escaped and reopens it, and an empty word becomes ''.
    EXPECT_EQ(bench::commandText({"tool", "--console", "Speaker:\tit's", ""}),
              "tool --console 'Speaker:\tit'\\''s' ''");
}

}  // namespace
