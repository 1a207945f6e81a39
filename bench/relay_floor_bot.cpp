// The least a relay can do per line, the floor of the bot's CPU per relayed
// line: logged in as the bot where it stands, it keeps who is where from the
// avatar events and, for each line said, appends it to chat.txt (a write
// each), prints it and sends one console message to everyone beyond relay
// distance on an axis, waking from a poll with the bot's timeout. What one
// read brings is printed and sent together. No settings, commands or queue.
// It reads the world's address from address.txt and the citizen and
// password from account.txt, as the bot does, and enters "welcome" at 0N 0W.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unordered_map>

#include "platform/net.h"
#include "protocol/heartbeat.h"
#include "protocol/messages.h"
#include "protocol/monotonic_clock.h"
#include "relay/main_loop.h"

using wire::Message;
using wire::MessageType;

namespace {

// As long as the bot waits when nothing is due.
constexpr int WAIT_MS = 200;

struct Place {
    std::int32_t x = 0, y = 0, z = 0;
};

bool beyond(std::int32_t a, std::int32_t b) {
    const long long d = static_cast<long long>(a) - b;
    return d > RELAY_DISTANCE || d < -RELAY_DISTANCE;
}

bool sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const long n = net::send(fd, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string joinFrames(int citizen, const std::string& password) {
    using wire::frameOf;
    return frameOf(wire::hello()) +
           frameOf(wire::login({.citizen = citizen,
                                .password = password,
                                .name = "floor",
                                .kind = wire::LoginKind::Bot,
                                .hearAll = true})) +
           frameOf(wire::enter("welcome")) + frameOf(wire::state(0));
}

}  // namespace

int main() {
    std::ifstream address("address.txt");
    std::ifstream account("account.txt");
    std::string host, password;
    int port = 0, citizen = 0;
    std::uint32_t ip = 0;
    if (!(address >> host >> port) || !(account >> citizen >> password) || !net::start() ||
        !net::parseIpv4(host, ip)) {
        std::fprintf(stderr, "no world address in address.txt, or no account in account.txt\n");
        return 1;
    }
    const int fd = net::connectBlocking(ip, port);
    const int chat = ::open("chat.txt", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 || chat < 0) {
        std::fprintf(stderr, "cannot reach the world or open chat.txt\n");
        return 1;
    }
    net::setNoDelay(fd);
    if (!sendAll(fd, joinFrames(citizen, password))) {
        return 1;
    }
    std::unordered_map<std::int32_t, Place> avatars;
    wire::FrameReader reader;
    std::string body;
    std::string buffer(65536, '\0');
    wire::Heartbeat heartbeat;
    heartbeat.start(nowMs());
    for (;;) {
        pollfd watched{fd, POLLIN, 0};
        ::poll(&watched, 1, WAIT_MS);
        switch (heartbeat.check(nowMs())) {
            case wire::Heartbeat::Due::Ping: {
                if (!sendAll(fd, wire::frameOf(wire::ping()))) {
                    return 1;
                }
                heartbeat.pinged(nowMs());
                break;
            }
            case wire::Heartbeat::Due::Lost:
                std::fprintf(stderr, "the world does not answer\n");
                return 1;
            case wire::Heartbeat::Due::Nothing:
                break;
        }
        if ((watched.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        const long n = net::receive(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            return n == 0 ? 0 : 1;
        }
        heartbeat.heard(nowMs());
        reader.append(buffer.data(), static_cast<std::size_t>(n));
        std::string printed, frames;
        while (reader.next(body) == wire::FrameReader::Status::Frame) {
            const std::optional<Message> m = wire::decodeBody(body);
            if (!m) {
                return 1;
            }
            if (m->type == MessageType::Error) {
                std::fprintf(stderr, "the world refused (reason %d)\n", m->code);
                return 1;
            }
            if (m->type == MessageType::AvatarArrived || m->type == MessageType::AvatarMoved) {
                avatars[m->session] = Place{m->x, m->y, m->z};
            } else if (m->type == MessageType::AvatarLeft) {
                avatars.erase(m->session);
            } else if (m->type == MessageType::Chat && m->chatType == 0) {
                const auto speaker = avatars.find(m->session);
                if (speaker == avatars.end()) {
                    continue;
                }
                const std::string line = m->name + ": " + m->text + "\n";
                if (::write(chat, line.data(), line.size()) < 0) {
                    return 1;
                }
                printed += line;
                const Place at = speaker->second;
                const std::string text = m->name + ":\t" + m->text;
                std::vector<std::int32_t> targets;
                const auto relay = [&] {
                    wire::encodeFrame(wire::console(0, 0, 0, text, std::move(targets)), frames);
                    targets.clear();
                };
                for (const auto& [session, place] : avatars) {
                    if (beyond(at.x, place.x) || beyond(at.y, place.y) || beyond(at.z, place.z)) {
                        targets.push_back(session);
                    }
                    if (targets.size() == wire::MAX_CONSOLE_TARGETS) {
                        relay();
                    }
                }
                if (!targets.empty()) {
                    relay();
                }
            }
        }
        // In the bot's order: lines printed, then the messages sent.
        if (!printed.empty() && ::write(STDOUT_FILENO, printed.data(), printed.size()) < 0) {
            return 1;
        }
        if (!frames.empty()) {
            if (!sendAll(fd, frames)) {
                return 1;
            }
            heartbeat.sent(nowMs());
        }
    }
}
