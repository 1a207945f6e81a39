// The world's rules for kept sessions (protocol version 3): keeping a
// session across a lost connection, resuming it on a new one, the counts
// each side acknowledges, and what is told of a session that ended unresumed.

#include <algorithm>

#include "platform/random_bytes.h"
#include "protocol/reason_codes.h"
#include "server/world_rules.h"

using wire::Message;
using wire::MessageType;

namespace {

// The client's lines after which the world tells how many it has taken,
// besides before every Pong.
constexpr std::uint32_t TAKEN_EVERY = 64;
// Ended sessions remembered, and for how long.
constexpr std::size_t MAX_ENDED = 4096;
constexpr long long ENDED_KEPT_MS = 3600 * 1000;

// Compares without stopping at the first difference, so that the time taken
// tells nothing of how much of a token was right.
bool sameToken(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

std::string newToken() {
    std::string token(wire::SESSION_TOKEN_BYTES, '\0');
    return randomBytes(token.data(), token.size()) ? token : std::string();
}

}  // namespace

void WorldRules::handleKeep(Connection& connection, Avatar* avatar) {
    // Asked once, by a version 3 session that has not entered a world yet,
    // so that both sides number every event and line of the session.
    if (avatar == nullptr || connection.version < wire::RESUMABLE_VERSION || connection.kept ||
        avatar->place >= 0) {
        connections_.refuseAndClose(connection, MessageType::Keep, SDK_RC_PROTOCOL_ERROR);
        return;
    }
    // A tourist has no credentials to come back with: its token alone
    // would be the session.
    if (config_.resumeWindowMs <= 0 || (avatar->citizen == 0 && !avatar->bot)) {
        reply(connection, MessageType::Keep, SDK_RC_NOT_ALLOWED);
        return;
    }
    connections_.keep(connection);
    reply(connection, MessageType::Keep, SDK_OK, config_.resumeWindowMs / 1000);
    sendSession(*avatar, 0);
}

void WorldRules::sendSession(Avatar& avatar, std::uint32_t before) {
    avatar.token = newToken();
    avatar.postsTold = avatar.postsTaken;
    frame_.clear();
    wire::encodeFrame(wire::sessionKept(avatar.token, avatar.postsTaken, before), frame_);
    connections_.send(*avatar.connection, frame_);
}

void WorldRules::handleResume(Connection& connection, Avatar* avatar, const Message& message) {
    // The new connection has logged in with the session's credentials and
    // done nothing else yet.
    if (avatar == nullptr || connection.version < wire::RESUMABLE_VERSION || connection.kept ||
        avatar->place >= 0) {
        connections_.refuseAndClose(connection, MessageType::Resume, SDK_RC_PROTOCOL_ERROR);
        return;
    }
    const int id = connectionOfSession_.find(message.session);
    Avatar* old = id >= 0 ? &avatars_[static_cast<std::size_t>(id)] : nullptr;
    // Another citizen's session, a token used before or made up, a session
    // gone: all look alike to the client, which starts afresh on the
    // session it has just logged in.
    if (old == nullptr || old == avatar || !old->connection->kept || old->connection->dropped ||
        old->connection->closing ||
        old->citizen != avatar->citizen || old->bot != avatar->bot ||
        !sameToken(old->token, message.token)) {
        connections_.log("login", "connection " + std::to_string(connection.id) +
                                      ": resumption of session " +
                                      std::to_string(message.session) + " refused");
        reply(connection, MessageType::Resume, SDK_RC_NOT_RESUMABLE,
              linesLost(message.session, message.token, avatar->citizen, message.count));
        return;
    }
    Connection& into = *old->connection;
    if (!into.events.after(message.count)) {
        // It claims events it was never sent, or no longer has those it
        // acknowledged: it cannot be trusted with the session.
        connections_.refuseAndClose(connection, MessageType::Resume, SDK_RC_PROTOCOL_ERROR);
        return;
    }
    // What happened while it was away is all kept before the replay.
    catchUp(*old);
    forget(*avatar);
    connections_.resume(connection, into);
    frame_.clear();
    wire::encodeFrame(wire::reply(MessageType::Resume, SDK_OK, old->session), frame_);
    connections_.send(into, frame_);
    if (message.restart == 0) {
        sendSession(*old, message.count);
        connections_.replay(into, message.count);
        return;
    }
    // A new run of the client knows nobody: it is told who is here now, then
    // the lines it missed, numbered on from the old events, which it will
    // not be sent. The arrivals and departures it missed are in the roster.
    const std::string missed(*into.events.after(message.count));
    into.events.acknowledge(into.events.sent());
    sendSession(*old, into.events.sent());
    if (old->place >= 0) {
        for (int member : places_[old->place].members) {
            Avatar& other = avatars_[static_cast<std::size_t>(member)];
            if (&other != old) {
                if (other.arrivalStale) {
                    refreshArrival(other);
                }
                connections_.send(into, other.arrival);
            }
        }
    }
    for (std::size_t at = 0; at < missed.size(); at += wire::frameSize(missed.data() + at)) {
        const MessageType type = wire::frameType(missed.data() + at);
        if (type == MessageType::Chat || type == MessageType::ConsoleMessage) {
            connections_.send(into, std::string_view(missed).substr(
                                        at, wire::frameSize(missed.data() + at)));
        }
    }
}

void WorldRules::handleAck(Connection& connection, Avatar* avatar, const Message& message) {
    if (avatar == nullptr || !connection.kept ||
        !connections_.acknowledge(connection, message.count)) {
        connections_.refuseAndClose(connection, MessageType::Ack, SDK_RC_PROTOCOL_ERROR);
    }
}

void WorldRules::notePost(Avatar& avatar) {
    if (++avatar.postsTaken - avatar.postsTold >= TAKEN_EVERY) {
        tellTaken(avatar);
    }
}

void WorldRules::tellTaken(Avatar& avatar) {
    if (avatar.postsTaken == avatar.postsTold) {
        return;
    }
    avatar.postsTold = avatar.postsTaken;
    frame_.clear();
    wire::encodeFrame(wire::taken(avatar.postsTaken), frame_);
    connections_.send(*avatar.connection, frame_);
}

void WorldRules::forget(Avatar& avatar) {
    connectionOfSession_.remove(avatar.session);
    tourists_ -= avatar.citizen == 0 && !avatar.bot ? 1 : 0;
    avatar = Avatar{};
}

void WorldRules::rememberEnded(const Avatar& avatar) {
    if (ended_.count(avatar.session) != 0) {
        return;  // remembered already: a connection may be told it is leaving more than once
    }
    const long long now = connections_.now();
    for (auto it = ended_.begin(); it != ended_.end();) {
        it = now - it->second.endedMs > ENDED_KEPT_MS ? ended_.erase(it) : std::next(it);
    }
    if (ended_.size() >= MAX_ENDED) {
        ended_.erase(ended_.begin());  // the lowest number, among the oldest
    }
    Ended ended;
    ended.token = avatar.token;
    ended.citizen = avatar.citizen;
    ended.place = avatar.place;
    ended.linesThen = avatar.place >= 0 ? places_[avatar.place].linesSaid : 0;
    ended.linesKept = avatar.connection->events.chatNumbers();
    ended.endedMs = now;
    ended_.emplace(avatar.session, ended);
}

int WorldRules::linesLost(int session, const std::string& token, int citizen,
                          std::uint32_t taken) {
    const auto found = ended_.find(session);
    if (found == ended_.end() || found->second.citizen != citizen ||
        !sameToken(found->second.token, token)) {
        return -1;
    }
    const Ended& ended = found->second;
    std::size_t lost = 0;
    for (std::uint32_t number : ended.linesKept) {
        // Those after what the client says it took (counts wrap: a
        // difference tells which comes first).
        lost += static_cast<std::int32_t>(number - taken) > 0 ? 1 : 0;
    }
    if (ended.place >= 0) {
        lost += places_[ended.place].linesSaid - ended.linesThen;
    }
    ended_.erase(found);  // told once, like the token it answers
    return static_cast<int>(std::min<std::size_t>(lost, 0x7fffffff));
}

void WorldRules::detached(Connection& connection) {
    if (Avatar* avatar = avatarOf(connection); avatar != nullptr && observer_ != nullptr) {
        observer_->away(avatar->session, true);
    }
}

void WorldRules::resumed(Connection& connection) {
    if (Avatar* avatar = avatarOf(connection); avatar != nullptr && observer_ != nullptr) {
        observer_->away(avatar->session, false);
    }
}
