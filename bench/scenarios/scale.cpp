// N avatars in one world: their join, the world's CPU when all leave at
// once, memory, and a line's time to the last listener, relayed by the bot
// and broadcast by the world, each beside its floor.

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "floor.h"
#include "protocol/monotonic_clock.h"
#include "scenario.h"
#include "world.h"

namespace {

using Clock = std::chrono::steady_clock;
// The limit for each line's fan-out. The floor's join is allowed five times as long, 300 s.
constexpr int PROBE_TIMEOUT_MS = 60000;

// One run at one avatar count. Each world figure sits beside its raw floor.
struct Run {
    double load = 0;
    double joinSeconds = 0, joinFloorSeconds = 0;
    double joinWorldCpu = 0, joinOwnCpu = 0;  // CPU seconds spent joining
    double leaveWorldCpu = 0;                 // the world's, for all leaving at once
    double worldRssMb = 0, worldPeakMb = 0, botRssMb = 0, botPeakMb = 0;
    double relayMs = 0, broadcastMs = 0;            // medians of the rounds
    double relayFloorMs = 0, broadcastFloorMs = 0;  // the same, raw
};

// An empty vector yields a default Spread's median.
double median(const std::vector<double>& values) {
    return bench::spreadOf(values).value_or(bench::Spread{}).median;
}

// The world's CPU seconds from all the fleet's sockets closing at once until
// the world has been quiet for 300 ms.
double leavingWorldCpu(pid_t world, std::unique_ptr<AvatarFleet>& fleet) {
    // Resetting the fleet destroys it, which closes every socket at once. The world is then
    // sampled every 300 ms until two readings match, or 60 s pass. For example, readings of 1.00
    // before, then 1.20, 1.25, 1.25 return 0.25.
    const double before = cpuSeconds(world);
    fleet.reset();
    const long long deadline = nowMs() + 60000;
    for (double last = before;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double now = cpuSeconds(world);
        if (now == last || nowMs() > deadline) {
            return now - before;
        }
        last = now;
    }
}

bool measureWorld(int avatars, int rounds, Run& row) {
    RealWorld world;
    if (!world.start(static_cast<std::size_t>(avatars) + 16)) {
        return false;
    }
    LineCounter counter;
    auto fleet = std::make_unique<AvatarFleet>(counter);
    // The speaker first, by proof: the time is the N listeners'.
    if (!joinSpeakersAndListeners(*fleet, world.port(), 1, 0, true)) {
        return false;
    }
    const auto joinStart = Clock::now();
    const double worldCpu = cpuSeconds(world.worldPid()), ownCpu = ownCpuSeconds();
    if (!joinSpeakersAndListeners(*fleet, world.port(), 0, avatars)) {
        return false;
    }
    row.joinSeconds = std::chrono::duration<double>(Clock::now() - joinStart).count();
    row.joinWorldCpu = cpuSeconds(world.worldPid()) - worldCpu;
    row.joinOwnCpu = ownCpuSeconds() - ownCpu;
    // The line timings start only after the warm-up succeeds.
    if (!counter.warmUp(*fleet)) {
        return false;
    }
    std::vector<double> relay, broadcast;
    for (int round = 0; round < rounds; ++round) {
        relay.push_back(counter.time(*fleet, "relay ", false, PROBE_TIMEOUT_MS));
        serveFor(*fleet, 200);
        broadcast.push_back(counter.time(*fleet, "broadcast ", true, PROBE_TIMEOUT_MS));
        // The pause lets the relayed copy of the broadcast pass before the next round is timed.
        serveFor(*fleet, 200);  // the bot relays the broadcast too
        // Checked after both lines, so any failed round ends the whole run.
        if (relay.back() < 0 || broadcast.back() < 0) {
            std::fprintf(stderr, "round %d did not reach every listener\n", round);
            return false;
        }
    }
    // Memory is read after the rounds but before the leave, because the leave destroys the fleet.
    row.worldRssMb = statusMb(world.worldPid(), "VmRSS");
    row.worldPeakMb = statusMb(world.worldPid(), "VmHWM");
    row.botRssMb = statusMb(world.relayPid(), "VmRSS");
    row.botPeakMb = statusMb(world.relayPid(), "VmHWM");
    row.relayMs = median(relay);
    row.broadcastMs = median(broadcast);
    // Kept last: the fleet is gone after this call.
    row.leaveWorldCpu = leavingWorldCpu(world.worldPid(), fleet);
    return true;
}

// The same run's floors: the rounds' frames, their numbers of as many digits,
// raw to as many receivers.
bool measureFloors(int avatars, int rounds, Run& row) {
    // The name given is the middle listener's: for 1000 avatars, "Listener500".
    row.joinFloorSeconds =
        FanoutFloor().joinSeconds(static_cast<std::size_t>(avatars),
                                  "Listener" + std::to_string(avatars / 2), PROBE_TIMEOUT_MS * 5);
    // For 5 rounds this is "10", so the floor's frames carry a number of that many digits.
    const std::string number = std::to_string(2 * rounds);
    FanoutFloor floor;
    if (row.joinFloorSeconds < 0 ||
        !floor.start(static_cast<std::size_t>(avatars),
                     {"--console", relayedText("Speaker", "relay " + number), "--speaker",
                      "Speaker", "--chat", "broadcast " + number})) {
        return false;
    }
    std::vector<double> relay, broadcast;
    for (int round = 0; round < rounds; ++round) {
        relay.push_back(floor.fanOutMs(0, PROBE_TIMEOUT_MS));
        broadcast.push_back(floor.fanOutMs(1, PROBE_TIMEOUT_MS));
        // A negative time means the fan-out missed the limit, and the run fails.
        if (relay.back() < 0 || broadcast.back() < 0) {
            std::fprintf(stderr, "a raw fan-out did not reach every receiver\n");
            return false;
        }
    }
    row.relayFloorMs = median(relay);
    row.broadcastFloorMs = median(broadcast);
    return true;
}

int run(const Settings& settings, bench::Report& report) {
    std::vector<std::vector<Run>> runs(settings.avatars.size());
    // One case per avatar count. Each run measures the world, then its floors, and both must
    // succeed.
    const int status = report.measure(runs.size(), [&](int run, std::size_t i, double load) {
        Run row;
        row.load = load;
        const int avatars = settings.avatars[i];
        if (!measureWorld(avatars, settings.rounds, row) ||
            !measureFloors(avatars, settings.rounds, row)) {
            return false;
        }
        std::fprintf(stderr,
                     "run %d, %d avatars: join %.2f s (floor %.2f), relay %.1f ms (floor %.1f), "
                     "broadcast %.1f ms (floor %.1f)\n",
                     run + 1, avatars, row.joinSeconds, row.joinFloorSeconds, row.relayMs,
                     row.relayFloorMs, row.broadcastMs, row.broadcastFloorMs);
        runs[i].push_back(row);
        return true;
    });
    if (status != 0) {
        return status;
    }
    // Two tables with one row per avatar count. Each cell summarises that count's runs.
    bench::Table join({"avatars", "join s", "raw join floor s", "join / floor",
                       "world CPU s joining", "avatars' CPU s joining",
                       "world CPU s, all leaving at once", "world RSS MB", "world peak MB",
                       "bot RSS MB", "bot peak MB", "load"});
    bench::Table relay({"avatars", "relay to the last ms", "raw fan-out floor ms", "relay / floor",
                        "broadcast to the last ms", "raw fan-out floor ms (chat)",
                        "broadcast / floor", "relay / broadcast", "load"});
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const std::vector<Run>& r = runs[i];
        const std::string avatars = std::to_string(settings.avatars[i]);
        // Both tables share the same load cell for a given count.
        const std::string load = report.loadCell(column(r, &Run::load));
        join.add({avatars, cell(r, &Run::joinSeconds, 2), cell(r, &Run::joinFloorSeconds, 2),
                  ratioCell(r, &Run::joinSeconds, &Run::joinFloorSeconds, 2),
                  cell(r, &Run::joinWorldCpu, 1), cell(r, &Run::joinOwnCpu, 1),
                  cell(r, &Run::leaveWorldCpu, 2), cell(r, &Run::worldRssMb, 1),
                  cell(r, &Run::worldPeakMb, 1), cell(r, &Run::botRssMb, 1),
                  cell(r, &Run::botPeakMb, 1), load});
        relay.add({avatars, cell(r, &Run::relayMs, 1), cell(r, &Run::relayFloorMs, 1),
                   ratioCell(r, &Run::relayMs, &Run::relayFloorMs, 2),
                   cell(r, &Run::broadcastMs, 1), cell(r, &Run::broadcastFloorMs, 1),
                   ratioCell(r, &Run::broadcastMs, &Run::broadcastFloorMs, 2),
                   ratioCell(r, &Run::relayMs, &Run::broadcastMs, 2), load});
    }
    join.print();
    relay.print();
    std::printf("\neach run's relay and broadcast: the median of %d rounds\n", settings.rounds);
    report.finish(settings.command);
    return 0;
}

}  // namespace

// The defaults are 1000 and 10000 avatars, with 5 rounds each.
const Scenario scaleScenario = {
    "scale", "join, memory, and a line relayed and broadcast to the last of N, beside the floors",
    "[--avatars N,...] [--rounds R]", "--avatars 1000,10000 --rounds 5", run};
