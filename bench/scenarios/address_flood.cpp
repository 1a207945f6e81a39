// What one client address can make a public world accept, action by action,
// beside the allowance the defaults give it, with the world's log growth and
// CPU; then guesses at the bot's citizen from 256 addresses. Counts, not
// times: it has no floor (see README.md).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "protocol/monotonic_clock.h"
#include "protocol/reason_codes.h"
#include "raw_client.h"
#include "scenario.h"
#include "world.h"

using wire::Message;
using wire::MessageType;

namespace {

constexpr int SHARE = 4;  // the sessions an address may hold by the world's defaults
constexpr int CONNECTIONS_AT_ONCE = 16;
constexpr int SPREAD_ADDRESSES = 256;  // the spread guessers', one connection each at a time
constexpr int BOT_CITIZEN = 1;

enum class Action { Lines, Moves, Entries, Logins, Connections, Pings, SpreadLogins };

// What the defaults allow one address in S seconds: a burst, then a rate.
// Joining the flooders counts: their entries and first moves are in it.
struct Attack {
    Action action;
    const char* name;
    double burst, perSecond;
};
constexpr Attack ATTACKS[] = {
    {Action::Lines, "said lines", SHARE * 20, SHARE * 10},
    {Action::Moves, "moves (State)", SHARE * 40, SHARE * 20},
    {Action::Entries, "world entries", SHARE * 3, SHARE * 0.2},
    {Action::Logins, "logins looked at", 0, 0},
    {Action::Connections, "connections", 16, 2},
    {Action::Pings, "Pings answered", CONNECTIONS_AT_ONCE * 10, CONNECTIONS_AT_ONCE},
    {Action::SpreadLogins, "logins at the bot's citizen looked at, 256 addresses", 0, 0},
};

double allowance(const Attack& attack, int seconds) {
    if (attack.action != Action::Logins && attack.action != Action::SpreadLogins) {
        return attack.burst + attack.perSecond * seconds;
    }
    // Three free, then waits of 1, 2, 4, ... 60 s between them, and the one
    // that starts the first wait.
    double looked = 4, at = 0;
    for (long long wait = 1000; at + static_cast<double>(wait) / 1000 <= seconds;
         wait = std::min(wait * 2, 60000LL)) {
        at += static_cast<double>(wait) / 1000;
        ++looked;
    }
    return looked;
}

struct Outcome {
    double load = 0;
    long long accepted = 0, attempts = 0, logBytes = 0;
    double worldCpuPercent = 0;  // of one core
};

// Answers of one kind (a Reply or an Error to `type` with `code`) received.
long long answered(const std::vector<Message>& received, MessageType type, int code) {
    return std::count_if(received.begin(), received.end(), [&](const Message& m) {
        return (m.type == MessageType::Reply || m.type == MessageType::Error) &&
               m.request == type && m.code == code;
    });
}

// What the world accepted of one client's answers; closes a client whose
// work is done (a connection taken, an address barred from logging in).
long long accepted(Action action, RawClient& client, const std::vector<Message>& received) {
    switch (action) {
        case Action::Moves:
            return answered(received, MessageType::State, SDK_OK);
        case Action::Entries:
            return answered(received, MessageType::Enter, SDK_OK);
        case Action::Pings:
            return static_cast<long long>(received.size());  // only Pongs are read
        case Action::Logins:
        case Action::SpreadLogins:
            if (answered(received, MessageType::Login, SDK_RC_RATE_LIMITED) > 0) {
                client.close();  // a barred address: try again on a new connection
            }
            return answered(received, MessageType::Login, SDK_RC_BAD_CREDENTIALS);
        case Action::Connections:
            if (answered(received, MessageType::Hello, SDK_OK) == 0) {
                return 0;
            }
            client.close();
            return 1;
        case Action::Lines:
            break;  // counted at the listener
    }
    return 0;
}

// Keeps the clients' sockets full of the action's requests and reads what
// comes, for `seconds`; counts what the world accepted.
Outcome flood(Action action, int port, int octet, int seconds, RawClient& listener) {
    Outcome outcome;
    const bool spread = action == Action::SpreadLogins;
    const bool logins = action == Action::Logins || spread;
    const bool joins = !logins && action != Action::Connections;
    const std::size_t connections = spread ? SPREAD_ADDRESSES : CONNECTIONS_AT_ONCE;
    std::vector<RawClient> clients;
    long long opened = 0, sequence = 0;
    auto openOne = [&] {
        const bool ok = clients.emplace_back().open(
            spread ? loopbackAddress(5, static_cast<int>(opened++ % 256), 1)
                   : loopbackAddress(3, 0, octet),
            port);
        if (!ok) {
            clients.pop_back();
        }
        return ok;
    };
    for (int i = 0; joins && i < CONNECTIONS_AT_ONCE; ++i) {
        if (openOne()) {
            sendJoin(clients.back(), "Flooder" + std::to_string(i), 0, 0);
        }
    }
    const MessageType answers = action == Action::Connections ? static_cast<MessageType>(0)
                                : action == Action::Pings     ? MessageType::Pong
                                                              : MessageType::Reply;
    std::vector<Message> received;
    for (const long long end = nowMs() + seconds * 1000LL; nowMs() < end;) {
        if (!joins) {
            // New connections as fast as the address may open them, and
            // faster: the world says no to the rest.
            std::erase_if(clients, [](const RawClient& c) { return c.closed; });
            while (clients.size() < connections) {
                ++outcome.attempts;
                if (!openOne()) {
                    break;
                }
                clients.back().send(wire::hello());
                for (int i = 0; logins && i < 4; ++i) {
                    clients.back().send(
                        wire::login({.citizen = spread ? BOT_CITIZEN : RealWorld::SPEAKER_CITIZEN,
                                     .password = "guess",
                                     .name = "Guesser"}));
                }
            }
        }
        // In batches, one write each, and no more than the socket holds: an
        // attacker that cannot read its refusals as fast as they come is
        // dropped, and would measure nothing.
        for (RawClient& client : clients) {
            for (int i = 0; joins && !client.closed && client.unsent.size() < 16384 && i < 256;
                 ++i) {
                wire::encodeFrame(action == Action::Lines
                                      ? wire::say("flood-" + std::to_string(sequence++))
                                  : action == Action::Pings ? wire::ping()
                                  : action == Action::Moves ? wire::state(0)
                                                            : wire::enter("welcome"),
                                  client.unsent);
                ++outcome.attempts;
            }
            client.flush();
        }
        pollClients(clients, [](RawClient&) { return POLLIN; }, 1, {listener.fd});
        for (RawClient& client : clients) {
            received.clear();
            client.receive(action == Action::Lines ? nullptr : &received, answers);
            outcome.accepted += accepted(action, client, received);
        }
        received.clear();
        listener.receive(&received, MessageType::Chat);
        outcome.accepted +=
            action != Action::Lines
                ? 0
                : std::count_if(received.begin(), received.end(),
                                [](const Message& m) { return m.text.rfind("flood-", 0) == 0; });
    }
    return outcome;
}

// The world, a listener of its own address to hear the attacker's lines, and
// every action in turn, each from an address of its own.
bool run(int seconds, double load, std::vector<std::vector<Outcome>>& outcomes, int index) {
    RealWorld world;
    RawClient listener;
    if (!world.start(4096, Relay::Bot, true) ||
        !listener.open(loopbackAddress(4, 0, 1), world.port())) {
        return false;
    }
    sendJoin(listener, "Listener", 0, 0);
    const auto logSize = [&] {
        return static_cast<long long>(std::filesystem::file_size(world.dir() / "world.log"));
    };
    for (std::size_t a = 0; a < std::size(ATTACKS); ++a) {
        const long long logBefore = logSize(), startMs = nowMs();
        const double cpuBefore = cpuSeconds(world.worldPid());
        Outcome outcome =
            flood(ATTACKS[a].action, world.port(), static_cast<int>(a) + 1, seconds, listener);
        outcome.load = load;
        outcome.worldCpuPercent = 100 * (cpuSeconds(world.worldPid()) - cpuBefore) /
                                  (static_cast<double>(nowMs() - startMs) / 1000);
        outcome.logBytes = logSize() - logBefore;
        outcomes[a].push_back(outcome);
        std::fprintf(stderr,
                     "run %d, %s: accepted %lld of %lld attempts, world log +%lld bytes, "
                     "world CPU %.0f %%\n",
                     index + 1, ATTACKS[a].name, outcome.accepted, outcome.attempts,
                     outcome.logBytes, outcome.worldCpuPercent);
    }
    return true;
}

int runAll(const Settings& settings, bench::Report& report) {
    const int seconds = static_cast<int>(settings.seconds);
    std::vector<std::vector<Outcome>> outcomes(std::size(ATTACKS));
    const int status = report.measure(
        1, [&](int i, std::size_t, double load) { return run(seconds, load, outcomes, i); });
    if (status != 0) {
        return status;
    }
    bench::Table table({"attack, " + std::to_string(seconds) + " s", "accepted", "allowance",
                        "attempts", "world log, bytes", "world CPU, %", "load"});
    for (std::size_t a = 0; a < std::size(ATTACKS); ++a) {
        const std::vector<Outcome>& o = outcomes[a];
        table.add({ATTACKS[a].name, cell(o, &Outcome::accepted, 0),
                   numberText(std::round(allowance(ATTACKS[a], seconds))),
                   cell(o, &Outcome::attempts, 0), cell(o, &Outcome::logBytes, 0),
                   cell(o, &Outcome::worldCpuPercent, 0),
                   report.loadCell(column(o, &Outcome::load))});
    }
    table.print();
    report.finish(settings.command);
    return 0;
}

}  // namespace

const Scenario addressFloodScenario = {
    "address-flood", "what one client address makes a public world accept, action by action",
    "[--seconds S]   (20)", [](Settings& s) { s.seconds = 20; }, runAll};
