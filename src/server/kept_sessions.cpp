// Kept sessions (protocol version 3): a session whose socket fails waits,
// detached, for its client to come back on a new connection, and meanwhile
// keeps what it is sent; a client that comes back takes it over with
// everything it missed.

#include "server/connections.h"

void Connections::keep(Connection& connection) {
    connection.kept = true;
}

bool Connections::keepEvents(Connection& connection, std::string_view frames) {
    const std::size_t before = connection.events.heldBytes();
    connection.events.keep(frames);
    const std::size_t after = connection.events.heldBytes();
    if (connection.detached) {
        keptHeld_ += after - before;
    }
    // Room is left for what a replay is queued behind, so that a session
    // within its budget is always replayed whole.
    const std::size_t budget = config_.maxOutputBytes / 16 * 15;
    const char* over = nullptr;
    if (connection.events.size() > budget) {
        over = "its events not acknowledged passed its output budget";
    } else if (connection.detached && keptHeld_ > config_.maxTotalOutputBytes / 2) {
        over = "the sessions waiting to be resumed hold half the world's output budget";
    }
    if (over == nullptr) {
        return true;
    }
    log("drop", named(connection) + ": session " + std::to_string(connection.session) + " ends, " +
                    over);
    drop(connection);
    return false;
}

bool Connections::acknowledge(Connection& connection, std::uint32_t count) {
    return connection.events.acknowledge(count);
}

void Connections::lose(Connection& connection, const std::string& why, bool logDrop) {
    if (connection.kept && connection.loggedIn && connection.active() &&
        config_.resumeWindowMs > 0) {
        detach(connection, why);
        return;
    }
    if (logDrop) {
        log("drop", named(connection) + " " + why + ": dropped");
    }
    drop(connection);
}

void Connections::detach(Connection& connection, const std::string& why) {
    log("session", named(connection) + " " + why + ": session " +
                          std::to_string(connection.session) + " kept for " +
                          std::to_string(config_.resumeWindowMs / 1000) + " s");
    // What waited to be sent is among the kept events, or was the
    // connection's own (replies, the heartbeat): a replay gives the client
    // the one, and the other answered requests that its loss ended.
    heldOutput_ -= connection.output.heldBytes();
    connection.output.clear();
    poller_.remove(connection.fd);
    net::close(connection.fd);
    byFd_[connection.fd] = nullptr;
    connection.fd = -1;
    connection.reader = wire::FrameReader{};
    connection.interest = 0;
    connection.cooling = false;
    connection.writeDeadlineArmed = false;
    connection.detached = true;
    if (auto trusted = std::find(trusted_.begin(), trusted_.end(), connection.id);
        trusted != trusted_.end()) {
        trusted_.erase(trusted);
    }
    ++detachedCount_;
    keptHeld_ += connection.events.heldBytes();
    // Deadlines armed for the socket (idle, write, cooling) no longer apply.
    connection.serial = nextSerial_++;
    arm(connection, now_ + config_.resumeWindowMs, DueKind::Window);
    events_.detached(connection);
}

void Connections::resume(Connection& from, Connection& into) {
    if (!into.detached) {
        detach(into, "was taken over by " + named(from));
    }
    log("session", named(from) + " resumes session " + std::to_string(into.session) + " of " +
                          named(into) + " (" +
                          std::to_string(into.events.sent() - into.events.acknowledged()) +
                          " events kept, " + std::to_string(into.events.size()) + " bytes, " +
                          std::to_string(into.events.heldBytes()) + " held)");
    --detachedCount_;
    keptHeld_ -= into.events.heldBytes();
    into.detached = false;
    into.fd = from.fd;
    byFd_[into.fd] = &into;
    from.fd = -1;
    into.reader = std::move(from.reader);
    from.reader = wire::FrameReader{};
    into.output = std::move(from.output);
    from.output = OutputQueue{};
    if (into.output.holdsShared()) {
        sharedHolders_.push_back(into.id);
    }
    // The address's connection is now this one's; the old one's is given back.
    addresses_.release(into.counted);
    into.counted = from.counted;
    from.counted = {};
    into.address = from.address;
    from.address = 0;
    into.greeted = from.greeted;
    into.version = from.version;
    into.heartbeat = from.heartbeat;
    into.lastInputMs = now_;
    into.pings = from.pings;
    into.interest = from.interest;
    into.refusals = 0;
    into.loginRefusals = 0;
    into.serial = nextSerial_++;
    if (into.trusted) {
        trusted_.push_back(into.id);
    }
    if (into.heartbeat) {
        armIdle(into);
    }
    if (!into.output.empty()) {
        into.waitingSinceMs = now_;
        into.writeDeadlineArmed = true;
        arm(into, now_ + config_.writeTimeoutMs, DueKind::Write);
        queueWrite(into);
    }
    if (into.reader.buffered() != 0) {
        // What the client sent behind its request is handed over when the
        // turn weighs its input, in order.
        heldInput_.push_back(into.id);
        interestsStale_ = true;
    }
    updateInterest(into);
    // The other ends without a word: its socket is the resumed session's.
    from.dropped = true;
    ++leavingCount_;
    notLoggedIn_.erase({from.serial, from.id});
    ending_.push_back(from.id);
    events_.resumed(into);
}

bool Connections::replay(Connection& connection, std::uint32_t received) {
    const std::optional<std::string_view> missed = connection.events.after(received);
    if (!missed) {
        return false;
    }
    if (!missed->empty() && admit(connection, connection.output.costOf(missed->size()))) {
        heldOutput_ += connection.output.push(*missed, sharedFrames_.data());
        queued(connection);
    }
    return true;
}
