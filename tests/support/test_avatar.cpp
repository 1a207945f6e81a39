/*
 * Wraps one WorldConnection. Requests wait up to DEADLINE_MS for their answer, and chat is posted
 * and flushed without waiting for one. pump moves the connection's queued events into received_,
 * which only grows, so waitFor scans each message once and resumes from where it stopped.
 */
#include "support/test_avatar.h"

#include <algorithm>

#include "protocol/messages.h"
#include "protocol/monotonic_clock.h"
#include "protocol/reason_codes.h"

using wire::Message;
using wire::MessageType;

int TestAvatar::join(int port, const std::string& name, int citizen, const std::string& password,
                     const std::string& world, bool bot, bool hearAll) {
    int rc = connection_.open("127.0.0.1", port, DEADLINE_MS);
    if (rc != SDK_OK) {
        return rc;
    }
    rc = connection_.request(
        wire::login({.citizen = citizen,
                     .password = password,
                     .name = name,
                     .kind = bot ? wire::LoginKind::Bot : wire::LoginKind::Avatar,
                     .hearAll = hearAll}),
        DEADLINE_MS, &session_);
    if (rc != SDK_OK || world.empty()) {
        return rc;
    }
    return enter(world);
}

int TestAvatar::enter(const std::string& world) {
    return connection_.request(wire::enter(world), DEADLINE_MS);
}

// The position is stored only when the server accepts it, so sync repeats the last accepted one.
int TestAvatar::moveTo(int x, int y, int z) {
    int rc = connection_.request(wire::state(x, y, z), DEADLINE_MS);
    if (rc == SDK_OK) {
        x_ = x;
        y_ = y;
        z_ = z;
    }
    return rc;
}

void TestAvatar::say(const std::string& text) {
    connection_.post(wire::say(text));
    connection_.flush();
}

void TestAvatar::whisper(int session, const std::string& text) {
    connection_.post(wire::whisper(session, text));
    connection_.flush();
}

void TestAvatar::broadcast(const std::string& text) {
    connection_.post(wire::broadcast(text));
    connection_.flush();
}

void TestAvatar::sync() {
    moveTo(x_, y_, z_);
}

// Events are drained even after the connection closed, so those queued before the close still
// reach received_.
void TestAvatar::pump(int waitMs) {
    if (connection_.isOpen()) {
        connection_.wait(waitMs);
        connection_.receive();
        connection_.keepAlive(nowMs());
    }
    auto& events = connection_.events();
    while (!events.empty()) {
        received_.push_back(events.front());
        events.pop_front();
    }
}

// The pumped flag forces at least one pump, even for a deadline of 0. Each pump waits at most 50
// ms: with 30 ms left it waits 30, and past the deadline it waits 0.
Message TestAvatar::waitFor(const std::function<bool(const Message&)>& matches, int deadlineMs) {
    const long long deadline = nowMs() + deadlineMs;
    std::size_t checked = 0;
    bool pumped = false;
    for (;;) {
        for (; checked < received_.size(); ++checked) {
            if (matches(received_[checked])) {
                return received_[checked];
            }
        }
        // Messages already received are checked before a closed connection ends the wait.
        if (!connection_.isOpen() || (pumped && nowMs() >= deadline)) {
            return Message{};
        }
        pump(static_cast<int>(std::clamp<long long>(deadline - nowMs(), 0, 50)));
        pumped = true;
    }
}

const std::vector<Message>& TestAvatar::received() {
    pump(0);
    return received_;
}

std::vector<Message> messagesOfType(const std::vector<Message>& messages, MessageType type) {
    std::vector<Message> found;
    for (const Message& m : messages) {
        if (m.type == type) {
            found.push_back(m);
        }
    }
    return found;
}

std::vector<Message> TestAvatar::receivedOfType(MessageType type) {
    return messagesOfType(received(), type);
}

// Pumps in 50 ms steps and reports whether the connection closed, even if that happened at the
// deadline.
bool TestAvatar::waitClosed(int deadlineMs) {
    const long long deadline = nowMs() + deadlineMs;
    while (connection_.isOpen() && nowMs() < deadline) {
        pump(50);
    }
    return !connection_.isOpen();
}
