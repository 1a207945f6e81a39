/*
 * Drives one avatar over a single WorldConnection. join connects, logs in, enters the world and
 * takes a position in sequence; each step waits up to REQUEST_TIMEOUT_MS for its reply, and the
 * first nonzero code ends the join. say, whisper and broadcast only post. poll flushes, receives
 * and keeps the heartbeat, then folds arrivals, moves and departures into present_ before handing
 * the event queue back.
 */
#include "avatar/avatar_session.h"

#include "client/proof_login.h"
#include "protocol/monotonic_clock.h"
#include "protocol/reason_codes.h"

using wire::Message;
using wire::MessageType;

wire::Credentials credentialsOf(const AvatarLogin& login) {
    return {.citizen = login.citizen, .password = login.password, .name = login.name};
}

Message stateAt(const Position& position) {
    return wire::state(position.eastWest, position.altitude, position.northSouth);
}

int AvatarSession::join(const AvatarLogin& login) {
    int rc = connection_.open(login.address, login.port, REQUEST_TIMEOUT_MS);
    if (rc != SDK_OK) {
        return rc;
    }
    // logInTo sets session_ and receives saltedPassword_, which is kept on the session so a later
    // join can reuse it.
    rc = logInTo(connection_, credentialsOf(login), saltedPassword_, REQUEST_TIMEOUT_MS, &session_);
    if (rc != SDK_OK) {
        return rc;
    }
    rc = connection_.request(wire::enter(login.world), REQUEST_TIMEOUT_MS);
    if (rc != SDK_OK) {
        return rc;
    }
    // The join's last step is moveTo, so position_ is set only once the world accepts the State.
    return moveTo(login.position);
}

int AvatarSession::moveTo(const Position& position) {
    const int rc = connection_.request(stateAt(position), REQUEST_TIMEOUT_MS);
    if (rc == SDK_OK) {
        position_ = position;
    }
    return rc;
}

int AvatarSession::say(const std::string& text) {
    return connection_.post(wire::say(text));
}

int AvatarSession::whisper(int session, const std::string& text) {
    return connection_.post(wire::whisper(session, text));
}

int AvatarSession::broadcast(const std::string& text) {
    return connection_.post(wire::broadcast(text));
}

std::deque<Message>& AvatarSession::poll() {
    // isOpen is checked again before each step, because flush or receive may close the connection.
    if (connection_.isOpen()) {
        connection_.flush();
    }
    if (connection_.isOpen()) {
        connection_.receive();
    }
    if (connection_.isOpen()) {
        connection_.keepAlive(nowMs());
    }
    // Every queued event is noticed; events the caller left from an earlier poll pass through
    // notice again.
    for (const Message& event : connection_.events()) {
        notice(event);
    }
    return connection_.events();
}

void AvatarSession::notice(const Message& event) {
    switch (event.type) {
        case MessageType::AvatarArrived:
            present_[event.session] = SeenAvatar{event.name, event.citizen, event.x, event.y, event.z};
            break;
        case MessageType::AvatarMoved: {
            // A move for a session not in present_ is ignored.
            auto found = present_.find(event.session);
            if (found != present_.end()) {
                found->second.x = event.x;
                found->second.y = event.y;
                found->second.z = event.z;
            }
            break;
        }
        case MessageType::AvatarLeft:
            present_.erase(event.session);
            break;
        default:
            break;
    }
}

std::optional<int> AvatarSession::sessionNamed(const std::string& name) const {
    std::optional<int> found;
    for (const auto& [session, avatar] : present_) {
        if (avatar.name == name) {
            found = session;  // sessions grow, so the last match arrived last
        }
    }
    return found;
}
