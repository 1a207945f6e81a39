// The floor under the world's fan-out: accepts loopback TCP connections and
// writes frames to them as fast as the kernel takes them, with no protocol
// and no lookups between: the same bytes into every socket, one write per
// socket for what is due. It prints "listening on 127.0.0.1:PORT" first.
//
//   tintbeacon_raw_fanout --connections N [--console TEXT] [--speaker NAME --chat TEXT]...
//       Frames in order: a console message (a relayed line), a broadcast of
//       the last --speaker. Prints "ready" once N are connected; for each
//       byte K a connection sends, the K-th frame goes to all the others.
//   tintbeacon_raw_fanout --join NAME
//       A join's bytes: each connection gets three replies, an arrival of
//       NAME for each connection before it and a fourth reply; each one
//       before it gets a move and an arrival.

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "platform/net.h"
#include "platform/poller.h"
#include "protocol/messages.h"

using wire::Message;
using wire::MessageType;

namespace {

// Frames of a join written by one call, at most.
constexpr std::size_t FRAMES_PER_WRITE = 1024;

struct Peer {
    int fd = -1;
    long long index = 0;       // in the order of acceptance
    std::string pending;       // bytes its socket has not taken yet, first out
    long long rosterLeft = 0;  // join: arrivals of earlier ones still to write
    bool lastReplySent = false;  // join
    long long laterWritten = 0;  // join: moves and arrivals of later ones written
    bool blocked = false;        // its socket is full until it is writable
    bool watching = false;       // for room to write
};

struct Settings {
    long long connections = 0;
    std::vector<std::string> frames;
    bool join = false;
    std::string joinName;
};

// The message's frame; a text too long for one ends the tool.
std::string frameOrExit(const Message& message) {
    std::string frame = wire::frameOf(message);
    if (frame.empty()) {
        std::fprintf(stderr, "a frame's text is too long\n");
        std::exit(2);
    }
    return frame;
}

// The command line into `settings`; false (after a message) when it is not
// one of the two forms.
bool parse(int argc, char** argv, Settings& settings) {
    std::string speaker;
    auto frame = [&settings](const Message& message) {
        settings.frames.push_back(frameOrExit(message));
        return true;
    };
    const std::vector<OptionEntry> entries = {
        {"connections", true, "a number above 0",
         [&settings](const std::string& v) {
             char* end = nullptr;
             settings.connections = std::strtoll(v.c_str(), &end, 10);
             return *end == '\0' && settings.connections > 0;
         }},
        {"console", true, "a text",
         [&](const std::string& v) { return frame(wire::consoleMessage(0, 0, 0, v)); }},
        {"speaker", true, "a name",
         [&speaker](const std::string& v) { return !(speaker = v).empty(); }},
        {"chat", true, "a text",
         [&](const std::string& v) { return frame(wire::chat(1, speaker, v, 1)); }},
        {"join", true, "a name",
         [&settings](const std::string& v) {
             settings.joinName = v;
             return settings.join = true;
         }},
    };
    std::string error;
    const std::optional<CommandLineRequest> request =
        parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), entries, error);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
    }
    return request == CommandLineRequest::Run &&
           settings.join != (settings.connections > 0 && !settings.frames.empty());
}

class Fanout {
  public:
    explicit Fanout(const Settings& settings) : settings_(settings) {
        const Message arrival = wire::avatarArrived(1, 0, settings.joinName, 0, 0, 0);
        const Message moved = wire::avatarMoved(1, 50000, 0, 0);
        arrivalBytes_ = frameOrExit(arrival).size();
        laterBytes_ = frameOrExit(moved).size() + arrivalBytes_;
        for (std::size_t i = 0; i < FRAMES_PER_WRITE; ++i) {
            arrivals_ += frameOrExit(arrival);
            laters_ += frameOrExit(moved) + frameOrExit(arrival);
        }
        firstReplies_ = frameOrExit(wire::reply(MessageType::Hello, 0, 1)) +
                        frameOrExit(wire::reply(MessageType::Login, 0, 1)) +
                        frameOrExit(wire::reply(MessageType::Enter, 0));
        lastReply_ = frameOrExit(wire::reply(MessageType::State, 0));
    }

    int run() {
        listener_ = net::listenOn(net::LOOPBACK, 0, SOMAXCONN);
        if (listener_ < 0 || !net::setNonBlocking(listener_)) {
            std::perror("listen");
            return 1;
        }
        std::printf("listening on 127.0.0.1:%d\n", net::localPort(listener_));
        std::fflush(stdout);
        if (!poller_.ok() || !poller_.add(listener_, Poller::READ)) {
            std::fprintf(stderr, "poller: %s\n", poller_.error().c_str());
            return 1;
        }
        std::vector<Poller::Event> ready;
        while (poller_.wait(-1, ready)) {
            for (const Poller::Event& event : ready) {
                if (event.fd == listener_) {
                    acceptAll();
                    continue;
                }
                if (event.writable && event.fd < static_cast<int>(peers_.size())) {
                    peers_[static_cast<std::size_t>(event.fd)].blocked = false;
                }
                std::string batch;
                if (event.readable && readTriggers(event.fd, batch) && !batch.empty()) {
                    fanOut(batch, event.fd);
                }
            }
            writeAll();
        }
        return 1;
    }

