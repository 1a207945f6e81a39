/*
 * Drives the test's end of a socket pair whose other end the server adopted. Frames wait in
 * unsent_ until the non-blocking socket takes them, and arriving bytes go through reader_ into
 * received_, which only grows. request sends, runs the server's turns on the calling thread, and
 * then reads the answer from the messages that came in after the send.
 */
#include "support/pair_client.h"

#include "platform/net.h"
#include "protocol/reason_codes.h"
#include "support/test_avatar.h"

using wire::Message;
using wire::MessageType;

// fd_ is declared before closed_, so closed_ sees the descriptor: a failed pair starts out closed.
PairClient::PairClient(WorldServer& server, int serverSendBuffer, std::uint32_t address)
    : server_(server), fd_(adoptedPair(server, serverSendBuffer, address)), closed_(fd_ < 0) {}

PairClient::~PairClient() {
    net::close(fd_);
}

void PairClient::send(const Message& message) {
    queue(message);
    flush();
}

void PairClient::queue(const Message& message) {
    wire::encodeFrame(message, unsent_);
}

// A would-block or failure (n <= 0) leaves the rest in unsent_, in order, for a later flush.
bool PairClient::flush() {
    while (!unsent_.empty()) {
        const long n = net::send(fd_, unsent_.data(), unsent_.size());
        if (n <= 0) {
            return false;
        }
        unsent_.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

// `before` is taken after received() has read everything already waiting, so an older answer to
// the same request type is never matched. The first Reply or Error after the send answers it.
int PairClient::request(const Message& message, int* value) {
    const std::size_t before = received().size();
    send(message);
    serveTurns(server_);
    const std::vector<Message>& all = received();
    for (std::size_t i = before; i < all.size(); ++i) {
        if ((all[i].type == MessageType::Reply || all[i].type == MessageType::Error) &&
            all[i].request == message.type) {
            if (value != nullptr) {
                *value = all[i].value;
            }
            return all[i].code;
        }
    }
    return -1;
}

// Login's value is the session, kept in session_.
int PairClient::join(const std::string& name, const JoinOptions& options) {
    int rc = request(wire::hello(options.version));
    if (rc != 0) {
        return rc;
    }
    rc = request(wire::login({.citizen = options.citizen,
                              .password = options.password,
                              .name = name,
                              .kind = options.bot ? wire::LoginKind::Bot : wire::LoginKind::Avatar,
                              .hearAll = options.hearAll}),
                 &session_);
    if (rc != 0 || options.world.empty()) {
        return rc;
    }
    return request(wire::enter(options.world));
}

void PairClient::receive() {
    char buffer[4096];
    long n = -1;
    // Reads until the socket has nothing more. Only n == 0, the peer's end, marks closed; a
    // would-block leaves closed_ as it was.
    while (fd_ >= 0 && (n = net::receive(fd_, buffer, sizeof buffer)) > 0) {
        reader_.append(buffer, static_cast<std::size_t>(n));
        std::string body;
        while (reader_.next(body) == wire::FrameReader::Status::Frame) {
            // A body that does not decode is kept as a default Message, so counts still line up.
            received_.push_back(wire::decodeBody(body).value_or(Message{}));
        }
    }
    closed_ = closed_ || n == 0;
}

const std::vector<Message>& PairClient::received() {
    receive();
    return received_;
}

std::vector<Message> PairClient::receivedOfType(MessageType type) {
    return messagesOfType(received(), type);
}

bool PairClient::closed() {
    receive();
    return closed_;
}

// Counts only Error messages carrying SDK_RC_RATE_LIMITED.
int refusedLines(PairClient& client) {
    int refused = 0;
    for (const Message& m : client.receivedOfType(MessageType::Error)) {
        refused += m.code == SDK_RC_RATE_LIMITED ? 1 : 0;
    }
    return refused;
}

bool sawLeave(PairClient& watcher, int session) {
    for (const Message& m : watcher.receivedOfType(MessageType::AvatarLeft)) {
        if (m.session == session) {
            return true;
        }
    }
    return false;
}
