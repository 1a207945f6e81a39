// The highest rate of lines the bot relays to N distant avatars with none
// lost and p99 under 200 ms, step by step, beside the floor relay's CPU per
// line and the raw fan-out's latency.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "floor.h"
#include "latency_histogram.h"
#include "protocol/monotonic_clock.h"
#include "scenario.h"
#include "world.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double P99_LIMIT_MS = 200.0;
// How long a step waits for the last copies once its lines are said.
constexpr int DRAIN_MS = 5000;

struct Step {
    int rate = 0;
    long long lines = 0, expected = 0, copies = 0;
    double p50 = 0, p99 = 0;
    double worldCpu = 0, botCpu = 0, ownCpu = 0;  // share of one core over the step
    double botMicrosPerLine = 0;                  // the relay's, all its threads
    // The floor relay's CPU per line at the same rate, in a world of its own.
    double floorRelayMicrosPerLine = 0;
    // The raw fan-out of the same frame at the same rate.
    long long floorCopies = 0;
    double floorP50 = 0, floorP99 = 0;
    bool passed() const { return copies == expected && p99 < P99_LIMIT_MS; }
};

struct Run {
    double load = 0;
    int best = 0;  // the highest passing rate
    std::vector<Step> steps;
};

Step runStep(AvatarFleet& fleet, LineCounter& counter, const Settings& settings, int rate,
             const RealWorld& world) {
    Step step;
    step.rate = rate;
    step.lines = static_cast<long long>(rate * settings.seconds);
    step.expected = step.lines * settings.size();
    const long long first = counter.nextLine();
    counter.startStep(first, static_cast<std::size_t>(step.lines));
    const double worldCpu = cpuSeconds(world.worldPid()), botCpu = cpuSeconds(world.relayPid());
    const long long botNs = onCpuNanoseconds(world.relayPid());
    const double ownCpu = ownCpuSeconds();
    const auto start = Clock::now();
    long long said = 0;
    while (said < step.lines && !counter.lost()) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const long long due = std::min(step.lines, static_cast<long long>(elapsed * rate) + 1);
        for (; said < due; ++said) {
            counter.say(fleet, static_cast<std::size_t>(said % settings.speakers), "",
                        first + said);
        }
        fleet.turn(1);
    }
    const long long drainUntil = nowMs() + DRAIN_MS;
    while (counter.copies() < step.expected && nowMs() < drainUntil && !counter.lost()) {
        fleet.turn(10);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    step.worldCpu = (cpuSeconds(world.worldPid()) - worldCpu) / seconds;
    step.botCpu = (cpuSeconds(world.relayPid()) - botCpu) / seconds;
    step.botMicrosPerLine = static_cast<double>(onCpuNanoseconds(world.relayPid()) - botNs) /
                            static_cast<double>(step.lines) / 1000.0;
    step.ownCpu = (ownCpuSeconds() - ownCpu) / seconds;
    step.copies = counter.copies();
    step.p50 = counter.latency().percentile(50);
    step.p99 = counter.latency().percentile(99);
    return step;
}

// The steps, at the rates given, in a world of its own with the relay given.
// The bot's stop at the first that fails (unless --all); the floor relay's
// take every rate the bot's took.
bool runSteps(const Settings& settings, Relay relay, const std::vector<int>& rates,
              std::vector<Step>& steps) {
    RealWorld world;
    LineCounter counter(static_cast<std::size_t>(settings.speakers));
    AvatarFleet fleet(counter);
    if (!world.start(static_cast<std::size_t>(settings.size() + settings.speakers) + 16, relay) ||
        !joinSpeakersAndListeners(fleet, world.port(), settings.speakers, settings.size())) {
        return false;
    }
    if (!counter.warmUp(fleet)) {
        return false;
    }
    for (int rate : rates) {
        const Step step = runStep(fleet, counter, settings, rate, world);
        std::fprintf(stderr, "%s, %d lines/s: %lld of %lld copies, p50 %.1f ms, p99 %.1f ms, %s\n",
                     relay == Relay::Bot ? "bot" : "floor relay", step.rate, step.copies,
                     step.expected, step.p50, step.p99, step.passed() ? "passed" : "failed");
        steps.push_back(step);
        if (counter.lost()) {
            std::fprintf(stderr, "an avatar lost its connection\n");
            break;
        }
        if (relay == Relay::Bot && !step.passed() && !settings.all) {
            break;
        }
    }
    return true;
}

