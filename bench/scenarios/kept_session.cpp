// What keeping the bot's session through a partition costs the world, and
// that chat.txt loses nothing: the bot's path is a proxy that freezes while a
// talker says numbered lines; the catch-up after the thaw beside a line with
// nothing to catch up on.

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/monotonic_clock.h"
#include "scenario.h"
#include "support/freezing_proxy.h"
#include "world.h"

namespace {

// Figures of one run. events, bytes and held come from the largest resumption record in world.log.
// missing and doubled count the numbered lines found zero times, or more than once, in chat.txt.
struct Run {
    double load = 0;
    long long events = 0, bytes = 0, held = 0;  // kept for the session, from the world's log
    double rssBeforeKb = 0, rssAfterKb = 0;
    double catchUpMs = 0, floorMs = 0;
    int missing = 0, doubled = 0, said = 0;
};

// Each line carries its own number, "kept 0", "kept 1" and so on, so that each one can be counted
// in chat.txt separately.
std::string line(int i) {
    return "kept " + std::to_string(i);
}

// Serves the fleet until the text is in chat.txt; the time it took (ms), or
// -1 past the deadline.
double awaitInLog(RealWorld& world, AvatarFleet& fleet, const std::string& text, int timeoutMs) {
    // Polls chat.txt by reading the whole file each time, and serves the fleet in 5 ms turns
    // between reads. The measured time is therefore coarse by at least one turn plus one file
    // read.
    const long long start = nowMs();
    while (nowMs() - start < timeoutMs) {
        if (readWholeFile(world.dir() / "chat.txt").find(text) != std::string::npos) {
            return static_cast<double>(nowMs() - start);
        }
        fleet.turn(5);
    }
    return -1;
}

bool runOnce(double seconds, double rate, bool keep, Run& run) {
    std::unique_ptr<FreezingProxy> proxy;
    RealWorld world;
    // The callback receives a port and returns the port to use instead. It puts a FreezingProxy in
    // front of that port and keeps it in proxy, so the scenario can later freeze and thaw the
    // bot's path.
    world.relayPath = [&proxy](int port) {
        proxy = std::make_unique<FreezingProxy>(port);
        return proxy->port();
    };
    if (!world.start(64)) {
        return false;
    }
    // Without --keep, the same partition is measured with no session kept by the world.
    if (keep) {
        world.keep();
    }
    QuietObserver observer;
    AvatarFleet fleet(observer);
    // One speaker and no listeners. Waiting for "Speaker" in chat.txt shows the bot is already
    // logging the speaker before the path freezes.
    if (!joinSpeakersAndListeners(fleet, world.port(), 1, 0) ||
        awaitInLog(world, fleet, "Speaker", 10000) < 0) {
        std::fprintf(stderr, "the speaker did not join, or the bot did not see it\n");
        return false;
    }
    // VmRSS is in kB. Comparing it with the sample taken at the partition's end shows what was
    // held while the bot was away.
    run.rssBeforeKb = static_cast<double>(statusField(world.worldPid(), "VmRSS"));
    proxy->freeze();
    const long long start = nowMs();
    // The interval between lines is integer milliseconds: a rate of 10 gives 100 ms, and a rate of
    // 3 gives 333 ms.
    const long long every = static_cast<long long>(1000 / rate);
    // The slots are fixed (start, start+every, and so on), so a late turn does not push later
    // lines back. At 300 s and 10 lines/s, that is about 3000 lines.
    for (long long next = start; nowMs() - start < static_cast<long long>(seconds * 1000);
         next += every) {
        fleet.say(0, line(run.said++));
        while (nowMs() < next + every) {
            fleet.turn(static_cast<int>(std::max<long long>(1, next + every - nowMs())));
        }
    }
    // Sampled while still frozen, before the thaw lets the kept events go.
    run.rssAfterKb = static_cast<double>(statusField(world.worldPid(), "VmRSS"));
    proxy->thaw();
    // The trailing newline makes sure the whole last line has been written. The wait allows up to
    // 60 s and gives -1 if the line never appears.
    run.catchUpMs = awaitInLog(world, fleet, "Speaker: " + line(run.said - 1) + "\n", 60000);
    fleet.say(0, "after");
    // The floor is timed after the catch-up, so nothing is queued ahead of this line.
    run.floorMs = awaitInLog(world, fleet, "Speaker: after\n", 10000);
    const std::string log = readWholeFile(world.dir() / "chat.txt");
    for (int i = 0; i < run.said; ++i) {
        // The newline keeps "Speaker: kept 1\n" from matching inside "Speaker: kept 10\n".
        const long long n = countOf(log, "Speaker: " + line(i) + "\n");
        run.missing += n == 0 ? 1 : 0;
        run.doubled += n > 1 ? 1 : 0;
    }
    // The resumption that took the session over with what it missed (the
    // bot may have come back more than once: the largest).
    const std::string worldLog = readWholeFile(world.dir() / "world.log");
    const std::regex resumed(R"(\((\d+) events kept, (\d+) bytes, (\d+) held\))");
    for (auto it = std::sregex_iterator(worldLog.begin(), worldLog.end(), resumed);
         it != std::sregex_iterator(); ++it) {
        // Using >= means a later record with an equal count replaces an earlier one.
        if (std::stoll((*it)[1]) >= run.events) {
            run.events = std::stoll((*it)[1]);
            run.bytes = std::stoll((*it)[2]);
            run.held = std::stoll((*it)[3]);
        }
    }
    // Only the catch-up decides success. Missing or doubled lines, or a floor of -1, still yield a
    // run.
    return run.catchUpMs >= 0;
}

int run(const Settings& settings, bench::Report& report) {
    const std::vector<Figure<Run>> figures = {
        {"lines said", [](const Run& r) { return r.said; }},
        {"lines missing from chat.txt", [](const Run& r) { return r.missing; }},
        {"lines doubled in chat.txt", [](const Run& r) { return r.doubled; }},
        {"events kept for the session", [](const Run& r) { return r.events; }},
        {"bytes of them", [](const Run& r) { return r.bytes; }},
        {"memory held for them, bytes", [](const Run& r) { return r.held; }},
        {"world RSS before, kB", [](const Run& r) { return r.rssBeforeKb; }},
        {"world RSS at the partition's end, kB", [](const Run& r) { return r.rssAfterKb; }},
        {"thaw to last line in chat.txt, ms", [](const Run& r) { return r.catchUpMs; }},
        {"a line with nothing to catch up on (floor), ms", [](const Run& r) { return r.floorMs; }},
        {"catch-up / floor", [](const Run& r) { return r.catchUpMs / std::max(1.0, r.floorMs); },
         1},
    };
    std::vector<Run> runs;
    return measureFigures(settings, report, runs, figures,
                          "the bot's session kept through a partition of " +
                              numberText(settings.seconds) + " s at " + numberText(settings.rate) +
                              " lines/s",
                          [&](int, Run& run) {
                              return runOnce(settings.seconds, settings.rate, settings.keep, run);
                          });
}

}  // namespace

// The default arguments are a 300 s partition at 10 lines/s.
const Scenario keptSessionScenario = {
    "kept-session", "the bot's session kept by the world through a partition, and resumed",
    "[--seconds S] [--rate LINES_PER_S] [--keep]", "--seconds 300 --rate 10", run};
