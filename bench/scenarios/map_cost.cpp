// What the live map costs the world while a crowd talks through the bot: its
// CPU with no map, with --http and no page, with a page reading the event
// stream, each against no map; and when it drops a page that never reads.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/net.h"
#include "protocol/monotonic_clock.h"
#include "scenario.h"
#include "world.h"

namespace {

enum Case { PLAIN, MAP, PAGE, STUCK, CASES };
constexpr const char* CASE_NAMES[CASES] = {"no map", "--http, no page", "--http, one page reading",
                                           "--http, one page never reading"};
// The page that never reads: long enough at four times the rate for its
// socket to fill, and 5 s without progress to drop it.
constexpr double STUCK_SECONDS = 40;

struct Run {
    double load = 0;
    double cpuPercent = 0;  // the world's, over the window after the joins
    double joinCpu = 0;     // the world's CPU seconds while the crowd joined
    double worldPeakMb = 0, botPeakMb = 0;
    double streamKiBs = 0;     // what the reading page got
    double droppedAfter = -1;  // seconds into the window the world dropped the stuck page
};

// An event stream of the map at the URL "http://127.0.0.1:PORT/", asked for
// on a connection of its own; -1 when it cannot connect.
int openStream(const std::string& url) {
    const int fd = net::connectBlocking(net::LOOPBACK, std::atoi(url.c_str() + url.rfind(':') + 1));
    const std::string request = "GET /events HTTP/1.1\r\nHost: x\r\n\r\n";
    if (fd >= 0 && net::send(fd, request.data(), request.size()) < 0) {
        net::close(fd);
        return -1;
    }
    return fd;
}

bool measure(const Settings& settings, Case which, Run& run) {
    RealWorld world;
    if (which != PLAIN) {
        world.worldOptions = {"--http", "127.0.0.1:0"};
    }
    if (!world.start(static_cast<std::size_t>(settings.size()) + 64) || !world.awaitBot(10000) ||
        (which != PLAIN && !awaitLine(world.dir() / "world.out", "map on ", 10000))) {
        std::fprintf(stderr, "the world, its map or the bot did not start\n");
        return false;
    }
    const std::string out = readWholeFile(world.dir() / "world.out");
    const std::size_t url = out.find("http://");
    const int stream = which == PAGE || which == STUCK
                           ? openStream(out.substr(url, out.find('\n', url) - url))
                           : -1;
    const double seconds = which == STUCK ? STUCK_SECONDS : settings.seconds;
    const double rate = which == STUCK ? settings.rate * 4 : settings.rate;
    // The reading page reads from the start, as a browser would, and counts
    // what comes in the window.
    char buffer[65536];
    long long streamed = 0;
    const auto pump = [&](bool count) {
        for (ssize_t n = 1; which == PAGE && n > 0;) {
            n = ::recv(stream, buffer, sizeof buffer, MSG_DONTWAIT);
            streamed += count && n > 0 ? n : 0;
        }
    };
    ChildProcess crowd;
    const double cpuBefore = cpuSeconds(world.worldPid());
    if (((which == PAGE || which == STUCK) && stream < 0) ||
        !crowd.start(
            binPath("tintbeacon-avatar"),
            {"--crowd", std::to_string(settings.size()), "--server", std::to_string(world.port()),
             "--rate", numberText(rate), "--seconds", numberText(seconds + 120)},
            world.dir().string(), (world.dir() / "crowd.out").string(),
            (world.dir() / "crowd.err").string())) {
        std::fprintf(stderr, "the crowd did not start\n");
        return false;
    }
    for (const long long deadline = nowMs() + 600000;
         readWholeFile(world.dir() / "crowd.err").find("avatars joined") == std::string::npos;
         ::usleep(10000)) {
        pump(false);
        if (nowMs() > deadline) {
            std::fprintf(stderr, "the crowd did not join\n");
            return false;
        }
    }
    run.joinCpu = cpuSeconds(world.worldPid()) - cpuBefore;
    for (const long long settled = nowMs() + 2000; nowMs() < settled; ::usleep(10000)) {
        pump(false);
    }
    const double before = cpuSeconds(world.worldPid());
    const long long start = nowMs();
    while (nowMs() - start < static_cast<long long>(seconds * 1000)) {
        pump(true);
        if (which == STUCK && run.droppedAfter < 0 &&
            readWholeFile(world.dir() / "world.log").find("does not read its stream") !=
                std::string::npos) {
            run.droppedAfter = static_cast<double>(nowMs() - start) / 1000;
        }
        ::usleep(which == PAGE ? 10000 : 100000);
    }
    const double elapsed = static_cast<double>(nowMs() - start) / 1000;
    run.cpuPercent = 100 * (cpuSeconds(world.worldPid()) - before) / elapsed;
    run.streamKiBs = static_cast<double>(streamed) / 1024 / elapsed;
    run.worldPeakMb = statusMb(world.worldPid(), "VmHWM");
    run.botPeakMb = statusMb(world.relayPid(), "VmHWM");
    if (stream >= 0) {
        ::close(stream);
    }
    return true;
}

int run(const Settings& settings, bench::Report& report) {
    std::vector<Run> runs[CASES];
    const int status = report.measure(CASES, [&](int, std::size_t which, double load) {
        Run run;
        run.load = load;
        if (!measure(settings, static_cast<Case>(which), run)) {
            return false;
        }
        std::fprintf(stderr, "%s: world CPU %.2f %% of a core\n", CASE_NAMES[which],
                     run.cpuPercent);
        runs[which].push_back(run);
        return true;
    });
    if (status != 0) {
        return status;
    }
    using bench::formatSpread;
    bench::Table table({"case", "world CPU % of a core", "/ no map (same run)",
                        "world CPU s joining", "world peak MB", "bot peak MB", "stream KiB/s",
                        "dropped after s", "load"});
    const std::vector<double> plain = column(runs[PLAIN], &Run::cpuPercent);
    for (int which = 0; which < CASES; ++which) {
        const std::vector<Run>& r = runs[which];
        const std::vector<double> cpu = column(r, &Run::cpuPercent);
        table.add({CASE_NAMES[which], formatSpread(cpu, 2),
                   which == STUCK ? "-" : formatSpread(bench::ratios(cpu, plain), 2),
                   cell(r, &Run::joinCpu, 2), cell(r, &Run::worldPeakMb, 1),
                   cell(r, &Run::botPeakMb, 1), which == PAGE ? cell(r, &Run::streamKiBs, 1) : "-",
                   which == STUCK ? cell(r, &Run::droppedAfter, 1) : "-",
                   report.loadCell(column(r, &Run::load))});
    }
    table.print();
    std::printf(
        "\n%d avatars saying %g lines/s through the bot; CPU over %g s once every avatar "
        "joined; the page that never reads: %g s at %g lines/s (-1: not dropped)\n",
        settings.size(), settings.rate, settings.seconds, STUCK_SECONDS, settings.rate * 4);
    report.finish(settings.command);
    return 0;
}

}  // namespace

const Scenario mapCostScenario = {
    "map-cost", "the world's CPU and memory under a crowd, with and without the live map's stream",
    "[--avatars N] [--seconds S] [--rate R]", "--avatars 1000 --seconds 20 --rate 5", run};
