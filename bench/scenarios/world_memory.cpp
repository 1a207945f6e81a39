// Memory of a world server under tourists that never read and one flooder,
// and the time a silent connection stays open; --world runs another build's
// world program, so that two builds compare (see README.md).

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/world_connection.h"
#include "platform/net.h"
#include "protocol/messages.h"
#include "protocol/monotonic_clock.h"
#include "protocol/reason_codes.h"
#include "scenario.h"
#include "world.h"

using wire::Message;
using wire::MessageType;

namespace {

constexpr int TIMEOUT_MS = 10000;
constexpr int SILENT_PATIENCE_MS = 15000;
using Clock = std::chrono::steady_clock;

struct Figures {
    double load = 0;
    double idle = 0, loggedIn = 0, peak = 0, after = 0;  // resident MiB
    double said = 0, dropped = 0;
    double silentMs = -1;  // -1: still open after SILENT_PATIENCE_MS
};

// Resident memory of the process in MiB, from /proc.
double residentMiB(pid_t pid) {
    return static_cast<double>(statusKb(pid, "VmRSS")) / 1024.0;
}

bool join(WorldConnection& connection, int port, const std::string& name) {
    if (connection.open("127.0.0.1", port, TIMEOUT_MS) != SDK_OK) {
        return false;
    }
    return connection.request(wire::login({.name = name}), TIMEOUT_MS) == SDK_OK &&
           connection.request(wire::enter("welcome"), TIMEOUT_MS) == SDK_OK;
}

// Milliseconds until the server closes a connection that sends nothing; -1
// when it stays open past the patience.
double silentConnectionLifetime(int port) {
    const int fd = net::connectBlocking(net::LOOPBACK, port);
    const long long start = nowMs();
    pollfd waiting{fd, POLLIN, 0};
    char buffer[256];
    while (fd >= 0 && ::poll(&waiting, 1, SILENT_PATIENCE_MS) > 0) {
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
            net::close(fd);
            return static_cast<double>(nowMs() - start);
        }
    }
    net::close(fd);
    return -1;
}

// One run against a new world; false with a message when it cannot start.
bool measure(const Settings& settings, Figures& figures) {
    RealWorld world;
    const int tourists = settings.size();
    world.runWorld(settings.world, settings.worldOptions);
    if (!world.start(static_cast<std::size_t>(tourists) + 32, Relay::None, true)) {
        return false;
    }
    const int port = world.port();
    const pid_t pid = world.worldPid();
    figures.idle = residentMiB(pid);

    WorldConnection flooder;
    std::vector<std::unique_ptr<WorldConnection>> deaf;
    bool joined = join(flooder, port, "Flooder");
    for (int i = 0; joined && i < tourists; ++i) {
        deaf.push_back(std::make_unique<WorldConnection>());
        joined = join(*deaf.back(), port, "Deaf" + std::to_string(i));
    }
    if (!joined) {
        std::fprintf(stderr, "could not log everyone in\n");
        return false;
    }
    figures.loggedIn = residentMiB(pid);

    // The flooder says as fast as the world reads and reads what it is sent
    // (refusals), so that it is not the one dropped; the tourists read nothing.
    const Message say = wire::say(std::string(wire::MAX_CHAT_BYTES - 8, 'x'));
    long long said = 0;
    double peak = figures.loggedIn;
    const auto end =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(settings.seconds * 1000));
    auto nextSample = Clock::now();
    while (Clock::now() < end) {
        for (int i = 0; i < 100; ++i) {
            if (flooder.post(say) == SDK_OK) {
                ++said;
            }
        }
        flooder.flush();
        flooder.wait(1);
        flooder.receive();
        flooder.events().clear();
        if (Clock::now() >= nextSample) {
            peak = std::max(peak, residentMiB(pid));
            nextSample += std::chrono::milliseconds(100);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    figures.peak = peak;
    figures.after = residentMiB(pid);
    figures.said = static_cast<double>(said);
    int dropped = 0;
    for (auto& connection : deaf) {
        // A dropped tourist's socket reads to its end.
        pollfd readable{connection->fd(), POLLIN, 0};
        while (connection->isOpen() && ::poll(&readable, 1, 200) > 0) {
            connection->receive();
            connection->events().clear();
            readable.fd = connection->fd();
        }
        dropped += connection->isOpen() ? 0 : 1;
    }
    figures.dropped = dropped;
    figures.silentMs = silentConnectionLifetime(port);
    return true;
}

int run(const Settings& settings, bench::Report& report) {
    const std::vector<Figure<Figures>> figures = {
        {"resident MiB, idle", [](const Figures& f) { return f.idle; }, 1},
        {"resident MiB, logged in", [](const Figures& f) { return f.loggedIn; }, 1},
        {"resident MiB, peak while flooded", [](const Figures& f) { return f.peak; }, 1},
        {"resident MiB, 0.5 s after", [](const Figures& f) { return f.after; }, 1},
        {"lines the flooder posted", [](const Figures& f) { return f.said; }},
        {"tourists dropped by the world, of " + std::to_string(settings.size()),
         [](const Figures& f) { return f.dropped; }},
        {"ms until the world closed a silent connection (-1: open after " +
             std::to_string(SILENT_PATIENCE_MS) + " ms)",
         [](const Figures& f) { return f.silentMs; }},
    };
    std::vector<Figures> runs;
    return measureFigures(settings, report, runs, figures,
                          "world " + (settings.world.empty() ? "of this build" : settings.world) +
                              ", " + std::to_string(settings.size()) +
                              " never-reading tourists, a flooder for " +
                              numberText(settings.seconds) + " s",
                          [&](int, Figures& f) { return measure(settings, f); });
}

}  // namespace

const Scenario worldMemoryScenario = {
    "world-memory",
    "a world's memory under never-reading tourists and a flooder; a silent "
    "connection's life",
    "[--avatars TOURISTS] [--seconds S] [--world PROGRAM] [-- WORLD OPTION...]   (50; 5)",
    [](Settings& s) {
        s.avatars = {50};
        s.seconds = 5;
    },
    run};
