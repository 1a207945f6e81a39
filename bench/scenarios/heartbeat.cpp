// The heartbeat's cost: N avatars that join and say nothing, in protocol
// version 1 (no heartbeat), 2, or 3 with kept sessions; bytes, frames,
// wake-ups and CPU per idle minute.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/monotonic_clock.h"
#include "scenario.h"
#include "world.h"

namespace {

// An idle spell's counts: the avatars' traffic, the world's and the bot's
// wake-ups, the world's CPU seconds.
struct Counts {
    // Each field holds a running total when countsNow fills it, and a per-minute difference once
    // scaled has run. They are doubles so the scaled rates keep their fractions.
    double sent = 0, received = 0, frames = 0, worldWakeUps = 0, worldCpu = 0, botWakeUps = 0;
};

// Samples totals at one moment: the fleet's byte and frame counters, the world's and the relay's
// voluntary context switches (read as wake-ups), and the world's CPU seconds. A sample means
// nothing alone; only the difference of two is used.
Counts countsNow(const AvatarFleet& fleet, const RealWorld& world) {
    return {static_cast<double>(fleet.bytesSent()),
            static_cast<double>(fleet.bytesReceived()),
            static_cast<double>(fleet.framesReceived()),
            static_cast<double>(statusField(world.worldPid(), "voluntary_ctxt_switches")),
            cpuSeconds(world.worldPid()),
            static_cast<double>(statusField(world.relayPid(), "voluntary_ctxt_switches"))};
}

// (after - before) * scale, count by count.
Counts scaled(const Counts& before, const Counts& after, double scale) {
    return {(after.sent - before.sent) * scale,
            (after.received - before.received) * scale,
            (after.frames - before.frames) * scale,
            (after.worldWakeUps - before.worldWakeUps) * scale,
            (after.worldCpu - before.worldCpu) * scale,
            (after.botWakeUps - before.botWakeUps) * scale};
}

// One idle spell: its version, its counts per minute, the avatars that joined and those the
// observer counted lost.
struct Run {
    int version = 0;
    Counts perMinute;
    int joined = 0, lost = 0;
};

// False only when the world does not start; a short join still measures.
bool measure(int avatars, int version, double seconds, Run& run) {
    RealWorld world;
    // Room for every avatar plus 64 spare.
    if (!world.start(static_cast<std::size_t>(avatars) + 64)) {
        return false;
    }
    QuietObserver observer;
    AvatarFleet fleet(observer, static_cast<std::uint16_t>(version));
    std::vector<AvatarLogin> logins(static_cast<std::size_t>(avatars));
    for (std::size_t i = 0; i < logins.size(); ++i) {
        logins[i].port = world.port();
        logins[i].name = "Idle" + std::to_string(i);
        // One hundred spots 25000 apart along east-west, so avatar 250 lands at 50 * 25000 =
        // 1250000.
        logins[i].position.eastWest = static_cast<int>(i % 100) * 25000;
        // Only version 3 logs in as the speaker citizen with keep set; lower versions leave
        // citizen and password at their defaults.
        if (version >= 3) {
            logins[i].citizen = RealWorld::SPEAKER_CITIZEN;
            logins[i].password = RealWorld::SPEAKER_PASSWORD;
            logins[i].keep = true;
        }
    }
    fleet.join(logins);
    // run.joined counts only the avatars joined(i) reports.
    for (std::size_t i = 0; i < fleet.size(); ++i) {
        run.joined += fleet.joined(i) ? 1 : 0;
    }
    serveFor(fleet, 5000);  // arrivals still on their way
    // Sampled only after the 5 s settle, so join traffic stays out of the idle counts.
    const Counts before = countsNow(fleet, world);
    const long long start = nowMs();
    const long long end = start + static_cast<long long>(seconds * 1000);
    while (nowMs() < end) {
        // Slices of at most 1 s, the last one shorter, so the spell stops near `end`.
        fleet.turn(static_cast<int>(std::min<long long>(end - nowMs(), 1000)));
    }
    const Counts after = countsNow(fleet, world);
    // The actual elapsed time sets the scale, since the last turn can overrun: a 60 s spell gives
    // 60000 / 60000 = 1, and a 30 s spell doubles every difference.
    run.perMinute = scaled(before, after, 60.0 * 1000 / static_cast<double>(nowMs() - start));
    run.version = version;
    run.lost = observer.lost;
    return true;
}

int run(const Settings& settings, bench::Report& report) {
    std::vector<Run> all;
    std::vector<double> loads;
    // Each run measures every version, one after the other.
    const int status = report.measure(3, [&](int round, std::size_t item, double load) {
        // The Run is added before measuring, so a failed one stays in `all` with version 0, which
        // no table column selects.
        Run& run = all.emplace_back();
        // The callback's item 0, 1, 2 becomes protocol version 1, 2, 3.
        if (!measure(settings.size(), static_cast<int>(item) + 1, settings.seconds, run)) {
            return false;
        }
        std::fprintf(stderr,
                     "run %d, version %d: %d joined, %d lost; a minute: avatars sent %.0f B, "
                     "got %.0f B in %.0f frames; world %.0f wake-ups, %.2f s CPU\n",
                     round + 1, run.version, run.joined, run.lost, run.perMinute.sent,
                     run.perMinute.received, run.perMinute.frames, run.perMinute.worldWakeUps,
                     run.perMinute.worldCpu);
        // One load per successful measurement, for the header's load cell.
        loads.push_back(load);
        return true;
    });
    if (status != 0) {
        return status;
    }
    std::printf("\nper idle minute of %d avatars (min / median / max of %d runs), load %s\n\n",
                settings.size(), report.runs(), report.loadCell(loads).c_str());
    bench::Table table(
        {"measure", "version 1 (no heartbeat)", "version 2", "version 3, sessions kept"});
    // Each row picks one per-minute figure from a Run; CPU seconds become milliseconds here.
    const std::pair<const char*, std::function<double(const Run&)>> measures[] = {
        {"avatars: bytes sent to the world", [](const Run& r) { return r.perMinute.sent; }},
        {"avatars: bytes got from the world", [](const Run& r) { return r.perMinute.received; }},
        {"avatars: frames got", [](const Run& r) { return r.perMinute.frames; }},
        {"world: wake-ups", [](const Run& r) { return r.perMinute.worldWakeUps; }},
        {"world: CPU ms", [](const Run& r) { return r.perMinute.worldCpu * 1000; }},
        {"bot: wake-ups", [](const Run& r) { return r.perMinute.botWakeUps; }},
        {"avatars lost", [](const Run& r) { return r.lost; }},
    };
    for (const auto& [name, pick] : measures) {
        std::vector<std::string> row = {name};
        // Gathers every run of one version into one cell, in the spread format the header names.
        for (int version = 1; version <= 3; ++version) {
            std::vector<double> values;
            for (const Run& r : all) {
                if (r.version == version) {
                    values.push_back(pick(r));
                }
            }
            row.push_back(bench::formatSpread(values, 0));
        }
        table.add(row);
    }
    table.print();
    report.finish(settings.command);
    return 0;
}

}  // namespace

const Scenario heartbeatScenario = {
    "heartbeat", "bytes, wake-ups and CPU of an idle crowd, by protocol version (1, 2, 3 kept)",
    "[--avatars N] [--seconds S]", "--avatars 10000 --seconds 60", run};
