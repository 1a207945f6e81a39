/*
 * Opens blocking loopback connections with a 10 s receive timeout. Readers decode frames until
 * receive returns 0 or less and then close the socket, so a timeout ends reading the same way a
 * close does.
 */
#include "support/raw_client.h"

#include "platform/net.h"

using wire::Message;
using wire::MessageType;

int connectRaw(int port) {
    const int fd = net::connectBlocking(net::LOOPBACK, port);
    if (fd >= 0) {
        net::setReceiveTimeout(fd, 10000);
    }
    return fd;
}

void readMessagesUntilClosed(int fd, const std::function<void(const Message&)>& take) {
    wire::FrameReader reader;
    char buffer[4096];
    long n;
    while ((n = net::receive(fd, buffer, sizeof buffer)) > 0) {
        reader.append(buffer, static_cast<std::size_t>(n));
        std::string body;
        while (reader.next(body) == wire::FrameReader::Status::Frame) {
            take(wire::decodeBody(body).value_or(Message{}));
        }
    }
    net::close(fd);
}

std::vector<Message> readUntilClosed(int fd) {
    std::vector<Message> answers;
    readMessagesUntilClosed(fd, [&](const Message& m) { answers.push_back(m); });
    return answers;
}

std::vector<Message> exchangeRaw(int port, const std::string& bytes) {
    int fd = connectRaw(port);
    // A partial send counts as failure: the connection is closed and nothing is returned.
    if (fd < 0 || net::send(fd, bytes.data(), bytes.size()) != static_cast<long>(bytes.size())) {
        net::close(fd);
        return {};
    }
    return readUntilClosed(fd);
}

// Takes request and code from every message, whatever its type.
std::vector<std::pair<MessageType, int>> answersOf(const std::vector<Message>& messages) {
    std::vector<std::pair<MessageType, int>> answers;
    for (const Message& m : messages) {
        answers.emplace_back(m.request, m.code);
    }
    return answers;
}
