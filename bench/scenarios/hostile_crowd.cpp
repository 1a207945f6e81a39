// A crowd that keeps every limit of a public world and still tries to silence
// the relay: talkers beside the bot and deaf tourists far away that never
// read; lines refused, accepted lines missing from chat.txt, the bot's
// losses of the world, who left, the world's peak memory. Counts, not
// times: it has no floor (see README.md).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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
    long long said = 0, refused = 0, accepted = 0;
    long long logged = 0;   // of this run's lines, those in chat.txt (each once)
    long long missing = 0;  // accepted but not in chat.txt
    long long botLost = 0, deafLeft = 0, talkersLeft = 0, worldPeakKb = 0;
};

// The i-th talker's or deaf tourist's client address.
std::uint32_t clientAddress(const Settings& settings, bool talker, int i) {
    if (settings.addresses > 0) {
        return loopbackAddress(0, 0, 2 + (talker ? i : settings.size() + i) % settings.addresses);
    }
    const int address = i / (talker ? TALKERS_PER_ADDRESS : DEAF_PER_ADDRESS);
    return loopbackAddress(talker ? 1 : 2, address / 250, address % 250 + 1);
}

// Talkers at 0, 0 or deaf tourists far away, joined.
bool joinCrowd(const Settings& settings, bool talkers, int port, std::vector<RawClient>& clients) {
    const int count = talkers ? settings.size() : settings.deaf;
    const bool deaf = !talkers || settings.deafTalkers;
    clients.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (!clients[i].open(clientAddress(settings, talkers, i), port,
                             deaf ? DEAF_RECEIVE_BUFFER : 0)) {
            std::perror("connect");
            return false;
        }
        const int far = talkers ? 0 : 900000;
        sendJoin(clients[i], (talkers ? "Talker" : "Deaf") + std::to_string(i), far + i % 100, far);
    }
    return joinAll(clients);
}

// The talkers at work: each sends what its socket takes; hearing ones read
// what they are sent and count their lines refused, deaf ones read nothing
// (a closed socket shows when sending fails). A witness, with deaf talkers,
// is a tourist beside them that reads everything: the run's lines it hears
// are the lines the world accepted. It speaks protocol version 1, which
// keeps no heartbeat, so that the world's idle limit does not close it for
// saying nothing; its address is its own.
struct Talk {
    Talk(const Settings& s, std::string t, std::vector<RawClient>& speakers)
        : settings(s), tag(std::move(t)), talkers(speakers) {}

    const Settings& settings;
    std::string tag;
    std::vector<RawClient>& talkers;
    std::vector<RawClient> witness;  // one or none
    std::set<std::string> heard;     // by the witness: the texts of the run's lines
    long long refused = 0;
    std::vector<Message> received;

    bool joinWitness(int port) {
        witness.resize(1);
        if (!witness[0].open(loopbackAddress(4, 0, 1), port)) {
            return false;
        }
        sendJoin(witness[0], "Witness", 0, 0, wire::FIRST_PROTOCOL_VERSION);
        return joinAll(witness);
    }

    void serve(int timeoutMs) {
        const bool deaf = settings.deafTalkers;
        const auto fds = pollClients(
            talkers,
            [deaf](RawClient& t) { return (t.unsent.empty() ? 0 : POLLOUT) | (deaf ? 0 : POLLIN); },
            timeoutMs, {witness.empty() ? -1 : witness[0].fd});
        for (std::size_t i = 0; i < talkers.size(); ++i) {
            if ((fds[i].revents & POLLOUT) != 0) {
                talkers[i].flush();
            }
            if (deaf && (fds[i].revents & (POLLHUP | POLLERR)) != 0) {
                talkers[i].close();  // reset by the world: unread, it would wake every poll
            } else if (!deaf && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                received.clear();
                talkers[i].receive(&received);
                refused += std::count_if(received.begin(), received.end(), [](const Message& m) {
                    return m.type == MessageType::Error && m.request == MessageType::Say &&
                           m.code == SDK_RC_RATE_LIMITED;
                });
            }
        }
        if (!witness.empty() && fds.back().revents != 0) {
            received.clear();
            witness[0].receive(&received, MessageType::Chat);
            for (const Message& m : received) {
                if (m.text.rfind(tag, 0) == 0) {
                    heard.insert(m.text);
                }
            }
        }
    }

