// A crowd that keeps every limit of a public world and still tries to silence
// the relay: talkers beside the bot and deaf tourists far away that never
// read; lines refused, accepted lines missing from chat.txt, the bot's
// losses of the world, who left, the world's peak memory. Counts, not
// times: it has no floor (see README.md).

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "protocol/monotonic_clock.h"
#include "protocol/reason_codes.h"
#include "raw_client.h"
#include "scenario.h"
#include "text/cp1251.h"
#include "world.h"

using wire::Message;
using wire::MessageType;

namespace {

constexpr int TALKERS_PER_ADDRESS = 4;
constexpr int DEAF_PER_ADDRESS = 10;
constexpr long long JOIN_TIMEOUT_MS = 30000;
constexpr long long DRAIN_TIMEOUT_MS = 120000;
// The bot is taken to have logged all it will once its log has not grown
// for this long (longer than the world's longest hold on input).
constexpr long long QUIET_MS = 15000;
constexpr std::size_t WORLD_OUTPUT_BUDGET_KB = 256 * 1024;  // the default --max-total-output
// Deaf clients have small receive buffers: what they are sent piles up in
// the world soon. The kernel prunes such a full receive queue, and a deaf
// talker's own lines may then wait for seconds in retransmission (the world
// closes some as idle): the witness counts only what reached the world.
constexpr int DEAF_RECEIVE_BUFFER = 4096;

struct Result {
    double load = 0;  // at the run's start
    long long said = 0;
    long long refused = 0;
    long long accepted = 0;
    long long logged = 0;   // of this run's lines, those in chat.txt (each once)
    long long missing = 0;  // accepted but not in chat.txt
    long long botLost = 0;
    long long deafLeft = 0;
    long long talkersLeft = 0;
    long long worldPeakKb = 0;
};

// Joins every client (Hello, Login, Enter, State sent at once), reading
// until each has its four replies. False when one was refused or timed out.
bool joinAll(std::span<RawClient> clients) {
    std::vector<int> replies(clients.size(), 0);
    std::size_t done = 0;
    const long long deadline = nowMs() + JOIN_TIMEOUT_MS;
    std::vector<Message> received;
    while (done < clients.size() && nowMs() < deadline) {
        std::vector<pollfd> fds;
        for (RawClient& client : clients) {
            fds.push_back({client.fd, POLLIN, 0});
        }
        ::poll(fds.data(), fds.size(), 100);
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (replies[i] >= 4 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            received.clear();
            clients[i].flush();
            clients[i].receive(&received);
            for (const Message& m : received) {
                // A connection its address may not open is refused with an
                // Error rather than a Reply.
                if ((m.type == MessageType::Reply && m.code != SDK_OK) ||
                    m.type == MessageType::Error) {
                    std::fprintf(stderr, "a join was refused: %d\n", m.code);
                    return false;
                }
                replies[i] += m.type == MessageType::Reply ? 1 : 0;
            }
            done += replies[i] >= 4 ? 1 : 0;
        }
    }
    return done == clients.size();
}

// The client address of the i-th talker or deaf tourist.
std::uint32_t clientAddress(const Settings& settings, bool talker, int i) {
    if (settings.addresses > 0) {
        const int n = talker ? i : settings.size() + i;
        return loopbackAddress(0, 0, 2 + n % settings.addresses);
    }
    const int address = i / (talker ? TALKERS_PER_ADDRESS : DEAF_PER_ADDRESS);
    return loopbackAddress(talker ? 1 : 2, address / 250, address % 250 + 1);
}

std::vector<RawClient> openClients(const Settings& settings, bool talkers, int port,
                                   int receiveBuffer, const std::string& name, int x, int z) {
    const int count = talkers ? settings.size() : settings.deaf;
    std::vector<RawClient> clients(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (!clients[i].open(clientAddress(settings, talkers, i), port, receiveBuffer)) {
            std::perror("connect");
            return {};
        }
        sendJoin(clients[i], name + std::to_string(i), x + i % 100, z);
    }
    return clients;
}

// A tourist beside the talkers that reads everything it is sent: the run's
// lines it hears are the lines the world accepted. It speaks protocol
// version 1, which keeps no heartbeat, so that the world's idle limit does
// not close it for saying nothing; its address is its own.
struct Witness {
    RawClient client;
    std::set<std::string> heard;  // the texts of the run's lines

