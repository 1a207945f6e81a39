/*
 * Drives many avatar connections over one poller. turn() waits for ready sockets, and for each
 * member flushes pending output and reads what arrived; from protocol version 2 it also sweeps
 * every joined member's heartbeat each HEARTBEAT_SWEEP_MS. Each received frame goes to take(),
 * which passes chat and console lines to the observer and rejects what a member should not receive
 * as a protocol error. post() appends a frame to a member's output and writes what the socket
 * takes, leaving the rest for a writable event. memberOf_ maps descriptors back to member indices;
 * a lost member is closed and reported once.
 */
#include "avatar/avatar_fleet.h"

#include <algorithm>

#include "platform/net.h"
#include "protocol/monotonic_clock.h"
#include "protocol/reason_codes.h"

using wire::Message;
using wire::MessageType;

namespace {

// One read buffer shared by all members and reused by each receive.
constexpr std::size_t READ_BUFFER_BYTES = 256 * 1024;
// Reads of one member per turn: a busy member cannot keep the others waiting.
constexpr int READS_PER_TURN = 4;

// Encoded once on first use and reused for every ping.
const std::string& pingFrame() {
    static const std::string frame = [] { return wire::frameOf(wire::ping()); }();
    return frame;
}

}  // namespace

AvatarFleet::AvatarFleet(FleetObserver& observer, std::uint16_t version)
    : observer_(observer), version_(version), readBuffer_(READ_BUFFER_BYTES) {}

AvatarFleet::~AvatarFleet() {
    for (Member& member : members_) {
        closeSocket(member);
    }
}

// A failure while connecting or joining ends the join through finishJoin instead. Only a joined
// member becomes Lost, is closed, drops its output and is reported; any other state is ignored, so
// a second loss of the same member reports nothing.
void AvatarFleet::lose(std::size_t index, int code) {
    Member& member = members_[index];
    if (member.state == State::Connecting || member.state == State::Joining) {
        finishJoin(index, code);
        return;
    }
    if (member.state != State::Joined) {
        return;
    }
    member.state = State::Lost;
    closeSocket(member);
    member.output.clear();
    observer_.onLost(index);
}

// Returns false only when the poller's wait fails. With heartbeats, the wait is cut to the next
// sweep: a timeout of -1 (none) with the sweep due in 300 ms waits 300 ms; an overdue sweep waits
// 0.
bool AvatarFleet::turn(int timeoutMs) {
    const bool heartbeats = version_ >= 2 && !memberOf_.empty();
    if (heartbeats) {
        const long long untilSweep = std::max(0LL, nextSweepMs_ - nowMs());
        if (timeoutMs < 0 || untilSweep < timeoutMs) {
            timeoutMs = static_cast<int>(untilSweep);
        }
    }
    if (!poller_.wait(timeoutMs, ready_)) {
        return false;
    }
    // Taken once after the wait and used as the time of every read, write and heartbeat in this
    // turn.
    now_ = nowMs();
    for (const Poller::Event& event : ready_) {
        const auto found = memberOf_.find(event.fd);
        if (found != memberOf_.end()) {  // else closed earlier in this turn
            serve(found->second, event);
        }
    }
    if (heartbeats && now_ >= nextSweepMs_) {
        nextSweepMs_ = now_ + HEARTBEAT_SWEEP_MS;
        keepHeartbeats();
    }
    return true;
}

// A member heard from too long ago is lost with SDK_RC_TIMEOUT. A due ping is recorded as sent
// even when the output buffer is full and the frame itself is skipped.
void AvatarFleet::keepHeartbeats() {
    for (std::size_t i = 0; i < members_.size(); ++i) {
        Member& member = members_[i];
        if (member.state != State::Joined) {
            continue;
        }
        switch (member.heartbeat.check(now_)) {
            case wire::Heartbeat::Due::Nothing:
                break;
            case wire::Heartbeat::Due::Lost:
                lose(i, SDK_RC_TIMEOUT);
                break;
            case wire::Heartbeat::Due::Ping:
                member.heartbeat.pinged(now_);
                if (member.output.size() < MAX_OUTPUT_BYTES) {
                    member.output += pingFrame();
                    flush(i);
                }
                break;
        }
    }
}

// For a connecting member any event settles the connect, read by connected(). Otherwise output is
// flushed first, and reading happens only if the flush did not close the socket.
void AvatarFleet::serve(std::size_t index, const Poller::Event& event) {
    Member& member = members_[index];
    if (member.state == State::Connecting) {
        // Settled either way: connected, or refused (an error to read).
        if (event.writable || event.readable) {
            connected(index);
        }
        return;
    }
    if (event.writable) {
        flush(index);
    }
    if (members_[index].fd >= 0 && event.readable) {
        read(index);
    }
}

