#include "sdk/network_backend.h"

#include <algorithm>

#include "client/proof_login.h"
#include "console/operator_console.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/random_bytes.h"
#include "protocol/monotonic_clock.h"
#include "protocol/reason_text.h"
#include "sdk/connection_notes.h"
#include "text/cp1251.h"

using wire::Message;
using wire::MessageType;

namespace {

// Two bots started together must not retry in step: each draws its own
// pauses, seeded from the system's source (the clock where it gives none).
std::uint32_t jitterSeed() {
    std::uint32_t seed = 0;
    if (!randomBytes(&seed, sizeof seed)) {
        seed = static_cast<std::uint32_t>(nowMs());
    }
    return seed;
}

std::uint8_t colorComponent(int value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

SdkEvent toSdkEvent(const Message& m) {
    SdkEvent event;
    switch (m.type) {
        case MessageType::AvatarArrived:
            event.type = SDK_EVENT_AVATAR_ARRIVED;
            event.ints = {{SDK_ATTR_AVATAR_SESSION, m.session},
                          {SDK_ATTR_AVATAR_X, m.x},
                          {SDK_ATTR_AVATAR_Y, m.y},
                          {SDK_ATTR_AVATAR_Z, m.z},
                          {SDK_ATTR_AVATAR_CITIZEN, m.citizen}};
            event.strings = {{SDK_ATTR_AVATAR_NAME, m.name}};
            break;
        case MessageType::AvatarMoved:
            event.type = SDK_EVENT_AVATAR_MOVED;
            event.ints = {{SDK_ATTR_AVATAR_SESSION, m.session},
                          {SDK_ATTR_AVATAR_X, m.x},
                          {SDK_ATTR_AVATAR_Y, m.y},
                          {SDK_ATTR_AVATAR_Z, m.z}};
            break;
        case MessageType::AvatarLeft:
            event.type = SDK_EVENT_AVATAR_LEFT;
            event.ints = {{SDK_ATTR_AVATAR_SESSION, m.session}};
            event.strings = {{SDK_ATTR_AVATAR_NAME, m.name}};
            break;
        case MessageType::Chat:
            event.type = SDK_EVENT_CHAT;
            event.ints = {{SDK_ATTR_CHAT_SESSION, m.session}, {SDK_ATTR_CHAT_TYPE, m.chatType}};
            event.strings = {{SDK_ATTR_AVATAR_NAME, m.name}, {SDK_ATTR_CHAT_MESSAGE, m.text}};
            break;
        case MessageType::ConsoleMessage:
            event.type = SDK_EVENT_CONSOLE_MESSAGE;
            event.ints = {{SDK_ATTR_CONSOLE_RED, m.red},
                          {SDK_ATTR_CONSOLE_GREEN, m.green},
                          {SDK_ATTR_CONSOLE_BLUE, m.blue}};
            event.strings = {{SDK_ATTR_CONSOLE_MESSAGE, m.text}};
            break;
        default:
            event.type = -1;
            break;
    }
    return event;
}


}  // namespace

NetworkBackend::NetworkBackend() : jitter_(jitterSeed()) {}

int NetworkBackend::initialise(int build) {
    if (build != SDK_BUILD) {
        return SDK_RC_WRONG_BUILD;
    }
    initialised_ = true;
    return SDK_OK;
}

int NetworkBackend::createInstance(const std::string& address, int port, int /*reserved*/) {
    if (!initialised_) {
        return SDK_RC_NOT_INITIALISED;
    }
    int rc = connection_.open(address, port, CONNECT_TIMEOUT_MS);
    if (rc == SDK_OK) {
        beginInstance(address, port);
    }
    return rc;
}

int NetworkBackend::createInstanceOn(int fd) {
    if (!initialised_) {
        net::close(fd);
        return SDK_RC_NOT_INITIALISED;
    }
    int rc = connection_.adopt(fd, CONNECT_TIMEOUT_MS);
    if (rc == SDK_OK) {
        beginInstance("", 0);
    }
    return rc;
}

void NetworkBackend::beginInstance(const std::string& address, int port) {
    created_ = true;
    address_ = address;
    port_ = port;
    login_.reset();
    world_.clear();
    state_.reset();
    replaced_ = false;
}

int NetworkBackend::login() {
    if (!created_) {
        return SDK_RC_NO_INSTANCE;
    }
    if (login_) {
        return SDK_RC_ALREADY_LOGGED_IN;
    }
    // The operator may have taken long over an answer asked again after a
    // refusal, and the world closed the connection for want of a login
    // meanwhile: what it sent then (its refusal, the end of the stream) ends
    // the connection here, not as a false answer to this login.
    if (connection_.endedWhileIdle()) {
        // A refused attempt may have cost the connection (a timeout): retry on a new one.
        int rc = connection_.open(address_, port_, CONNECT_TIMEOUT_MS);
        if (rc != SDK_OK) {
            return rc;
        }
    }
    const wire::Credentials who{.citizen = attributeInt(SDK_ATTR_LOGIN_OWNER),
                                .password = attributeString(SDK_ATTR_LOGIN_PASSWORD),
                                .name = attributeString(SDK_ATTR_LOGIN_NAME),
                                .kind = wire::LoginKind::Bot,
                                .application = attributeString(SDK_ATTR_LOGIN_APPLICATION),
                                .hearAll = attributeInt(SDK_ATTR_LOGIN_HEAR_ALL) != 0};
    int session = 0;
    int rc = logInTo(connection_, who, saltedPassword_, REQUEST_TIMEOUT_MS, &session);
    if (rc == SDK_OK && !startKeeping(session)) {
        rc = SDK_RC_CONNECTION_LOST;
    }
    if (rc == SDK_OK) {
        login_ = who;
        retry_.connected(nowMs());
    }
    return rc;
}

int NetworkBackend::enterWorld(const std::string& world) {
    if (!login_) {
        return SDK_RC_NOT_LOGGED_IN;
    }
    // A session taken over from a former run stands in its world already:
    // entering again would make it leave and arrive before everyone.
    if (resumedRun_ && world == point_.place) {
        resumedRun_ = false;
        world_ = world;
        state_.reset();
        return SDK_OK;
    }
    resumedRun_ = false;
    int rc = connection_.request(wire::enter(world), REQUEST_TIMEOUT_MS);
    if (rc == SDK_OK) {
        world_ = world;
        state_.reset();
        point_.place = world;
        saveResumePoint(false);
    }
    return rc;
}

int NetworkBackend::commitState() {
    if (world_.empty()) {
        return SDK_RC_NOT_IN_WORLD;
    }
    const Message message =
        wire::state(attributeInt(SDK_ATTR_MY_EAST_WEST), attributeInt(SDK_ATTR_MY_ALTITUDE),
                    attributeInt(SDK_ATTR_MY_NORTH_SOUTH), attributeInt(SDK_ATTR_MY_HEADING),
                    attributeInt(SDK_ATTR_MY_GESTURE));
    int rc = connection_.request(message, REQUEST_TIMEOUT_MS);
    if (rc == SDK_OK) {
        state_ = message;
    }
    return rc;
}

int NetworkBackend::sendConsoleMessage(int session) {
    if (world_.empty()) {
        return SDK_RC_NOT_IN_WORLD;
    }
    return connection_.postConsole(colorComponent(attributeInt(SDK_ATTR_CONSOLE_RED)),
                                   colorComponent(attributeInt(SDK_ATTR_CONSOLE_GREEN)),
                                   colorComponent(attributeInt(SDK_ATTR_CONSOLE_BLUE)),
                                   attributeString(SDK_ATTR_CONSOLE_MESSAGE), session);
}

int NetworkBackend::setInt(int attribute, int value) {
    if (attribute == SDK_ATTR_CONSOLE_RED || attribute == SDK_ATTR_CONSOLE_GREEN ||
        attribute == SDK_ATTR_CONSOLE_BLUE) {
        if (attributeInt(attribute) != value) {
            connection_.stopConsoleGathering();
        }
    }
    return SdkBackend::setInt(attribute, value);
}

int NetworkBackend::setString(int attribute, const std::string& value) {
    if (attribute == SDK_ATTR_CONSOLE_MESSAGE) {
        connection_.stopConsoleGathering();
    }
    return SdkBackend::setString(attribute, value);
}

bool NetworkBackend::outputDue(long long now) const {
    return queued_.empty() || connection_.unsentBytes() >= BATCH_BYTES ||
           now - lastFlushMs_ >= BATCH_MS;
}

int NetworkBackend::flushOutput(int timeoutMs) {
    if (!connection_.isOpen()) {
        return SDK_RC_CONNECTION_LOST;
    }
    const long long deadline = nowMs() + timeoutMs;
    if (connection_.kept() && point_.taken != acknowledged_) {
        acknowledgeTaken(nowMs());
    }
    int rc = connection_.flush();
    while (rc == SDK_OK && connection_.wantsWrite() && nowMs() < deadline) {
        connection_.waitWritable(static_cast<int>(deadline - nowMs()));
        rc = connection_.flush();
    }
    return rc;
}

int NetworkBackend::flushDue(long long now) {
    lastFlushMs_ = now;
    return connection_.flush();
}

int NetworkBackend::processEvents(int /*argument*/) {
    forgetDeliveredEvents();
    const long long now = nowMs();
    if (connection_.isOpen() && connection_.kept() && point_.taken != acknowledged_ &&
        now - lastAckMs_ >= ACK_AFTER_MS) {
        acknowledgeTaken(now);
    }
    if (connection_.isOpen() && outputDue(now)) {
        flushDue(now);
    }
    if (connection_.isOpen()) {
        // A world that has gone silent and does not answer its Ping is as
        // lost as one that closed the connection.
        const int rc = connection_.keepAlive(now);
        if (!connection_.isOpen()) {
            noticeLoss(rc);
        }
    }
    if (connection_.isOpen() && connection_.unsentBytes() >= OUTPUT_HIGH_WATER_BYTES) {
        // Events wait in the socket, unread, until the output drains; none
        // is lost, and the bot makes no new output meanwhile.
        connection_.waitWritable(IDLE_WAIT_MS);
        connection_.flush();
        if (connection_.isOpen()) {
            return SDK_OK;
        }
    }
    // What was received is delivered before the socket is read again: a
    // backlog of lines costs no read per line, and what the world sends
    // meanwhile waits in the socket.
    if (connection_.isOpen() && queued_.empty()) {
        if (connection_.events().empty()) {
            connection_.wait(IDLE_WAIT_MS);
        }
        int rc = connection_.receive();
        if (rc == SDK_OK && connection_.wantsWrite()) {
            rc = flushDue(nowMs());
        }
        takeReceivedEvents();
        if (!connection_.isOpen()) {
            noticeLoss(rc);
        }
    } else if (!connection_.isOpen()) {
        if (login_ && !recovering_) {
            noticeLoss(SDK_RC_CONNECTION_LOST);
        }
        if (recovering_ && nowMs() >= nextAttemptMs_) {
            tryRecovery();
        } else if (queued_.empty()) {
            long long wait = recovering_ ? std::max(0LL, nextAttemptMs_ - nowMs()) : IDLE_WAIT_MS;
            sleepMs(static_cast<int>(std::min<long long>(wait, IDLE_WAIT_MS)));
        }
    }
    deliverQueued();
    return SDK_OK;
}

void NetworkBackend::takeReceivedEvents() {
    std::deque<Message>& received = connection_.events();
    while (!received.empty()) {
        queueEvent(received.front());
        received.pop_front();
    }
}

void NetworkBackend::queueEvent(const Message& message) {
    if (message.type == MessageType::Error) {
        // Replaced by another login of the citizen: the loss that follows
        // tells it.
        if (message.code == SDK_RC_REPLACED) {
            replaced_ = true;
        } else {
            reportOnStandardError("Сервер мира отказал в операции (", message.code, ")");
        }
        return;
    }
    SdkEvent event = toSdkEvent(message);
    if (event.type < 0) {
        return;
    }
    event.number = message.count;
    if (message.type == MessageType::AvatarArrived) {
        present_[message.session] = message.name;
    } else if (message.type == MessageType::AvatarLeft) {
        present_.erase(message.session);
    }
    queued_.push_back(std::move(event));
}

void NetworkBackend::reportDepartures() {
    for (const auto& [session, name] : present_) {
        queued_.push_back(toSdkEvent(wire::avatarLeft(session, name)));
    }
    present_.clear();
}

void NetworkBackend::deliverQueued() {
    // One chat event at most: the bot keeps one chat line between calls.
    while (!queued_.empty()) {
        SdkEvent event = std::move(queued_.front());
        queued_.pop_front();
        const bool chat = event.type == SDK_EVENT_CHAT;
        const std::uint32_t number = event.number;
        deliver(std::move(event));
        if (number != 0 && connection_.kept()) {
            noteTaken(number);
        }
        if (chat) {
            return;
        }
    }
}
