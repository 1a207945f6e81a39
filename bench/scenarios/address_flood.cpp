// What one client address can make a public world accept, action by action,
// beside the allowance the defaults give it, with the world's log growth and
// CPU; then guesses at the bot's citizen from 256 addresses. Counts, not
// times: it has no floor (see README.md).

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "protocol/monotonic_clock.h"
#include "protocol/reason_codes.h"
#include "raw_client.h"
#include "scenario.h"
#include "world.h"

using wire::Message;
using wire::MessageType;

namespace {

// The world's defaults, as an address sees them: what 4 sessions may.
constexpr int SHARE = 4;
constexpr int CONNECTIONS_AT_ONCE = 16;

// Addresses the spread guessers come from, one connection each at a time.
constexpr int SPREAD_ADDRESSES = 256;

enum class Action { Lines, Moves, Entries, Logins, Connections, Pings, SpreadLogins };
constexpr Action ACTIONS[] = {Action::Lines,       Action::Moves,       Action::Entries,
                              Action::Logins,      Action::Connections, Action::Pings,
                              Action::SpreadLogins};

const char* nameOf(Action action) {
    switch (action) {
        case Action::Lines:
            return "said lines";
        case Action::Moves:
            return "moves (State)";
        case Action::Entries:
            return "world entries";
        case Action::Logins:
            return "logins looked at";
        case Action::Connections:
            return "connections";
        case Action::Pings:
            return "Pings answered";
        case Action::SpreadLogins:
            return "logins at the bot's citizen looked at, 256 addresses";
    }
    return "";
}

// What the defaults allow one address in `seconds`: a burst, then a rate.
// Joining the flooders counts: their entries and first moves are in it.
double allowance(Action action, int seconds) {
    switch (action) {
        case Action::Lines:
            return SHARE * (10.0 * seconds + 20);
        case Action::Moves:
            return SHARE * (20.0 * seconds + 40);
        case Action::Entries:
            return SHARE * (0.2 * seconds + 3);
        case Action::Logins:
        case Action::SpreadLogins: {
            // Three free, then waits of 1, 2, 4, ... 60 s between them.
            double looked = 3, at = 0;
            for (long long wait = 1000; at + static_cast<double>(wait) / 1000 <= seconds;
                 wait = std::min(wait * 2, 60000LL)) {
                at += static_cast<double>(wait) / 1000;
                ++looked;
            }
            return looked + 1;  // the one that starts the first wait
        }
        case Action::Connections:
            return 16 + 2.0 * seconds;
        case Action::Pings:
            return CONNECTIONS_AT_ONCE * (1.0 * seconds + 10);
    }
    return 0;
}

struct Outcome {
    long long accepted = 0;
    long long attempts = 0;
    long long logBytes = 0;
    double worldCpu = 0;  // share of one core
};

// The bot's citizen: its guessers come from everywhere.
constexpr int BOT_CITIZEN = 1;

Message wrongLogin(int citizen) {
    return wire::login({.citizen = citizen, .password = "guess", .name = "Guesser"});
}

// Replies and refusals of one kind in what a client received.
long long answered(const std::vector<Message>& received, MessageType type, int code) {
    return std::count_if(received.begin(), received.end(), [&](const Message& m) {
        return (m.type == MessageType::Reply || m.type == MessageType::Error) &&
               m.request == type && m.code == code;
    });
}

// Keeps the clients' sockets full of the action's requests and reads what
// comes, for `seconds`; counts what the world accepted.
Outcome flood(Action action, int port, int octet, int seconds, RawClient& listener) {
    Outcome outcome;
    const bool spread = action == Action::SpreadLogins;
    const std::size_t connections = spread ? SPREAD_ADDRESSES : CONNECTIONS_AT_ONCE;
    std::vector<RawClient> clients;
    std::vector<Message> received;
    long long opened = 0;
    auto openOne = [&](bool join) {
        RawClient client;
        const std::uint32_t from = spread ? loopbackAddress(5, static_cast<int>(opened % 256), 1)
                                          : loopbackAddress(3, 0, octet);
        ++opened;
        if (!client.open(from, port)) {
            return false;
        }
        if (join) {
            sendJoin(client, "Flooder" + std::to_string(clients.size()), 0, 0);
        } else {
            client.send(wire::hello());
        }
        clients.push_back(std::move(client));
        return true;
    };
    const bool joins = action == Action::Lines || action == Action::Moves ||
                       action == Action::Entries || action == Action::Pings;
    const bool logins = action == Action::Logins || spread;
    if (joins) {
        for (int i = 0; i < CONNECTIONS_AT_ONCE; ++i) {
            openOne(true);
        }
    }
    long long sequence = 0;
    const long long end = nowMs() + seconds * 1000LL;
    while (nowMs() < end) {
        if (action == Action::Connections || logins) {
            // New connections as fast as the address may open them, and
            // faster: the world says no to the rest.
            clients.erase(std::remove_if(clients.begin(), clients.end(),
                                         [](const RawClient& c) { return c.closed; }),
                          clients.end());
            while (clients.size() < connections) {
                ++outcome.attempts;
                if (!openOne(false)) {
                    break;
                }
                if (logins && !clients.empty()) {
                    for (int i = 0; i < 4; ++i) {
                        clients.back().send(
                            wrongLogin(spread ? BOT_CITIZEN : RealWorld::SPEAKER_CITIZEN));
                    }
                }
            }
        }
        // In batches, one write each, and no more than the socket holds: an
        // attacker that cannot read its refusals as fast as they come is
        // dropped, and would measure nothing.
        for (RawClient& client : clients) {
            for (int i = 0; joins && !client.closed && client.unsent.size() < 16384 && i < 256;
                 ++i) {
                const Message m = action == Action::Lines
                                      ? wire::say("flood-" + std::to_string(sequence++))
                                  : action == Action::Pings ? wire::ping()
                                  : action == Action::Moves ? wire::state(0)
                                                            : wire::enter("welcome");
                wire::encodeFrame(m, client.unsent);
                ++outcome.attempts;
            }
            client.flush();
        }
        std::vector<pollfd> fds;
        for (RawClient& client : clients) {
            fds.push_back({client.fd, POLLIN, 0});
        }
        fds.push_back({listener.fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), 1);
        for (RawClient& client : clients) {
            received.clear();
            client.receive(action == Action::Lines ? nullptr : &received,
                           action == Action::Connections ? static_cast<MessageType>(0)
                           : action == Action::Pings     ? MessageType::Pong
                                                         : MessageType::Reply);
            switch (action) {
                case Action::Moves:
                    outcome.accepted += answered(received, MessageType::State, SDK_OK);
                    break;
                case Action::Entries:
                    outcome.accepted += answered(received, MessageType::Enter, SDK_OK);
                    break;
                case Action::Pings:
                    outcome.accepted +=
                        std::count_if(received.begin(), received.end(),
                                      [](const Message& m) { return m.type == MessageType::Pong; });
                    break;
                case Action::Logins:
                case Action::SpreadLogins:
                    outcome.accepted +=
                        answered(received, MessageType::Login, SDK_RC_BAD_CREDENTIALS);
                    if (answered(received, MessageType::Login, SDK_RC_RATE_LIMITED) > 0) {
                        client.close();  // a barred address: try again on a new connection
                    }
                    break;
                case Action::Connections:
                    if (answered(received, MessageType::Hello, SDK_OK) > 0) {
                        ++outcome.accepted;
                        client.close();
                    }
                    break;
                case Action::Lines:
                    break;
            }
        }
        received.clear();
        listener.receive(&received, MessageType::Chat);
        if (action == Action::Lines) {
            outcome.accepted +=
                std::count_if(received.begin(), received.end(), [](const Message& m) {
                    return m.type == MessageType::Chat && m.text.rfind("flood-", 0) == 0;
                });
        }
    }
    for (RawClient& client : clients) {
        client.close();
    }
    return outcome;
}

// The world, a listener of its own address to hear the attacker's lines, and
// every action in turn, each from an address of its own.
bool run(int seconds, std::vector<std::vector<Outcome>>& outcomes, int index) {
    RealWorld world;
    if (!world.start(4096, Relay::Bot, true)) {
        return false;
    }
    RawClient listener;
    if (!listener.open(loopbackAddress(4, 0, 1), world.port())) {
        return false;
    }
    sendJoin(listener, "Listener", 0, 0);
    int octet = 1;
    for (std::size_t a = 0; a < std::size(ACTIONS); ++a) {
        const auto logBefore = std::filesystem::file_size(world.dir() / "world.log");
        const double cpuBefore = cpuSeconds(world.worldPid());
        const long long startMs = nowMs();
        Outcome outcome = flood(ACTIONS[a], world.port(), octet++, seconds, listener);
        outcome.worldCpu = (cpuSeconds(world.worldPid()) - cpuBefore) /
                           (static_cast<double>(nowMs() - startMs) / 1000);
        outcome.logBytes = static_cast<long long>(
            std::filesystem::file_size(world.dir() / "world.log") - logBefore);
        outcomes[a].push_back(outcome);
        std::fprintf(stderr,
                     "run %d, %s: accepted %lld of %lld attempts, world log +%lld bytes, "
                     "world CPU %.0f %%\n",
                     index + 1, nameOf(ACTIONS[a]), outcome.accepted, outcome.attempts,
                     outcome.logBytes, 100 * outcome.worldCpu);
    }
    return true;
}

int runAll(const Settings& settings, bench::Report& report) {
    const int seconds = static_cast<int>(settings.seconds);
    std::vector<std::vector<Outcome>> outcomes(std::size(ACTIONS));
    std::vector<double> loads;
    const int status = report.measure(1, [&](int i, std::size_t, double load) {
        loads.push_back(load);
        return run(seconds, outcomes, i);
    });
    if (status != 0) {
        return status;
    }
    bench::Table table({"attack, " + std::to_string(seconds) + " s", "accepted", "allowance",
                        "attempts", "world log, bytes", "world CPU, %", "load"});
    for (std::size_t a = 0; a < std::size(ACTIONS); ++a) {
        std::vector<double> accepted, attempts, log, cpu;
        for (const Outcome& o : outcomes[a]) {
            accepted.push_back(static_cast<double>(o.accepted));
            attempts.push_back(static_cast<double>(o.attempts));
            log.push_back(static_cast<double>(o.logBytes));
            cpu.push_back(100 * o.worldCpu);
        }
        char allowed[32];
        std::snprintf(allowed, sizeof allowed, "%.0f", allowance(ACTIONS[a], seconds));
        table.add({nameOf(ACTIONS[a]), bench::formatSpread(accepted, 0), allowed,
                   bench::formatSpread(attempts, 0), bench::formatSpread(log, 0),
                   bench::formatSpread(cpu, 0), report.loadCell(loads)});
    }
    table.print();
    report.finish(settings.command);
    return 0;
}

}  // namespace

const Scenario addressFloodScenario = {
    "address-flood", "what one client address makes a public world accept, action by action",
    "[--seconds S]   (20)", [](Settings& s) { s.seconds = 20; }, runAll};