// At most READS_PER_TURN reads; a read shorter than the buffer means the socket is drained. Zero
// (the peer closed) or an error loses the member as a lost connection, and every successful read
// counts as hearing from it.
void AvatarFleet::read(std::size_t index) {
    for (int i = 0; i < READS_PER_TURN && members_[index].fd >= 0; ++i) {
        const long n = net::receive(members_[index].fd, readBuffer_.data(), readBuffer_.size());
        if (n == net::AGAIN) {
            return;
        }
        if (n <= 0) {
            lose(index, SDK_RC_CONNECTION_LOST);
            return;
        }
        members_[index].heartbeat.heard(now_);
        bytesReceived_ += n;
        observer_.onReceived(index);
        bool protocolError = false;
        const bool ok = members_[index].input.feed(
            readBuffer_.data(), static_cast<std::size_t>(n), [&](std::string_view body) {
                ++framesReceived_;
                protocolError = !take(index, body);
                // A member closed meanwhile (its join refused) reads no further.
                return !protocolError && members_[index].fd >= 0;
            });
        // feed fails when a frame is bad or the callback stopped it. Stopped only because the
        // member was closed (its join refused) is no protocol error: the fd is then -1 and nothing
        // more is done.
        if (!ok && (protocolError || members_[index].fd >= 0)) {
            lose(index, SDK_RC_PROTOCOL_ERROR);
            return;
        }
        if (static_cast<std::size_t>(n) < readBuffer_.size()) {
            return;  // the socket is drained for now
        }
    }
}

// Returns false for a body the member should not receive, which read treats as a protocol error. A
// pong is accepted only from version 2, and session counts only for a member that keeps its
// session.
bool AvatarFleet::take(std::size_t index, std::string_view body) {
    switch (bodyType(body)) {
        case MessageType::AvatarArrived:
        case MessageType::AvatarMoved:
        case MessageType::AvatarLeft:
            return true;  // presence is not followed: counted, skipped
        case MessageType::Pong:
            return version_ >= 2;  // it was heard, which is all it is for
        case MessageType::Session:
        case MessageType::Taken:
            return members_[index].keeps;  // the counts of a kept session
        case MessageType::ConsoleMessage: {
            const std::optional<std::string_view> text = consoleText(body);
            if (text) {
                observer_.onConsole(index, *text);
            }
            return text.has_value();
        }
        case MessageType::Chat: {
            const std::optional<ChatView> chat = chatView(body);
            if (chat) {
                observer_.onChat(index, *chat);
            }
            return chat.has_value();
        }
        case MessageType::Reply:
        case MessageType::Error:
            return takeAnswer(members_[index], body);
        case MessageType::Challenge:
            return takeChallenge(index, body);
        default:
            return false;  // a client's message, or no message at all
    }
}

int AvatarFleet::say(std::size_t member, const std::string& text) {
    return post(member, wire::say(text));
}

int AvatarFleet::broadcast(std::size_t member, const std::string& text) {
    return post(member, wire::broadcast(text));
}

// requestsSent counts only moves actually queued.
int AvatarFleet::moveTo(std::size_t member, const Position& position) {
    const int rc = post(member, stateAt(position));
    if (rc == SDK_OK) {
        ++members_[member].requestsSent;
    }
    return rc;
}

// An index out of range or a member not joined gives SDK_RC_CONNECTION_LOST. The size limit is
// checked before appending, so one frame may take the buffer past it. A message that cannot be
// framed gives SDK_RC_TEXT_TOO_LONG; otherwise writing starts at once.
int AvatarFleet::post(std::size_t index, const Message& message) {
    if (index >= members_.size() || members_[index].state != State::Joined) {
        return SDK_RC_CONNECTION_LOST;
    }
    Member& member = members_[index];
    if (member.output.size() >= MAX_OUTPUT_BYTES) {
        return SDK_RC_OUTPUT_FULL;
    }
    if (!wire::encodeFrame(message, member.output)) {
        return SDK_RC_TEXT_TOO_LONG;
    }
    flush(index);
    return SDK_OK;
}

// Writes until the socket would block; a failed send loses the member and returns. Written bytes
// are removed from the front of the output and noted as sent for the heartbeat, and writability is
// watched only while output remains.
void AvatarFleet::flush(std::size_t index) {
    Member& member = members_[index];
    std::size_t written = 0;
    while (written < member.output.size()) {
        const long n =
            net::send(member.fd, member.output.data() + written, member.output.size() - written);
        if (n == net::AGAIN) {
            break;
        }
        if (n <= 0) {
            lose(index, SDK_RC_CONNECTION_LOST);
            return;
        }
        written += static_cast<std::size_t>(n);
    }
    if (written > 0) {
        bytesSent_ += static_cast<long long>(written);
        member.heartbeat.sent(now_);
        member.output.erase(0, written);
    }
    watchWrite(index, !member.output.empty());
}

// The poller is changed only when the wanted state differs from the one last set.
void AvatarFleet::watchWrite(std::size_t index, bool watch) {
    Member& member = members_[index];
    if (member.watchingWrite == watch) {
        return;
    }
    poller_.modify(member.fd, Poller::READ | (watch ? Poller::WRITE : 0u));
    member.watchingWrite = watch;
}

// The descriptor leaves the poller and memberOf_ before it is closed, so a later event of the same
// turn finds no member; fd -1 marks it closed, and a second call does nothing.
void AvatarFleet::closeSocket(Member& member) {
    if (member.fd >= 0) {
        poller_.remove(member.fd);
        memberOf_.erase(member.fd);
        net::close(member.fd);
        member.fd = -1;
    }
    member.watchingWrite = false;
}
