// The relay's CPU per relayed line, less its idle use over the same time, and
// that idle use: the bot, and the floor relay in a world of its own.

#include <unistd.h>

#include <cstdio>

#include "protocol/monotonic_clock.h"
#include "scenario.h"
#include "world.h"

namespace {

constexpr int IDLE_MS = 3000;

struct Cost {
    double microsPerLine = 0;
    double idleMicrosPerSecond = 0;
};

struct Run {
    double load = 0;
    Cost bot, floor;
};

bool measure(int receivers, int lines, Relay relay, Cost& cost) {
    RealWorld world;
    LineCounter counter;
    AvatarFleet fleet(counter);
    if (!world.start(static_cast<std::size_t>(receivers) + 32, relay) ||
        !joinSpeakersAndListeners(fleet, world.port(), 1, receivers) || !counter.warmUp(fleet)) {
        return false;
    }
    const long long startNs = onCpuNanoseconds(world.relayPid());
    const long long startMs = nowMs();
    for (int i = 0; i < lines; ++i) {
        // Each line once the last reached every listener: its wake-up is in it.
        if (counter.time(fleet, "a line of ordinary length for the relay, number ", false, 30000) <
            0) {
            std::fprintf(stderr, "line %d did not reach every listener\n", i);
            return false;
        }
    }
    const long long busyNs = onCpuNanoseconds(world.relayPid()) - startNs;
    const long long elapsedMs = nowMs() - startMs;
    // Then, once the last line's work is done, a spell with nothing said:
    // what the relay costs idle, its wake-ups and heartbeat.
    serveFor(fleet, 1000);
    const long long idleStartNs = onCpuNanoseconds(world.relayPid());
    serveFor(fleet, IDLE_MS);
    const double idleNsPerMs =
        static_cast<double>(onCpuNanoseconds(world.relayPid()) - idleStartNs) /
        static_cast<double>(IDLE_MS);
    cost.microsPerLine =
        (static_cast<double>(busyNs) - idleNsPerMs * static_cast<double>(elapsedMs)) / lines /
        1000.0;
    cost.idleMicrosPerSecond = idleNsPerMs;  // ns per ms is µs per s
    return true;
}

int run(const Settings& settings, bench::Report& report) {
    const std::vector<int>& receivers = settings.avatars;
    std::vector<std::vector<Run>> runs(receivers.size());
    const int status = report.measure(receivers.size(), [&](int, std::size_t i, double load) {
        Run& run = runs[i].emplace_back();
        run.load = load;
        return measure(receivers[i], settings.rounds, Relay::Bot, run.bot) &&
               measure(receivers[i], settings.rounds, Relay::Floor, run.floor);
    });
    if (status != 0) {
        return status;
    }
    bench::Table table({"receivers", "lines", "bot CPU per relayed line µs",
                        "floor CPU per line µs", "bot / floor", "bot CPU idle µs/s",
                        "floor CPU idle µs/s", "load"});
    for (std::size_t i = 0; i < receivers.size(); ++i) {
        const std::vector<Run>& r = runs[i];
        const auto bot = [](const Run& x) { return x.bot.microsPerLine; };
        const auto floor = [](const Run& x) { return x.floor.microsPerLine; };
        const auto botIdle = [](const Run& x) { return x.bot.idleMicrosPerSecond; };
        const auto floorIdle = [](const Run& x) { return x.floor.idleMicrosPerSecond; };
        table.add({std::to_string(receivers[i]), std::to_string(settings.rounds), cell(r, bot, 1),
                   cell(r, floor, 1), ratioCell(r, bot, floor, 2), cell(r, botIdle, 1),
                   cell(r, floorIdle, 1), report.loadCell(column(r, &Run::load))});
    }
    table.print();
    report.finish(settings.command);
    return 0;
}

}  // namespace

const Scenario lineCostScenario = {
    "line-cost", "the relay's CPU per relayed line and idle, the bot beside the floor relay",
    "[--avatars N,...] [--lines N]", "--avatars 10,1000 --lines 500", run};