// One run: the bot's steps, then the floor relay's, then the raw fan-out's.
bool run(const Settings& settings, Run& result) {
    if (!runSteps(settings, Relay::Bot, settings.rates, result.steps)) {
        return false;
    }
    std::vector<int> rates;
    for (const Step& step : result.steps) {
        rates.push_back(step.rate);
        if (step.passed()) {
            result.best = std::max(result.best, step.rate);
        }
    }
    std::vector<Step> floorRelay;
    if (!runSteps(settings, Relay::Floor, rates, floorRelay)) {
        return false;
    }
    for (std::size_t i = 0; i < result.steps.size() && i < floorRelay.size(); ++i) {
        result.steps[i].floorRelayMicrosPerLine = floorRelay[i].botMicrosPerLine;
    }
    FanoutFloor floor;
    // A relayed line as the world sends it, the number of seven digits.
    if (!floor.start(static_cast<std::size_t>(settings.size()),
                     {"--console",
                      relayedText(settings.speakers > 1 ? "Speaker0" : "Speaker", "1000000")})) {
        return false;
    }
    for (Step& step : result.steps) {
        const FanoutFloor::Stream raw = floor.stream(0, step.rate, settings.seconds, DRAIN_MS);
        step.floorCopies = raw.copies;
        step.floorP50 = raw.latency.percentile(50);
        step.floorP99 = raw.latency.percentile(99);
    }
    return true;
}

int printTable(const bench::Report& report, const Settings& settings,
               const std::vector<Run>& runs) {
    bench::Table table({"lines/s", "runs passed", "copies lost", "p50 ms", "floor p50 ms", "p99 ms",
                        "floor p99 ms", "p99 / floor p99", "floor copies lost", "world CPU %",
                        "bot CPU %", "bot CPU µs per line", "floor relay CPU µs per line",
                        "bot / floor relay", "listeners' CPU %", "load"});
    for (int rate : settings.rates) {
        std::vector<Step> steps;  // of this rate, from every run that tried it
        std::vector<double> loads;
        for (const Run& r : runs) {
            for (const Step& step : r.steps) {
                if (step.rate == rate) {
                    steps.push_back(step);
                    loads.push_back(r.load);
                }
            }
        }
        if (steps.empty()) {
            continue;
        }
        const auto passed = std::count_if(steps.begin(), steps.end(), std::mem_fn(&Step::passed));
        const auto lost = [](const Step& x) { return x.expected - x.copies; };
        const auto floorLost = [](const Step& x) { return x.expected - x.floorCopies; };
        const auto percent = [&](double Step::*share) {
            return cell(
                steps, [share](const Step& x) { return x.*share * 100; }, 0);
        };
        table.add(
            {std::to_string(rate), std::to_string(passed) + " of " + std::to_string(steps.size()),
             cell(steps, lost, 0), cell(steps, &Step::p50, 1), cell(steps, &Step::floorP50, 1),
             cell(steps, &Step::p99, 1), cell(steps, &Step::floorP99, 1),
             ratioCell(steps, &Step::p99, &Step::floorP99, 1), cell(steps, floorLost, 0),
             percent(&Step::worldCpu), percent(&Step::botCpu),
             cell(steps, &Step::botMicrosPerLine, 1),
             cell(steps, &Step::floorRelayMicrosPerLine, 1),
             ratioCell(steps, &Step::botMicrosPerLine, &Step::floorRelayMicrosPerLine, 2),
             percent(&Step::ownCpu), report.loadCell(loads)});
    }
    table.print();
    std::printf(
        "\nhighest passing rate (no copy lost, p99 < %.0f ms) to %d listeners, %g s a step: %s "
        "lines/s\n",
        P99_LIMIT_MS, settings.size(), settings.seconds, cell(runs, &Run::best, 0).c_str());
    report.finish(settings.command);
    return 0;
}

int runAll(const Settings& settings, bench::Report& report) {
    std::vector<Run> runs;
    const int status = report.measure(1, [&](int, std::size_t, double load) {
        runs.emplace_back();
        runs.back().load = load;
        return run(settings, runs.back());
    });
    return status != 0 ? status : printTable(report, settings, runs);
}

}  // namespace

const Scenario throughputScenario = {
    "throughput", "the highest rate relayed to N with none lost and p99 < 200 ms, beside floors",
    "[--avatars N] [--speakers K] [--seconds S] [--rates R,...] [--all]",
    "--avatars 1000 --seconds 20 --rates 500,1000,2000,3000,4000", runAll};
