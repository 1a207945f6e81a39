// A client connection's kept session (protocol version 3): asking the world
// to keep it, taking it over on a new connection, the counts both sides
// acknowledge, and the copies of the lines the world has not yet taken.

#include "client/world_connection.h"
#include "protocol/monotonic_clock.h"
#include "protocol/reason_codes.h"

using wire::Message;
using wire::MessageType;

void WorldConnection::noteQueued(std::size_t at, MessageType type) {
    if (!kept_ || !wire::isSessionPost(type)) {
        return;
    }
    unconfirmed_.append(output_, at);
    ++postsSent_;
    // The world says what it took only behind what it was sending before,
    // which may be a long backlog: rather than refuse lines meanwhile, the
    // oldest copies go, and only a loss in that time would cost them.
    while (unconfirmed_.size() - unconfirmedAt_ > MAX_UNCONFIRMED_BYTES) {
        unconfirmedAt_ += wire::frameSize(unconfirmed_.data() + unconfirmedAt_);
        ++heldFrom_;
    }
    cutFront(unconfirmed_, unconfirmedAt_);
}

int WorldConnection::keep(int timeoutMs) {
    const long long deadline = nowMs() + timeoutMs;
    forgetSession();
    sessionArrived_ = false;
    int rc = request(wire::keep(), timeoutMs);
    if (rc == SDK_OK) {
        rc = waitForSession(deadline);
    }
    return rc;
}

int WorldConnection::resume(int session, const std::string& token, std::uint32_t received,
                            bool restart, int timeoutMs, int* value) {
    const long long deadline = nowMs() + timeoutMs;
    sessionArrived_ = false;
    const Message resume = wire::resume(session, token, received, restart);
    // The lines the world has not taken are sent again once it says which;
    // a new run has none, and counts on from what the world took.
    if (restart) {
        forgetSession();
    }
    resending_ = true;
    int rc = request(resume, timeoutMs, value);
    if (rc == SDK_OK) {
        rc = waitForSession(deadline);
    }
    resending_ = false;
    return rc;
}

bool WorldConnection::takeSessionNews(const Message& message) {
    if (message.type == MessageType::Session && resending_ && !kept_) {
        // A new run: the lines the world took were a former run's.
        postsSent_ = postsTaken_ = heldFrom_ = message.count;
    }
    // The world may not claim lines never sent, nor take back what it took.
    if (static_cast<std::uint32_t>(message.count - postsTaken_) >
        static_cast<std::uint32_t>(postsSent_ - postsTaken_)) {
        return false;
    }
    postsTaken_ = message.count;
    if (static_cast<std::uint32_t>(postsTaken_ - heldFrom_) <=
        static_cast<std::uint32_t>(postsSent_ - heldFrom_)) {
        for (; heldFrom_ != postsTaken_; ++heldFrom_) {
            unconfirmedAt_ += wire::frameSize(unconfirmed_.data() + unconfirmedAt_);
        }
        cutFront(unconfirmed_, unconfirmedAt_);
    }
    if (message.type == MessageType::Taken) {
        return true;
    }
    kept_ = true;
    sessionArrived_ = true;
    token_ = message.token;
    eventsReceived_ = message.before;
    if (resending_) {
        output_.append(unconfirmed_, unconfirmedAt_);
        resending_ = false;
    }
    return true;
}

int WorldConnection::acknowledge(std::uint32_t count) {
    return post(wire::ack(count));
}

void WorldConnection::forgetSession() {
    kept_ = false;
    token_.clear();
    eventsReceived_ = 0;
    postsSent_ = 0;
    postsTaken_ = 0;
    heldFrom_ = 0;
    unconfirmed_.clear();
    unconfirmedAt_ = 0;
}