  private:
    void acceptAll() {
        for (;;) {
            const int fd = net::accept(listener_, true);
            if (fd < 0) {
                return;
            }
            net::setNoDelay(fd);
            if (static_cast<std::size_t>(fd) >= peers_.size()) {
                peers_.resize(static_cast<std::size_t>(fd) + 1);
            }
            Peer& peer = peers_[static_cast<std::size_t>(fd)];
            peer = Peer{};
            peer.fd = fd;
            peer.index = static_cast<long long>(order_.size());
            if (settings_.join) {
                peer.pending = firstReplies_;
                peer.rosterLeft = peer.index;
            }
            order_.push_back(fd);
            poller_.add(fd, Poller::READ);
            if (!settings_.join && static_cast<long long>(order_.size()) == settings_.connections) {
                std::printf("ready\n");
                std::fflush(stdout);
            }
        }
    }

    // Each byte the connection sent adds its frame to `batch`. False when the
    // connection is gone.
    bool readTriggers(int fd, std::string& batch) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                drop(fd);
                return false;
            }
            if (n < 0) {
                return true;
            }
            for (ssize_t i = 0; i < n; ++i) {
                const auto k = static_cast<unsigned char>(buffer[i]);
                if (k < settings_.frames.size()) {
                    batch += settings_.frames[k];
                }
            }
        }
    }

    void fanOut(const std::string& batch, int sender) {
        for (int fd : order_) {
            if (fd != sender && fd >= 0) {
                peers_[static_cast<std::size_t>(fd)].pending += batch;
            }
        }
    }

    // Writes what each connection that is not blocked is owed.
    void writeAll() {
        const long long accepted = static_cast<long long>(order_.size());
        for (int fd : order_) {
            if (fd < 0) {
                continue;
            }
            Peer& peer = peers_[static_cast<std::size_t>(fd)];
            if (peer.blocked) {
                continue;
            }
            bool room = writePending(peer);
            if (settings_.join) {
                while (room && peer.rosterLeft > 0) {
                    room = writeRepeated(peer, arrivals_, arrivalBytes_, peer.rosterLeft);
                }
                if (room && !peer.lastReplySent) {
                    peer.lastReplySent = true;
                    peer.pending += lastReply_;
                    room = writePending(peer);
                }
                long long later = accepted - 1 - peer.index - peer.laterWritten;
                while (room && later > 0) {
                    const long long before = later;
                    room = writeRepeated(peer, laters_, laterBytes_, later);
                    peer.laterWritten += before - later;
                }
            }
            peer.blocked = !room;
            if (peer.watching != !room) {
                peer.watching = !room;
                poller_.modify(fd, room ? Poller::READ : Poller::READ | Poller::WRITE);
            }
        }
    }

    // False when the socket took less than all.
    bool writePending(Peer& peer) {
        while (!peer.pending.empty()) {
            const ssize_t n =
                ::send(peer.fd, peer.pending.data(), peer.pending.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            peer.pending.erase(0, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Up to `owed` units of `unit` bytes of `block` in one write; a unit sent
    // in part is finished through `pending`. False when the socket took less.
    bool writeRepeated(Peer& peer, const std::string& block, std::size_t unit, long long& owed) {
        const std::size_t units = static_cast<std::size_t>(
            std::min<long long>(owed, static_cast<long long>(block.size() / unit)));
        const ssize_t n = ::send(peer.fd, block.data(), units * unit, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        const std::size_t sent = static_cast<std::size_t>(n);
        const std::size_t begun = (sent + unit - 1) / unit;
        owed -= static_cast<long long>(begun);
        if (sent % unit != 0) {
            peer.pending.assign(block, sent, begun * unit - sent);
            return false;
        }
        return sent == units * unit;
    }

    void drop(int fd) {
        poller_.remove(fd);
        ::close(fd);
        Peer& peer = peers_[static_cast<std::size_t>(fd)];
        order_[static_cast<std::size_t>(peer.index)] = -1;
        peer = Peer{};
    }

    const Settings& settings_;
    Poller poller_;
    int listener_ = -1;
    std::vector<Peer> peers_;  // by descriptor
    std::vector<int> order_;   // descriptors in the order of acceptance; -1 once gone
    std::string arrivals_, laters_, firstReplies_, lastReply_;
    std::size_t arrivalBytes_ = 0, laterBytes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!parse(argc, argv, settings)) {
        std::fprintf(stderr,
                     "usage: tintbeacon_raw_fanout --connections N [--console TEXT] "
                     "[--speaker NAME --chat TEXT]...\n"
                     "       tintbeacon_raw_fanout --join NAME\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    Fanout fanout(settings);
    return fanout.run();
}
