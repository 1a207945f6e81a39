// The heartbeat's cost: N avatars that join and say nothing, in protocol
// version 1 (no heartbeat), 2, or 3 with kept sessions; bytes, frames,
// wake-ups and CPU per idle minute.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "protocol/monotonic_clock.h"
#include "scenario.h"
#include "world.h"

namespace {

// What one process did, read from /proc.
struct Counters {
    long long wakeUps = 0;
    double cpu = 0;
};

Counters countersOf(pid_t pid) {
    Counters c;
    c.wakeUps = statusField(pid, "voluntary_ctxt_switches");
    c.cpu = cpuSeconds(pid);
    return c;
}

struct Run {
    int version = 0;
    double perMinute = 0;  // scale of the counts below to a minute
    Counters world, bot;
    long long frames = 0;
    long long bytesSent = 0, bytesReceived = 0;  // by the avatars
    int joined = 0;
    int lost = 0;
};

Counters minus(const Counters& after, const Counters& before) {
    return {after.wakeUps - before.wakeUps, after.cpu - before.cpu};
}

bool runOnce(int avatars, int version, double seconds, Run& run) {
    RealWorld world;
    if (!world.start(static_cast<std::size_t>(avatars) + 64)) {
        return false;
    }
    QuietObserver observer;
    AvatarFleet fleet(observer, static_cast<std::uint16_t>(version));
    std::vector<AvatarLogin> logins(static_cast<std::size_t>(avatars));
    for (std::size_t i = 0; i < logins.size(); ++i) {
        logins[i].port = world.port();
        logins[i].name = "Idle" + std::to_string(i);
        logins[i].position.eastWest = static_cast<int>(i % 100) * 25000;
        if (version >= 3) {
            logins[i].citizen = RealWorld::SPEAKER_CITIZEN;
            logins[i].password = RealWorld::SPEAKER_PASSWORD;
            logins[i].keep = true;
        }
    }
    fleet.join(logins);
    for (std::size_t i = 0; i < fleet.size(); ++i) {
        run.joined += fleet.joined(i) ? 1 : 0;
    }
    // Arrivals still on their way, then the quiet minute.
    const long long settleUntil = nowMs() + 5000;
    while (nowMs() < settleUntil) {
        fleet.turn(100);
    }
    const Counters worldBefore = countersOf(world.worldPid());
    const Counters botBefore = countersOf(world.relayPid());
    const long long framesBefore = fleet.framesReceived();
    const long long sentBefore = fleet.bytesSent();
    const long long receivedBefore = fleet.bytesReceived();
    const long long start = nowMs();
    const long long end = start + static_cast<long long>(seconds * 1000);
    while (nowMs() < end) {
        fleet.turn(static_cast<int>(std::min<long long>(end - nowMs(), 1000)));
    }
    const double elapsed = static_cast<double>(nowMs() - start) / 1000.0;
    run.version = version;
    run.perMinute = 60.0 / elapsed;
    run.world = minus(countersOf(world.worldPid()), worldBefore);
    run.bot = minus(countersOf(world.relayPid()), botBefore);
    run.frames = fleet.framesReceived() - framesBefore;
    run.bytesSent = fleet.bytesSent() - sentBefore;
    run.bytesReceived = fleet.bytesReceived() - receivedBefore;
    run.lost = observer.lost;
    return true;
}

// One measure of every run of one version, per minute.
std::string spreadOf(const std::vector<Run>& runs, int version, double (*pick)(const Run&)) {
    std::vector<double> values;
    for (const Run& run : runs) {
        if (run.version == version) {
            values.push_back(pick(run) * run.perMinute);
        }
    }
    return bench::formatSpread(values, 0);
}

int run(const Settings& settings, bench::Report& report) {
    const int avatars = settings.size();
    const double seconds = settings.seconds;
    std::vector<Run> all;
    std::vector<double> loads;
    // Each run measures every version, one after the other.
    const int measured = report.measure(3, [&](int round, std::size_t item, double load) {
        const int version = static_cast<int>(item) + 1;
        Run run;
        if (!runOnce(avatars, version, seconds, run)) {
            return false;
        }
        std::fprintf(stderr,
                     "run %d, version %d: %d joined, %d lost; avatars sent %lld B, got %lld B "
                     "in %lld frames; world %lld wake-ups, %.2f s CPU\n",
                     round + 1, version, run.joined, run.lost, run.bytesSent, run.bytesReceived,
                     run.frames, run.world.wakeUps, run.world.cpu);
        all.push_back(run);
        loads.push_back(load);
        return true;
    });
    if (measured != 0) {
        return measured;
    }
    std::printf("\nper idle minute of %d avatars (min / median / max of %d runs), load %s\n\n",
                avatars, report.runs(), report.loadCell(loads).c_str());
    bench::Table table(
        {"measure", "version 1 (no heartbeat)", "version 2", "version 3, sessions kept"});
    const struct {
        const char* name;
        double (*pick)(const Run&);
    } measures[] = {
        {"avatars: bytes sent to the world",
         [](const Run& r) { return static_cast<double>(r.bytesSent); }},
        {"avatars: bytes got from the world",
         [](const Run& r) { return static_cast<double>(r.bytesReceived); }},
        {"avatars: frames got", [](const Run& r) { return static_cast<double>(r.frames); }},
        {"world: wake-ups", [](const Run& r) { return static_cast<double>(r.world.wakeUps); }},
        {"world: CPU ms", [](const Run& r) { return r.world.cpu * 1000; }},
        {"bot: wake-ups", [](const Run& r) { return static_cast<double>(r.bot.wakeUps); }},
        {"avatars lost", [](const Run& r) { return static_cast<double>(r.lost) / r.perMinute; }},
    };
    for (const auto& measure : measures) {
        table.add({measure.name, spreadOf(all, 1, measure.pick), spreadOf(all, 2, measure.pick),
                   spreadOf(all, 3, measure.pick)});
    }
    table.print();
    report.finish(settings.command);
    return 0;
}

}  // namespace

const Scenario heartbeatScenario = {
    "heartbeat", "bytes, wake-ups and CPU of an idle crowd, by protocol version (1, 2, 3 kept)",
    "[--avatars N] [--seconds S]", "--avatars 10000 --seconds 60", run};
