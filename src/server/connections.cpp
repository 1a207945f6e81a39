#include "server/connections.h"

#include <algorithm>
#include <optional>

#include "platform/process.h"
#include "protocol/reason_codes.h"
#include "protocol/reason_text.h"
#include "server/server_log.h"

using wire::Message;
using wire::MessageType;

namespace {

constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr long long LINGER_MS = 2000;
// Output that piled up to this much and then went is given back to the
// system, on a turn with nothing to do and at most this often.
constexpr std::size_t TRIM_AFTER_BYTES = 32 * 1024 * 1024;
constexpr long long TRIM_EVERY_MS = 10000;
// So is the memory of a crowd of at least this many once half of it left.
constexpr std::size_t TRIM_AFTER_CONNECTIONS = 1000;
// How long a release waits for a quiet turn when nothing else wakes the loop.
constexpr long long RELEASE_QUIET_MS = 1000;
// How often addresses with nothing left to remember are forgotten.
constexpr long long SWEEP_EVERY_MS = 60000;
// Refusals in one turn after which a connection is not read for a while.
constexpr int REFUSALS_PER_TURN = 20;
constexpr long long COOLING_MS = 100;

std::string refusalFrame(MessageType request, int code) {
    return wire::frameOf(wire::refusal(request, code));
}

}  // namespace

std::string named(const Connection& connection) {
    return "connection " + std::to_string(connection.id);
}

Connections::Connections(const ServerConfig& config, ServerClock clock, ConnectionEvents& events,
                         Poller& poller, AddressAllowances& addresses)
    : config_(config),
      clock_(clock),
      events_(events),
      poller_(poller),
      addresses_(addresses),
      throttle_([this](const std::string& line) {
          if (config_.logToStderr) {
              logLine(line);
          }
      }),
      now_(clock()),
      pieces_(net::MAX_PIECES),
      readBuffer_(READ_CHUNK) {}

Connections::~Connections() {
    for (const auto& connection : records_) {
        if (connection != nullptr && connection->fd >= 0) {
            net::close(connection->fd);
        }
    }
}

void Connections::log(const std::string& kind, const std::string& line) {
    throttle_.log(kind, line, clock_());
}

void Connections::endTurn(bool idle) {
    now_ = clock_();
    expireDeadlines();
    weighPressure();
    throttle_.flush(now_);
    settle();
    ownSharedFrames();
    releaseFreedMemory(idle);
    if (now_ - lastSweepMs_ >= SWEEP_EVERY_MS) {
        addresses_.sweep(now_);
        lastSweepMs_ = now_;
    }
}

Connection* Connections::find(int fd) {
    return fd >= 0 && static_cast<std::size_t>(fd) < byFd_.size() ? byFd_[fd] : nullptr;
}

Connection* Connections::record(int id) {
    return id >= 0 && static_cast<std::size_t>(id) < records_.size() ? records_[id].get() : nullptr;
}

int Connections::newId() {
    if (freeIds_.empty()) {
        records_.emplace_back();
        return static_cast<int>(records_.size() - 1);
    }
    const int id = *freeIds_.begin();
    freeIds_.erase(freeIds_.begin());
    return id;
}

void Connections::serveEvent(const Poller::Event& event) {
    Connection* connection = find(event.fd);
    if (connection == nullptr) {
        return;
    }
    if (event.writable) {
        queueWrite(*connection);
    }
    if (!event.readable || connection->dropped) {
        return;
    }
    if (connection->lingerUntilMs != 0) {
        discardInput(*connection);
    } else if (wantsInput(*connection)) {
        readFrom(*connection);
    }
}

void Connections::refuseAtOnce(int fd, int code) {
    // The refusal fits any socket's buffer; what the client sent meanwhile is
    // read first, so that closing does not reset the connection and lose it.
    const std::string frame = refusalFrame(MessageType::Hello, code);
    net::send(fd, frame.data(), frame.size());
    net::shutdownSending(fd);
    while (net::receive(fd, readBuffer_.data(), readBuffer_.size()) > 0) {
    }
    net::close(fd);
}

void Connections::loggedIn(Connection& connection, int session, bool trusted) {
    connection.loggedIn = true;
    connection.session = session;
    connection.trusted = trusted;
    notLoggedIn_.erase({connection.serial, connection.id});
    if (trusted) {
        trusted_.push_back(connection.id);
        updateInterest(connection);
    }
}

void Connections::keepsHeartbeat(Connection& connection) {
    if (config_.idleTimeoutMs <= 0 || connection.heartbeat) {
        return;
    }
    connection.heartbeat = true;
    connection.lastInputMs = now_;
    armIdle(connection);
}

void Connections::armIdle(const Connection& connection) {
    constexpr long long SECOND = 1000;
    const long long due = connection.lastInputMs + config_.idleTimeoutMs;
    arm(connection, (due + SECOND - 1) / SECOND * SECOND, DueKind::Idle);
}

