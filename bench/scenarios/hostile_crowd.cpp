// Talkers beside the bot and deaf tourists far away in a world with a public
// world's limits: lines refused, accepted lines missing from chat.txt, the
// bot's losses of the world, who left, the world's peak memory. Counts only:
// no floor.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/net.h"
#include "protocol/messages.h"
#include "protocol/monotonic_clock.h"
#include "protocol/reason_codes.h"
#include "scenario.h"
#include "text/cp1251.h"
#include "world.h"

using wire::Message;
using wire::MessageType;

namespace {

constexpr int TALKERS_PER_ADDRESS = 4;
constexpr int DEAF_PER_ADDRESS = 10;
constexpr long long DRAIN_TIMEOUT_MS = 120000;
// The bot has logged all it will once chat.txt has not grown for this long
// (longer than the world's longest hold on input).
constexpr long long QUIET_MS = 15000;
constexpr std::size_t WORLD_OUTPUT_BUDGET_KB = 256 * 1024;  // the default --max-total-output
// Deaf clients' small receive buffers fill soon, so what they are sent piles
// up in the world. The kernel then prunes their receive queue and a deaf
// talker's own lines may wait in retransmission: with deaf talkers a witness
// counts what reached the world.
constexpr int DEAF_RECEIVE_BUFFER = 4096;

// 127.A.B.C (host order).
std::uint32_t loopbackAddress(int a, int b, int c) {
    return (127u << 24) | (static_cast<std::uint32_t>(a) << 16) |
           (static_cast<std::uint32_t>(b) << 8) | static_cast<std::uint32_t>(c);
}

// One plain protocol connection from a loopback address of its choosing
// (the fleet cannot choose one), frames sent and read with nothing between.
struct Client {
    int fd = -1;
    std::string unsent;  // what the socket has not taken yet
    wire::FrameReader reader;
    bool closed = false;  // the world closed or reset it

    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() { close(); }

    // Non-blocking, with a receive buffer of receiveBuffer bytes when above 0.
    bool open(std::uint32_t local, int port, int receiveBuffer = 0) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) {
            return false;
        }
        if (receiveBuffer > 0) {
            net::setReceiveBuffer(fd, receiveBuffer);
        }
        net::setNoDelay(fd);
        const linger reset{1, 0};  // closed with a reset: no port left in TIME_WAIT
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        sockaddr_in from{}, to{};
        from.sin_family = to.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(local);
        to.sin_addr.s_addr = htonl(net::LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close();
            return false;
        }
        return net::setNonBlocking(fd);
    }

    void close() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
            closed = true;
        }
    }

    void send(const Message& message) {
        wire::encodeFrame(message, unsent);
        flush();
    }

    // Sends what the socket takes of what waits.
    void flush() {
        while (!unsent.empty() && fd >= 0) {
            const ssize_t n = ::send(fd, unsent.data(), unsent.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    close();
                }
                return;
            }
            unsent.erase(0, static_cast<std::size_t>(n));
        }
    }

    // Reads what has come, decoding the frames of type `only` (all when
    // none) into `into`; closes the client at the end of the stream.
    void receive(std::vector<Message>& into, MessageType only = MessageType{}) {
        char buffer[65536];
        while (fd >= 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                close();
                return;
            }
            if (n < 0) {
                return;
            }
            reader.append(buffer, static_cast<std::size_t>(n));
            for (std::string body; reader.next(body) == wire::FrameReader::Status::Frame;) {
                if (only == MessageType{} ||
                    static_cast<MessageType>(static_cast<unsigned char>(body[0])) == only) {
                    into.push_back(wire::decodeBody(body).value_or(Message{}));
                }
            }
        }
    }
};

// Polls the clients for events(client), and `extra` (for reading) after
// them; the entries with their revents.
template <typename Events>
std::vector<pollfd> pollClients(std::vector<Client>& clients, Events&& events, int timeoutMs,
                                int extra = -1) {
    std::vector<pollfd> fds;
    for (Client& client : clients) {
        fds.push_back({client.fd, static_cast<short>(events(client)), 0});
    }
    fds.push_back({extra, POLLIN, 0});
    ::poll(fds.data(), fds.size(), timeoutMs);
    return fds;
}

