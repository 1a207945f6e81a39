// Who comes in: a new connection is counted against its address's
// allowance, and when the server or the address is full, the connection
// that has waited longest without logging in gives way to the newcomer.

#include "protocol/reason_codes.h"
#include "server/connections.h"

using wire::MessageType;

void Connections::add(int fd, std::uint32_t address, const std::string& from) {
    now_ = clock_();
    AllowanceCount counted;
    if (!admitFrom(address, "connection " + std::to_string(fd) + " " + from, counted)) {
        refuseAtOnce(fd, SDK_RC_RATE_LIMITED);
        return;
    }
    log("connection", "connection " + std::to_string(fd) + " " + from);
    if (static_cast<std::size_t>(fd) >= byFd_.size()) {
        byFd_.resize(static_cast<std::size_t>(fd) + 1);
    }
    const int id = newId();
    records_[id] = std::make_unique<Connection>();
    Connection& connection = *records_[id];
    byFd_[fd] = &connection;
    ++count_;
    connection.id = id;
    connection.fd = fd;
    connection.address = address;
    connection.counted = counted;
    connection.serial = nextSerial_++;
    connection.loginDeadlineMs = now_ + config_.loginTimeoutMs;
    connection.lastInputMs = now_;
    connection.pings = TokenBucket(config_.pings.rate, config_.pings.burst, now_);
    notLoggedIn_.emplace(connection.serial, id);
    arm(connection, connection.loginDeadlineMs, DueKind::Login);
    if (!poller_.add(fd, Poller::READ)) {
        log("error", named(connection) + ": " + poller_.error() + ", closed");
        drop(connection);
        return;
    }
    connection.interest = Poller::READ;
    updateInterest(connection);  // while input is held back, not even for reading
    if (count_ - leavingCount_ <= config_.maxClients) {
        return;
    }
    // Full. A connection that has not logged in holds its place only until a
    // newcomer needs it, so that silent connections cannot keep out clients
    // that log in at once; logged-in sessions keep theirs.
    if (Connection* waiting = oldestNotLoggedIn(connection); waiting != nullptr) {
        log("refusal", named(*waiting) + " not logged in: closed to make room (server full)");
        refuseAndClose(*waiting, waiting->greeted ? MessageType::Login : MessageType::Hello,
                       SDK_RC_SERVER_FULL);
        return;
    }
    log("refusal", named(connection) + " refused: server full");
    refuseAndClose(connection, MessageType::Hello, SDK_RC_SERVER_FULL);
}

bool Connections::admitFrom(std::uint32_t address, const std::string& who,
                            AllowanceCount& counted) {
    switch (addresses_.admit(address, now_, counted)) {
        case AddressAllowances::Admission::Admitted:
            return true;
        case AddressAllowances::Admission::OverRate:
            log("refusal", who + " refused: its address has no new connection left in its allowance");
            return false;
        case AddressAllowances::Admission::Full:
            break;
    }
    // As many of the address's connections wait for their login as it may
    // have: the one that has waited longest gives way, as when the server is
    // full, so that connections that never log in cannot keep out a bot or a
    // citizen that logs in at once.
    for (const auto& [serial, id] : notLoggedIn_) {
        Connection* waiting = record(id);
        if (waiting->counted.kind == AllowanceCount::Kind::Waiting &&
            waiting->counted.address == address) {
            log("refusal", named(*waiting) +
                               " not logged in: closed to make room for its address's newcomer");
            addresses_.release(waiting->counted);
            refuseAndClose(*waiting, waiting->greeted ? MessageType::Login : MessageType::Hello,
                           SDK_RC_RATE_LIMITED);
            return addresses_.admit(address, now_, counted) ==
                   AddressAllowances::Admission::Admitted;
        }
    }
    log("refusal", who + " refused: its address has no connection left");
    return false;
}

Connection* Connections::oldestNotLoggedIn(const Connection& newcomer) {
    for (const auto& [serial, id] : notLoggedIn_) {
        if (id != newcomer.id) {
            return record(id);
        }
    }
    return nullptr;
}