    // Talker i's n-th line: the run's tag, the talker and the number,
    // padded as asked.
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
                for (; !talkers[i].closed &&
                       static_cast<double>(said[i]) < due - static_cast<double>(i % 100) / 100.0;
                     ++said[i], ++total) {
                    talkers[i].send(wire::say(line(i, said[i])));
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
        while (nowMs() < drainUntil &&
               std::any_of(talkers.begin(), talkers.end(),
                           [](const RawClient& t) { return !t.unsent.empty() && !t.closed; })) {
            serve(10);
        }
        std::size_t size = 0;
        for (long long quietSince = nowMs();
             nowMs() - quietSince < QUIET_MS && nowMs() < drainUntil;) {
            serve(100);
            if (const std::size_t now = readWholeFile(chatFile).size(); now != size) {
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
        left += line.rfind(prefix, 0) == 0 && line.size() > leftWords.size() &&
                line.ends_with(leftWords);
    }
    return left;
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
    std::vector<RawClient> deaf, talkers;
    Talk talk{settings, "hc-" + std::to_string(index) + "-", talkers};
    if (!joinCrowd(settings, false, world.port(), deaf) ||
        !joinCrowd(settings, true, world.port(), talkers) ||
        (settings.deafTalkers && !talk.joinWitness(world.port()))) {
        std::fprintf(stderr, "the crowd did not join\n");
        return false;
    }
    result.said = talk.say();
    talk.drain(world.dir() / "chat.txt");
    result.refused = talk.refused;
    if (settings.deafTalkers && talk.witness[0].closed) {
        std::fprintf(stderr, "run %d: the world closed the witness; its count is short\n",
                     index + 1);
    }
    // The run's figures from what the talkers saw and the bot's files.
    result.worldPeakKb = statusKb(world.worldPid(), "VmHWM");
    const std::string chat = readWholeFile(world.dir() / "chat.txt");
    std::set<std::string> lines;
    for (std::size_t at = chat.find(talk.tag); at != std::string::npos;
         at = chat.find(talk.tag, at + 1)) {
        lines.insert(chat.substr(at, chat.find('\n', at) - at));
    }
    result.logged = static_cast<long long>(lines.size());
    if (settings.deafTalkers) {
        result.accepted = static_cast<long long>(talk.heard.size());
        result.missing =
            std::count_if(talk.heard.begin(), talk.heard.end(),
                          [&](const std::string& line) { return !lines.contains(line); });
    } else {
        result.accepted = result.said - result.refused;
        result.missing = result.accepted - result.logged;
    }
    result.botLost = countOf(readWholeFile(world.dir() / "bot.err"), "Связь с миром потеряна");
    result.deafLeft = leftCount(chat, "Deaf");
    result.talkersLeft = leftCount(chat, "Talker");
    return true;
}

int runAll(const Settings& settings, bench::Report& report) {
    const bool deafTalkers = settings.deafTalkers;
    std::vector<Figure<Result>> figures = {
        {"lines said", [](const Result& r) { return r.said; }},
        deafTalkers ? Figure<Result>{"accepted (heard by a witness)",
                                     [](const Result& r) { return r.accepted; }}
                    : Figure<Result>{"refused by the world (21)",
                                     [](const Result& r) { return r.refused; }},
        {"in chat.txt", [](const Result& r) { return r.logged; }},
        {"accepted lines missing from chat.txt", [](const Result& r) { return r.missing; }},
        {"times the bot lost the world", [](const Result& r) { return r.botLost; }},
        {"talkers that left", [](const Result& r) { return r.talkersLeft; }},
        {"deaf tourists that left", [](const Result& r) { return r.deafLeft; }},
        {"world peak memory, kB (output budget " + std::to_string(WORLD_OUTPUT_BUDGET_KB) + " kB)",
         [](const Result& r) { return r.worldPeakKb; }},
    };
    std::vector<Result> results;
    const int status = measureFigures(
        settings, report, results, figures,
        std::to_string(settings.size()) + " talkers at " + numberText(settings.rate) +
            " lines/s and " + std::to_string(settings.deaf) + " deaf tourists, " +
            numberText(settings.seconds) + " s",
        [&](int i, Result& result) { return run(settings, i, result); });
    if (status != 0) {
        return status;
    }
    return std::any_of(results.begin(), results.end(),
                       [](const Result& r) { return r.missing != 0 || r.botLost != 0; })
               ? 1
               : 0;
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