// Each client sends a tourist's Hello (in `version`), Login, Enter and a
// State at x, z; then reads until every one has its four replies. False when
// one was refused or 30 s passed.
bool joinAll(std::vector<Client>& clients, const std::string& name, int x, int z,
             std::uint16_t version = wire::PROTOCOL_VERSION) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const int step = static_cast<int>(i % 100);
        clients[i].send(wire::hello(version));
        clients[i].send(wire::login({.name = name + std::to_string(i)}));
        clients[i].send(wire::enter("welcome"));
        clients[i].send(wire::state(x + step, 0, z));
    }
    std::vector<int> replies(clients.size(), 0);
    std::size_t done = 0;
    std::vector<Message> received;
    for (const long long deadline = nowMs() + 30000; done < clients.size() && nowMs() < deadline;) {
        const auto fds = pollClients(
            clients, [](Client&) { return POLLIN; }, 100);
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (replies[i] >= 4 || fds[i].revents == 0) {
                continue;
            }
            received.clear();
            clients[i].flush();
            clients[i].receive(received);
            for (const Message& m : received) {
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

struct Result {
    double load = 0;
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
bool joinCrowd(const Settings& settings, bool talkers, int port, std::vector<Client>& clients) {
    const int count = talkers ? settings.size() : settings.deaf;
    const bool deaf = !talkers || settings.deafTalkers;
    clients = std::vector<Client>(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (!clients[i].open(clientAddress(settings, talkers, i), port,
                             deaf ? DEAF_RECEIVE_BUFFER : 0)) {
            std::perror("connect");
            return false;
        }
    }
    const int far = talkers ? 0 : 900000;
    return joinAll(clients, talkers ? "Talker" : "Deaf", far, far);
}

// The talkers at work. Each sends what its socket takes; hearing ones count
// their lines refused, deaf ones read nothing. With deaf talkers a witness,
// a tourist of its own address beside them that reads everything, hears the
// lines the world accepted; it speaks version 1 (no heartbeat), so that the
// world's idle limit leaves it alone.
struct Talk {
    const Settings& settings;
    std::string tag;
    std::vector<Client>& talkers;
    std::vector<Client> witness{};  // one or none
    std::set<std::string> heard{};  // by the witness: the run's lines
    long long refused = 0;
    std::vector<Message> received{};

    bool joinWitness(int port) {
        witness = std::vector<Client>(1);
        return witness[0].open(loopbackAddress(4, 0, 1), port) &&
               joinAll(witness, "Witness", 0, 0, wire::FIRST_PROTOCOL_VERSION);
    }

    void serve(int timeoutMs) {
        const bool deaf = settings.deafTalkers;
        const auto fds = pollClients(
            talkers,
            [deaf](Client& t) { return (t.unsent.empty() ? 0 : POLLOUT) | (deaf ? 0 : POLLIN); },
            timeoutMs, witness.empty() ? -1 : witness[0].fd);
        for (std::size_t i = 0; i < talkers.size(); ++i) {
            if ((fds[i].revents & POLLOUT) != 0) {
                talkers[i].flush();
            }
            if (deaf && (fds[i].revents & (POLLHUP | POLLERR)) != 0) {
                talkers[i].close();  // reset by the world: unread, it would wake every poll
            } else if (!deaf && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                received.clear();
                talkers[i].receive(received);
                refused += std::count_if(received.begin(), received.end(), [](const Message& m) {
                    return m.type == MessageType::Error && m.request == MessageType::Say &&
                           m.code == SDK_RC_RATE_LIMITED;
                });
            }
        }
        if (!witness.empty() && fds.back().revents != 0) {
            received.clear();
            witness[0].receive(received, MessageType::Chat);
            for (const Message& m : received) {
                if (m.text.rfind(tag, 0) == 0) {
                    heard.insert(m.text);
                }
            }
        }
    }

    // Talker i's n-th line: the run's tag, the talker and the number, padded
    // to --line-bytes.
    std::string line(std::size_t i, long long n) const {
        std::string text = tag + std::to_string(i) + "-" + std::to_string(n);
        if (static_cast<int>(text.size()) < settings.lineBytes) {
            text += '-';
            text.resize(static_cast<std::size_t>(settings.lineBytes), 'x');
        }
        return text;
    }

    // Each talker says its lines at the rate, from its own moment within the
    // first second; one whose socket was closed stops. The lines said.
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
    // has until chat.txt stops growing.
    void drain(const std::filesystem::path& chatFile) {
        const long long drainUntil = nowMs() + DRAIN_TIMEOUT_MS;
        while (nowMs() < drainUntil &&
               std::any_of(talkers.begin(), talkers.end(),
                           [](const Client& t) { return !t.unsent.empty() && !t.closed; })) {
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

// Avatars whose names start with `prefix` that the bot logged leaving.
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

bool measure(const Settings& settings, int index, Result& result) {
    RealWorld world;
    if (!world.start(4096, Relay::Bot, true)) {
        return false;
    }
    if (settings.keep) {
        world.keep();
    }
    if (!world.awaitBot(10000)) {
        std::fprintf(stderr, "the bot did not log in\n");
        return false;
    }
    std::vector<Client> deaf, talkers;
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
        std::fprintf(stderr, "the world closed the witness; its count is short\n");
    }
    result.worldPeakKb = statusField(world.worldPid(), "VmHWM");
    const std::string chat = readWholeFile(world.dir() / "chat.txt");
    std::set<std::string> lines;
    for (std::size_t at = chat.find(talk.tag); at != std::string::npos;
         at = chat.find(talk.tag, at + 1)) {
        lines.insert(chat.substr(at, chat.find('\n', at) - at));
    }
    result.logged = static_cast<long long>(lines.size());
    if (settings.deafTalkers) {
        result.accepted = static_cast<long long>(talk.heard.size());
        result.missing = std::count_if(talk.heard.begin(), talk.heard.end(),
                                       [&](const std::string& l) { return !lines.contains(l); });
    } else {
        result.accepted = result.said - result.refused;
        result.missing = result.accepted - result.logged;
    }
    result.botLost = countOf(readWholeFile(world.dir() / "bot.err"), "Связь с миром потеряна");
    result.deafLeft = leftCount(chat, "Deaf");
    result.talkersLeft = leftCount(chat, "Talker");
    return true;
}

// Fails (1) when an accepted line is missing or the bot lost the world.
int run(const Settings& settings, bench::Report& report) {
    std::vector<Figure<Result>> figures = {
        {"lines said", [](const Result& r) { return r.said; }},
        settings.deafTalkers ? Figure<Result>{"accepted (heard by a witness)",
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
        [&](int i, Result& result) { return measure(settings, i, result); });
    const bool failed = std::any_of(results.begin(), results.end(), [](const Result& r) {
        return r.missing != 0 || r.botLost != 0;
    });
    return status != 0 ? status : failed ? 1 : 0;
}

}  // namespace

const Scenario hostileCrowdScenario = {
    "hostile-crowd", "talkers and deaf tourists within a public world's limits against the bot",
    "[--avatars TALKERS] [--deaf N] [--rate R] [--seconds S] [--addresses N] [--deaf-talkers] "
    "[--line-bytes B] [--keep]",
    "--avatars 500 --deaf 1000 --rate 9.5 --seconds 20", run};