    bool join(int port) {
        if (!client.open(loopbackAddress(4, 0, 1), port)) {
            std::perror("connect");
            return false;
        }
        sendJoin(client, "Witness", 0, 0, 0, "", wire::FIRST_PROTOCOL_VERSION);
        return joinAll({&client, 1});
    }

    void read(const std::string& tag, std::vector<Message>& received) {
        received.clear();
        client.receive(&received, MessageType::Chat);
        for (const Message& m : received) {
            if (m.text.rfind(tag, 0) == 0) {
                heard.insert(m.text);
            }
        }
    }
};

// The talkers at work: each sends what its socket takes; hearing ones read
// what they are sent and count their lines refused, deaf ones read nothing
// (a closed socket shows when sending fails); the witness, if any, reads.
struct Talk {
    Talk(std::vector<RawClient>& talkers_, const Settings& settings_, Witness* witness_,
         const std::string& tag_)
        : talkers(talkers_), settings(settings_), witness(witness_), tag(tag_) {}

    std::vector<RawClient>& talkers;
    const Settings& settings;
    Witness* witness;  // null without one
    const std::string& tag;
    long long refused = 0;
    std::vector<Message> received;

    void serve(int timeoutMs) {
        const bool deaf = settings.deafTalkers;
        std::vector<pollfd> fds;
        for (RawClient& talker : talkers) {
            const short out = talker.unsent.empty() ? 0 : POLLOUT;
            fds.push_back({talker.fd, static_cast<short>(out | (deaf ? 0 : POLLIN)), 0});
        }
        if (witness != nullptr) {
            fds.push_back({witness->client.fd, POLLIN, 0});
        }
        ::poll(fds.data(), fds.size(), timeoutMs);
        for (std::size_t i = 0; i < talkers.size(); ++i) {
            if ((fds[i].revents & POLLOUT) != 0) {
                talkers[i].flush();
            }
            if (deaf && (fds[i].revents & (POLLHUP | POLLERR)) != 0) {
                talkers[i].close();  // reset by the world: unread, it would wake every poll
            } else if (!deaf && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                hear(talkers[i]);
            }
        }
        if (witness != nullptr && fds.back().revents != 0) {
            witness->read(tag, received);
        }
    }

    void hear(RawClient& talker) {
        received.clear();
        talker.receive(&received);
        for (const Message& m : received) {
            refused += m.type == MessageType::Error && m.request == MessageType::Say &&
                               m.code == SDK_RC_RATE_LIMITED
                           ? 1
                           : 0;
        }
    }

    // The text of talker i's n-th line: the run's tag, the talker and the
    // number, padded as asked.
    std::string line(std::size_t i, long long n) const {
        std::string text = tag + std::to_string(i) + "-" + std::to_string(n);
        if (static_cast<int>(text.size()) < settings.lineBytes) {
            text += '-';
            text.resize(static_cast<std::size_t>(settings.lineBytes), 'x');
        }
        return text;
    }

    // Each talker says its lines at the rate, from its own moment within
    // the first second, for the run's seconds; one whose socket was closed
    // stops.
    long long say() {
        std::vector<long long> said(talkers.size(), 0);
        long long total = 0;
        const long long start = nowMs();
        for (long long now = start; now - start < static_cast<long long>(settings.seconds * 1000);
             now = nowMs()) {
            const double due = settings.rate * static_cast<double>(now - start) / 1000.0;
            for (std::size_t i = 0; i < talkers.size(); ++i) {
                const double own = due - static_cast<double>(i % 100) / 100.0;
                while (!talkers[i].closed && static_cast<double>(said[i]) < own) {
                    talkers[i].send(wire::say(line(i, said[i])));
                    ++said[i];
                    ++total;
                }
            }
            serve(10);
        }
        return total;
    }

