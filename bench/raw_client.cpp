/*
 * A RawClient owns one non-blocking socket bound to a chosen loopback source address: open
 * connects it, send appends an encoded frame to unsent and flushes, and receive drains the socket
 * into a FrameReader until it would block. sendJoin queues a join's four messages on one client,
 * and joinAll then polls all clients together, flushing what is still queued and counting replies
 * until each has four.
 */
#include "raw_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/net.h"
#include "protocol/monotonic_clock.h"
#include "protocol/reason_codes.h"

using wire::Message;
using wire::MessageType;

// For example (0, 0, 2) gives 0x7F000002, that is 127.0.0.2.
std::uint32_t loopbackAddress(int a, int b, int c) {
    return (127u << 24) | (static_cast<std::uint32_t>(a) << 16) |
           (static_cast<std::uint32_t>(b) << 8) | static_cast<std::uint32_t>(c);
}

RawClient::RawClient(RawClient&& other) noexcept
    : fd(other.fd),
      unsent(std::move(other.unsent)),
      reader(std::move(other.reader)),
      closed(other.closed) {
    // The moved-from client keeps no descriptor, so its destructor cannot close the socket this
    // one now owns.
    other.fd = -1;
}

RawClient& RawClient::operator=(RawClient&& other) noexcept {
    if (this != &other) {
        // The self check keeps this close from shutting the socket about to be taken; closed,
        // which it sets, is then replaced by the other's.
        close();
        fd = std::exchange(other.fd, -1);
        unsent = std::move(other.unsent);
        reader = std::move(other.reader);
        closed = other.closed;
    }
    return *this;
}

bool RawClient::open(std::uint32_t local, int port, int receiveBuffer) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    if (receiveBuffer > 0) {
        net::setReceiveBuffer(fd, receiveBuffer);
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(local);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(net::LOOPBACK);
    net::setNoDelay(fd);
    // Closed with a reset: a flood of connections leaves no port waiting
    // out TIME_WAIT, and the ports of one address last.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    // Binding to port 0 lets the kernel pick the source port; connect still blocks, since
    // non-blocking mode is set only after it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close();
        return false;
    }
    return net::setNonBlocking(fd);
}

void RawClient::close() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
        closed = true;
    }
}

void RawClient::send(const Message& message) {
    wire::encodeFrame(message, unsent);
    flush();
}

bool RawClient::flush() {
    while (!unsent.empty() && fd >= 0) {
        const ssize_t n = ::send(fd, unsent.data(), unsent.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            // EAGAIN and EINTR keep the rest in unsent for a later flush; any other error closes
            // the socket.
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                close();
            }
            return false;
        }
        unsent.erase(0, static_cast<std::size_t>(n));
    }
    return unsent.empty();
}

void RawClient::receive(std::vector<Message>* into, MessageType only) {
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
        std::string body;
        while (reader.next(body) == wire::FrameReader::Status::Frame) {
            // The first body byte is the type, so frames of other types are never decoded; a body
            // that fails to decode still adds a default Message.
            if (into != nullptr &&
                (only == static_cast<MessageType>(0) ||
                 static_cast<MessageType>(static_cast<unsigned char>(body[0])) == only)) {
                into->push_back(wire::decodeBody(body).value_or(Message{}));
            }
        }
    }
}

void sendJoin(RawClient& client, const std::string& name, int x, int z, std::uint16_t version) {
    client.send(wire::hello(version));
    client.send(wire::login({.name = name}));
    client.send(wire::enter("welcome"));
    client.send(wire::state(x, 0, z));
}

bool joinAll(std::span<RawClient> clients) {
    std::vector<int> replies(clients.size(), 0);
    std::size_t done = 0;
    std::vector<Message> received;
    for (const long long deadline = nowMs() + 30000; done < clients.size() && nowMs() < deadline;) {
        const auto fds = pollClients(
            clients, [](RawClient&) { return POLLIN; }, 100);
        for (std::size_t i = 0; i < clients.size(); ++i) {
            // A client counted done is skipped, so each adds to done once: its fourth Reply raises
            // replies to 4 and done by one.
            if (replies[i] >= 4 || fds[i].revents == 0) {
                continue;
            }
            received.clear();
            clients[i].flush();
            clients[i].receive(&received);
            for (const Message& m : received) {
                // One refusal ends the whole join, whichever client it came to.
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
