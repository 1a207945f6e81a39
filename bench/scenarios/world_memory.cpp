// Memory of a world server under tourists that never read and one flooder,
// and the time a silent connection stays open; --world runs another build's
// world program, so that two builds compare (see README.md).

#include <netinet/in.h>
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
#include "protocol/messages.h"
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
long long silentConnectionLifetime(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto start = Clock::now();
    long long lifetime = -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        pollfd waiting{fd, POLLIN, 0};
        char buffer[256];
        while (::poll(&waiting, 1, SILENT_PATIENCE_MS) > 0) {
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
                lifetime =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                        .count();
                break;
            }
        }
    }
    ::close(fd);
    return lifetime;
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
    figures.silentMs = static_cast<double>(silentConnectionLifetime(port));
    return true;
}

int run(const Settings& settings, bench::Report& report) {
    const int tourists = settings.size();
    std::vector<Figures> runs;
    const int status = report.measure(1, [&](int, std::size_t, double load) {
        runs.emplace_back();
        runs.back().load = load;
        return measure(settings, runs.back());
    });
    if (status != 0) {
        return status;
    }
    std::vector<double> loads;
    bool silentStayed = false;
    for (const Figures& f : runs) {
        loads.push_back(f.load);
        silentStayed |= f.silentMs < 0;
    }
    std::printf("\nworld %s, %d never-reading tourists, a flooder for %g s\n",
                settings.world.empty() ? "of this build" : settings.world.c_str(), tourists,
                settings.seconds);
    bench::Table table({"measure", "min / median / max"});
    table.add({"resident MiB, idle", cell(runs, &Figures::idle, 1)});
    table.add({"resident MiB, logged in", cell(runs, &Figures::loggedIn, 1)});
    table.add({"resident MiB, peak while flooded", cell(runs, &Figures::peak, 1)});
    table.add({"resident MiB, 0.5 s after", cell(runs, &Figures::after, 1)});
    table.add({"lines the flooder posted", cell(runs, &Figures::said, 0)});
    table.add({"tourists dropped by the world, of " + std::to_string(tourists),
               cell(runs, &Figures::dropped, 0)});
    table.add({"ms until the world closed a silent connection",
               silentStayed ? "still open after " + std::to_string(SILENT_PATIENCE_MS) + " ms"
                            : cell(runs, &Figures::silentMs, 0)});
    table.add({"load", report.loadCell(loads)});
    table.print();
    report.finish(settings.command);
    return 0;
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