    // What the talkers still hold leaves as the world takes it; then the bot
    // has until its log stops growing.
    void drain(const std::filesystem::path& chatFile) {
        const long long drainUntil = nowMs() + DRAIN_TIMEOUT_MS;
        auto unsent = [&] {
            return std::any_of(talkers.begin(), talkers.end(),
                               [](const RawClient& t) { return !t.unsent.empty() && !t.closed; });
        };
        while (unsent() && nowMs() < drainUntil) {
            serve(10);
        }
        std::size_t size = 0;
        for (long long quietSince = nowMs();
             nowMs() - quietSince < QUIET_MS && nowMs() < drainUntil;) {
            serve(100);
            const std::size_t now = readWholeFile(chatFile).size();
            if (now != size) {
                size = now;
                quietSince = nowMs();
            }
        }
    }
};

// Avatars whose names start with `prefix` that the bot logged leaving
// ("NAME вышел(а) из мира").
long long leftCount(const std::string& chat, const std::string& prefix) {
    const std::string leftWords = utf8ToCp1251(" вышел(а) из мира");
    long long left = 0;
    std::istringstream chatLines(chat);
    for (std::string line; std::getline(chatLines, line);) {
        left +=
            line.rfind(prefix, 0) == 0 && line.size() > leftWords.size() &&
                    line.compare(line.size() - leftWords.size(), leftWords.size(), leftWords) == 0
                ? 1
                : 0;
    }
    return left;
}

// The run's figures from what the talkers saw and the bot's files.
void tally(const RealWorld& world, const std::string& tag, const Witness* witness, Result& result) {
    result.worldPeakKb = statusKb(world.worldPid(), "VmHWM");
    const std::string chat = readWholeFile(world.dir() / "chat.txt");
    std::set<std::string> lines;
    for (std::size_t at = chat.find(tag); at != std::string::npos; at = chat.find(tag, at + 1)) {
        lines.insert(chat.substr(at, chat.find('\n', at) - at));
    }
    result.logged = static_cast<long long>(lines.size());
    if (witness == nullptr) {
        result.accepted = result.said - result.refused;
        result.missing = result.accepted - result.logged;
    } else {
        result.accepted = static_cast<long long>(witness->heard.size());
        result.missing = static_cast<long long>(
            std::count_if(witness->heard.begin(), witness->heard.end(),
                          [&](const std::string& line) { return lines.count(line) == 0; }));
    }
    result.botLost = countOf(readWholeFile(world.dir() / "bot.err"), "Связь с миром потеряна");
    result.deafLeft = leftCount(chat, "Deaf");
    result.talkersLeft = leftCount(chat, "Talker");
}

bool run(const Settings& settings, int index, Result& result) {
    RealWorld world;
    if (!world.start(4096, Relay::Bot, true)) {
        return false;
    }
    if (settings.keep) {
        world.keep();
        std::fprintf(stderr, "run %d keeps its files in %s\n", index + 1, world.dir().c_str());
    }
    if (!world.awaitBot(10000)) {
        std::fprintf(stderr, "the bot did not log in\n");
        return false;
    }
    std::vector<RawClient> deaf =
        openClients(settings, false, world.port(), DEAF_RECEIVE_BUFFER, "Deaf", 900000, 900000);
    std::vector<RawClient> talkers =
        openClients(settings, true, world.port(), settings.deafTalkers ? DEAF_RECEIVE_BUFFER : 0,
                    "Talker", 0, 0);
    std::optional<Witness> witness;
    if (settings.deafTalkers) {
        witness.emplace();
    }
    if (deaf.size() != static_cast<std::size_t>(settings.deaf) ||
        talkers.size() != static_cast<std::size_t>(settings.size()) || !joinAll(deaf) ||
        !joinAll(talkers) || (witness && !witness->join(world.port()))) {
        std::fprintf(stderr, "the crowd did not join\n");
        return false;
    }
    const std::string tag = "hc-" + std::to_string(index) + "-";
    Talk talk{talkers, settings, witness ? &*witness : nullptr, tag};
    result.said = talk.say();
    talk.drain(world.dir() / "chat.txt");
    result.refused = talk.refused;
    if (witness && witness->client.closed) {
        std::fprintf(stderr, "run %d: the world closed the witness; its count is short\n",
                     index + 1);
    }
    tally(world, tag, witness ? &*witness : nullptr, result);
    for (RawClient& client : deaf) {
        client.close();
    }
    for (RawClient& client : talkers) {
        client.close();
    }
    return true;
}

void printRun(const Settings& settings, int index, const Result& r) {
    if (!settings.deafTalkers) {
        std::fprintf(
            stderr,
            "run %d: said %lld, refused %lld, accepted %lld, in chat.txt %lld, missing %lld, "
            "bot lost the world %lld times, deaf that left %lld, world peak %lld kB\n",
            index + 1, r.said, r.refused, r.accepted, r.logged, r.missing, r.botLost, r.deafLeft,
            r.worldPeakKb);
        return;
    }
    std::fprintf(stderr,
                 "run %d: said %lld, accepted (heard by the witness) %lld, in chat.txt %lld, "
                 "missing %lld, bot lost the world %lld times, talkers that left %lld, deaf "
                 "that left %lld, world peak %lld kB\n",
                 index + 1, r.said, r.accepted, r.logged, r.missing, r.botLost, r.talkersLeft,
                 r.deafLeft, r.worldPeakKb);
}

void printTable(const Settings& settings, const bench::Report& report,
                const std::vector<Result>& results) {
    bench::Table table({"measure", "min / median / max"});
    table.add({"lines said", cell(results, &Result::said, 0)});
    if (settings.deafTalkers) {
        table.add({"accepted (heard by a witness)", cell(results, &Result::accepted, 0)});
    } else {
        table.add({"refused by the world (21)", cell(results, &Result::refused, 0)});
    }
    table.add({"accepted lines missing from chat.txt", cell(results, &Result::missing, 0)});
    table.add({"times the bot lost the world", cell(results, &Result::botLost, 0)});
    if (settings.deafTalkers) {
        table.add({"talkers that left", cell(results, &Result::talkersLeft, 0)});
    }
    table.add({"deaf tourists that left", cell(results, &Result::deafLeft, 0)});
    table.add(
        {"world peak memory, kB (output budget " + std::to_string(WORLD_OUTPUT_BUDGET_KB) + " kB)",
         cell(results, &Result::worldPeakKb, 0)});
    std::vector<double> loads;
    for (const Result& r : results) {
        loads.push_back(r.load);
    }
    table.add({"load", report.loadCell(loads)});
    table.print();
}

int runAll(const Settings& settings, bench::Report& report) {
    std::vector<Result> results;
    const int measured = report.measure(1, [&](int i, std::size_t, double load) {
        Result result;
        result.load = load;
        if (!run(settings, i, result)) {
            return false;
        }
        printRun(settings, i, result);
        results.push_back(result);
        return true;
    });
    if (measured != 0) {
        return measured;
    }
    printTable(settings, report, results);
    report.finish(settings.command);
    const bool failed = std::any_of(results.begin(), results.end(), [](const Result& r) {
        return r.missing != 0 || r.botLost != 0;
    });
    return failed ? 1 : 0;
}

}  // namespace

const Scenario hostileCrowdScenario = {
    "hostile-crowd", "talkers and deaf tourists within a public world's limits against the bot",
    "[--avatars TALKERS] [--deaf N] [--rate R] [--seconds S] [--addresses N] [--deaf-talkers] "
    "[--line-bytes B] [--keep]   (500; 1000; 9.5; 20)",
    [](Settings& s) {
        s.avatars = {500};
        s.deaf = 1000;
        s.rate = 9.5;
        s.seconds = 20;
    },
    runAll};