void Connections::expireIdle(Connection& connection, long long now) {
    if (!connection.active()) {
        return;
    }
    if (now - connection.lastInputMs < config_.idleTimeoutMs) {
        armIdle(connection);  // it spoke meanwhile: look again at its new limit
        return;
    }
    const std::string idle =
        "idle for " + std::to_string((now - connection.lastInputMs) / 1000) + " s";
    if (connection.kept) {
        lose(connection, idle);  // its path is dead, or its client stopped: it may come back
        return;
    }
    log("idle", named(connection) + " " + idle + ": closing");
    refuseAndClose(connection, MessageType::Ping, SDK_RC_TIMEOUT);
}

void Connections::refused(Connection& connection) {
    if (connection.refusalTurn != turn_) {
        connection.refusalTurn = turn_;
        connection.refusals = 0;
    }
    if (++connection.refusals < REFUSALS_PER_TURN || connection.cooling) {
        return;
    }
    // What it sends meanwhile waits in its socket, and is read and judged
    // when the pause is over, like anyone's.
    connection.cooling = true;
    arm(connection, now_ + COOLING_MS, DueKind::Cool);
    updateInterest(connection);
    log("refusal", named(connection) + " refused " + std::to_string(REFUSALS_PER_TURN) +
                       " times in a turn: not read for " + std::to_string(COOLING_MS) + " ms");
}

void Connections::refuseAndClose(Connection& connection, MessageType request, int code) {
    log("refusal", named(connection) + ": closing after error " + reasonWithWords(code));
    send(connection, refusalFrame(request, code));
    close(connection);
}

void Connections::readFrom(Connection& connection) {
    // Enough by default for hundreds of a bot's console frames a turn, while
    // a flood from one connection still cannot keep the rest waiting long.
    std::size_t budget = std::max<std::size_t>(config_.readBudgetBytes, 1);
    while (budget > 0 && handleFrames(connection)) {
        const long n =
            net::receive(connection.fd, readBuffer_.data(), std::min(readBuffer_.size(), budget));
        if (n == net::AGAIN) {
            return;
        }
        if (n <= 0) {
            lose(connection, n == 0 ? "its stream ended" : "reading failed: " + net::lastError());
            return;
        }
        budget -= static_cast<std::size_t>(n);
        if (connection.heartbeat) {
            connection.lastInputMs = now_;
        }
        // Each chunk is handled before the next is read, so that no more than
        // one partial frame waits in the reader (but when input is held back
        // in the middle of a chunk: then its rest waits for the hold to end).
        connection.reader.append(readBuffer_.data(), static_cast<std::size_t>(n));
        if (!handleFrames(connection) || static_cast<std::size_t>(n) < readBuffer_.size()) {
            return;  // the socket had no more; a further recv would only say so
        }
    }
}

bool Connections::handleFrames(Connection& connection) {
    std::string& body = body_;
    while (connection.active()) {
        if (!wantsInput(connection)) {
            if (connection.reader.buffered() != 0) {
                heldInput_.push_back(connection.id);
            }
            return false;
        }
        const wire::FrameReader::Status status = connection.reader.next(body);
        if (status == wire::FrameReader::Status::NeedMore) {
            return true;
        }
        std::optional<Message> message;
        if (status == wire::FrameReader::Status::Frame) {
            message = wire::decodeBody(body);
        }
        if (!message) {
            log("refusal", named(connection) + ": malformed message, closing");
            refuseAndClose(connection, MessageType::Hello, SDK_RC_PROTOCOL_ERROR);
            return false;
        }
        events_.received(connection, *message);
    }
    return false;
}

void Connections::discardInput(Connection& connection) {
    const long n = net::receive(connection.fd, readBuffer_.data(), readBuffer_.size());
    if (n == 0 || n == net::FAILED) {
        drop(connection);
    }
}

void Connections::close(Connection& connection) {
    if (connection.detached) {
        drop(connection);  // no socket to send a last word on
        return;
    }
    if (!connection.active()) {
        return;
    }
    connection.closing = true;
    ++leavingCount_;
    notLoggedIn_.erase({connection.serial, connection.id});
    ending_.push_back(connection.id);
    // A connection being closed gets its one try at writing this turn.
    queueWrite(connection);
}

void Connections::drop(Connection& connection) {
    if (!connection.dropped) {
        if (!connection.closing) {
            ++leavingCount_;
        }
        connection.dropped = true;
        notLoggedIn_.erase({connection.serial, connection.id});
        ending_.push_back(connection.id);
    }
    heldOutput_ -= connection.output.heldBytes();
    connection.output.clear();
}

void Connections::arm(const Connection& connection, long long ms, DueKind kind) {
    deadlines_.push({ms, connection.id, connection.serial, kind});
}

long long Connections::nextDeadline() {
    const auto earlier = [](long long a, long long b) { return a != 0 && (b == 0 || a < b) ? a : b; };
    const long long due =
        earlier(earlier(throttle_.nextDueMs(), pressureDeadline()), releaseDeadline());
    // Entries of connections that have gone are passed over here, so that
    // they wake no one.
    while (!deadlines_.empty()) {
        const Due& next = deadlines_.top();
        const Connection* connection = record(next.id);
        if (connection != nullptr && connection->serial == next.serial) {
            return earlier(due, next.ms);
        }
        deadlines_.pop();
    }
    return due;
}

void Connections::expireDeadlines() {
    while (!deadlines_.empty() && deadlines_.top().ms <= now_) {
        const Due due = deadlines_.top();
        deadlines_.pop();
        Connection* connection = record(due.id);
        if (connection == nullptr || connection->serial != due.serial || connection->dropped) {
            continue;
        }
        switch (due.kind) {
            case DueKind::Login:
                if (!connection->loggedIn && connection->active()) {
                    log("refusal", named(*connection) + " did not log in in time: closing");
                    refuseAndClose(*connection,
                                   connection->greeted ? MessageType::Login : MessageType::Hello,
                                   SDK_RC_TIMEOUT);
                }
                break;
            case DueKind::Linger:
                drop(*connection);
                break;
            case DueKind::Write:
                checkWriteDeadline(*connection);
                break;
            case DueKind::Cool:
                connection->cooling = false;
                updateInterest(*connection);
                handleFrames(*connection);  // what it read before the pause
                break;
            case DueKind::Idle:
                expireIdle(*connection, now_);
                break;
            case DueKind::Window:
                if (connection->detached) {
                    log("session", named(*connection) + ": session " +
                                          std::to_string(connection->session) +
                                          " was not resumed in time: it ends");
                    drop(*connection);
                }
                break;
        }
    }
}

void Connections::settle() {
    // Closing a connection sends its departure to others, to be written this
    // turn too; that writing may drop a connection being closed, and so on.
    std::vector<int> ending;
    for (;;) {
        events_.beforeWriting();
        if (writeDue_.empty() && ending_.empty()) {
            break;
        }
        writeDue();
        ending.clear();
        ending.swap(ending_);
        for (int id : ending) {
            Connection* connection = record(id);
            if (connection == nullptr) {
                continue;
            }
            if (connection->dropped) {
                closeNow(*connection);
            } else if (connection->closing && connection->lingerUntilMs == 0 &&
                       connection->output.empty()) {
                events_.leaving(*connection);
                net::shutdownSending(connection->fd);
                // A clock that stands still at 0 must still mark the linger.
                connection->lingerUntilMs = std::max(1LL, now_ + LINGER_MS);
                arm(*connection, connection->lingerUntilMs, DueKind::Linger);
                updateInterest(*connection);
            }
        }
    }
}

void Connections::closeNow(Connection& connection) {
    const int fd = connection.fd;
    const int id = connection.id;
    log("connection",
        named(connection) + " closed" +
            (connection.session != 0 ? " (session " + std::to_string(connection.session) + ")"
                                     : ""));
    events_.leaving(connection);
    events_.closed(connection);
    heldOutput_ -= connection.output.heldBytes();
    notLoggedIn_.erase({connection.serial, id});
    if (auto trusted = std::find(trusted_.begin(), trusted_.end(), id); trusted != trusted_.end()) {
        trusted_.erase(trusted);
    }
    if (connection.detached) {
        --detachedCount_;
        keptHeld_ -= connection.events.heldBytes();
    }
    addresses_.release(connection.counted);
    if (fd >= 0) {
        poller_.remove(fd);
        net::close(fd);
        byFd_[fd] = nullptr;
    }
    --leavingCount_;
    --count_;
    records_[id].reset();
    freeIds_.insert(id);
    // Numbers past the highest in use are not kept, so that the table of a
    // crowd that left is given back with the crowd.
    while (!records_.empty() && records_.back() == nullptr) {
        freeIds_.erase(static_cast<int>(records_.size() - 1));
        records_.pop_back();
    }
    if (records_.capacity() > 64 && records_.size() < records_.capacity() / 4) {
        records_.shrink_to_fit();
    }
}

bool Connections::releaseWanted() const {
    const bool outputWent =
        peakHeldOutput_ >= TRIM_AFTER_BYTES && heldOutput_ <= peakHeldOutput_ / 8;
    const bool crowdLeft = peakCount_ >= TRIM_AFTER_CONNECTIONS && count_ <= peakCount_ / 2;
    return outputWent || crowdLeft;
}

long long Connections::releaseDeadline() const {
    // A world that the last of a crowd has just left may have nothing to
    // wake it for hours: it wakes for the release, once the departures
    // have been quiet for a moment.
    return releaseWanted() ? std::max(lastReleaseMs_ + TRIM_EVERY_MS, now_ + RELEASE_QUIET_MS) : 0;
}

void Connections::releaseFreedMemory(bool idle) {
    // The allocator keeps what the frames of stuck clients took, and what
    // thousands of connections that left held, as many small blocks; once
    // most of it is gone and the loop has a moment, let the system have it
    // back. Not on a busy turn: giving memory back and taking it again costs
    // more than it saves.
    peakCount_ = std::max(peakCount_, count_);
    if (idle && releaseWanted() && now_ - lastReleaseMs_ >= TRIM_EVERY_MS) {
        returnFreedMemory();
        peakHeldOutput_ = heldOutput_;
        peakCount_ = count_;
        lastReleaseMs_ = now_;
    }
}
