#pragma once

// The world server's connections: accepting them, reading whole frames,
// writing what is queued for each, and every bound on them: the output
// waiting for one client and for all, the time to log in, and how a
// connection ends (a refusal sent before it closes, or a drop at once).
// What the frames mean is the world's business (world_rules.h): the
// connections hand it every message and tell it when a connection goes.

#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net.h"
#include "platform/poller.h"
#include "protocol/messages.h"
#include "server/address_allowances.h"
#include "server/kept_events.h"
#include "server/log_throttle.h"
#include "server/output_queue.h"
#include "server/server_config.h"
#include "server/token_bucket.h"

// Milliseconds on a clock that does not go backwards; every deadline and
// allowance of the server reads it. A function object, so that a test's
// clock can be an object of its own rather than a global.
using ServerClock = std::function<long long()>;

struct Connection {
    // First what every frame queued for it looks at, so that a fan-out to
    // thousands touches as little memory as it can.
    bool dropped = false;      // close at once
    bool closing = false;      // send what is queued, read nothing more, then close
    bool writeQueued = false;  // listed to be written at the end of the turn
    bool writeDeadlineArmed = false;
    unsigned interest = 0;  // what the poller watches the socket for
    int fd = -1;
    // Once a closing connection's output is sent: its sending side is shut
    // and its input discarded until it closes or this time (ms) passes, so
    // that the last message is not lost to a reset.
    long long lingerUntilMs = 0;
    // Since when output has waited without the socket taking a byte of it.
    long long waitingSinceMs = 0;
    OutputQueue output;

    // Its number among the connections, the lowest free when it came: the
    // world's index for it, and how the connections' own lists name it.
    int id = -1;
    // The peer's IPv4 address (host order); 0 for a connection handed over
    // without one (a socket pair).
    std::uint32_t address = 0;
    // What it is counted against among the allowances (its address, then
    // its citizen once logged in as one).
    AllowanceCount counted;
    std::uint64_t serial = 0;  // tells this connection from a later one of the same number
    wire::FrameReader reader;
    bool greeted = false;   // its Hello was answered
    bool loggedIn = false;  // it has a session
    int session = 0;        // its session once logged in, for the log
    // A bot's: read even while the world holds back the others' input, since
    // a relay that cannot send cannot catch up.
    bool trusted = false;
    int loginRefusals = 0;
    // Refusals in the turn `refusalTurn`; a connection refused that often in
    // one turn is not read for a while (`cooling`), so that a flood of
    // requests past their allowance costs the world next to nothing.
    int refusals = 0;
    std::uint64_t refusalTurn = 0;
    bool cooling = false;
    long long loginDeadlineMs = 0;  // closed when not logged in by then
    // It keeps the heartbeat (protocol version 2), so it is held to the idle
    // limit: closed once nothing has come from it for that long.
    bool heartbeat = false;
    long long lastInputMs = 0;  // when bytes last came from it
    TokenBucket pings;          // its allowance of Ping messages
    std::uint16_t version = 0;  // the protocol version of its Hello

    // A kept session (protocol version 3) outlives its socket: when the
    // socket fails, the connection is detached (no socket, fd -1) and waits
    // for its client to resume it on a new one, for the world's resumption
    // window. Meanwhile the events it is sent are kept, within its budget.
    bool kept = false;
    bool detached = false;
    KeptEvents events;  // kept: sent and not yet acknowledged

    // Neither closing, dropped nor detached.
    bool active() const { return !closing && !dropped && !detached; }
};

// How the server's log names a connection: "connection ID".
std::string named(const Connection& connection);

// What the connections tell the world. The calls come from inside a turn.
class ConnectionEvents {
  public:
    virtual ~ConnectionEvents() = default;
    // A whole, well-formed message from the connection.
    virtual void received(Connection& connection, const wire::Message& message) = 0;
    // The connection is on its way out (its last output has gone, or it was
    // dropped): its avatar leaves now. May come more than once.
    virtual void leaving(Connection& connection) = 0;
    // The connection is closed; nothing of it may be kept.
    virtual void closed(Connection& connection) = 0;
    // A kept session lost its socket and waits to be resumed, or was resumed.
    virtual void detached(Connection& /*connection*/) {}
    virtual void resumed(Connection& /*connection*/) {}
    // The turn's output is about to be written: what was gathered to be
    // sent together is queued now.
    virtual void beforeWriting() {}
};

class Connections {
  public:
    // Sockets are watched by `poller`, which must outlive the connections.
    Connections(const ServerConfig& config, ServerClock clock, ConnectionEvents& events,
                Poller& poller, AddressAllowances& addresses);
    ~Connections();
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // Serves a connected, non-blocking stream socket from `address` (IPv4,
    // host order; 0: none known) from now on, and closes it in the end; or,
    // when the address has no connection left in its allowance, refuses it
    // with 21 and closes it at once. `from` names it in the log.
    void add(int fd, std::uint32_t address, const std::string& from);
    // Begins a turn at the clock's present time.
    void beginTurn() {
        now_ = clock_();
        ++turn_;
    }
    // Input, room to write or an error on a connection's socket.
    void serveEvent(const Poller::Event& event);
    // When the next deadline falls (0 when none): the loop must have ended
    // its turn by then.
    long long nextDeadline();
    // Ends a turn: expires deadlines, writes what the turn queued, and
    // closes what is due. `idle` tells that nothing was ready this turn.
    void endTurn(bool idle);

    // Queues an encoded frame for the connection. Drops it when its output
    // would pass its bound; when all output would pass the global bound,
    // drops the connections whose sockets have taken nothing for the
    // longest until it fits.
    void send(Connection& connection, std::string_view frame);
    // Queues the text as it is now, holding its blocks rather than a copy,
    // as the other send does a frame.
    void send(Connection& connection, const BlockText& text);
    // Keeps an encoded frame for many connections to be sent alike this
    // turn; what it returns may be sent (below) until the turn ends.
    SharedFrame share(std::string_view frame);
    // Queues a shared frame of this turn, as the other send does a copy.
    void send(Connection& connection, SharedFrame frame);
    // Marks the connection to be closed once its output is sent; a
    // detached one ends at once.
    void close(Connection& connection);
    // Keeps the connection's session across a lost socket from now on:
    // its events are kept until acknowledged, and a socket that fails (an
    // error, the end of its stream, silence past the idle limit, output
    // not taken for the write timeout) detaches it for the resumption
    // window instead of ending it.
    void keep(Connection& connection);
    // The client has taken `count` events in all; false when that cannot be.
    bool acknowledge(Connection& connection, std::uint32_t count);
    // Serves `into`, a kept session, on the socket of `from`, which has
    // just logged in and whose own session the world has forgotten: `into`
    // keeps its number and gets `from`'s socket, its address, its unread
    // input and unsent output; `from` ends without a word. An `into` not
    // yet detached (its client came back before the world noticed the
    // loss) loses its old socket first.
    void resume(Connection& from, Connection& into);
    // Queues what the kept session was sent after the first `received`
    // events; false, queuing nothing, when it does not hold them.
    bool replay(Connection& connection, std::uint32_t received);
    // Sends Error(request, code) and closes the connection after it.
    void refuseAndClose(Connection& connection, wire::MessageType request, int code);
    // The world refused one of the connection's requests.
    void refused(Connection& connection);
    // The connection has a session now: it has no login deadline. A trusted
    // one (a bot) is read even while the others' input is held back.
    void loggedIn(Connection& connection, int session, bool trusted);
    // The connection keeps the heartbeat: from now on it is closed, with
    // Error(Ping, 6), once it has sent nothing for the configured idle limit
    // (looked at once a second). Others are exempt; TCP keepalive finds
    // their dead peers, far more slowly.
    void keepsHeartbeat(Connection& connection);
    // The connection on socket `fd`, or nullptr.
    Connection* find(int fd);
    // The connection numbered `id`, or nullptr.
    Connection* record(int id);

    // Connections held, those on their way out and those detached included.
    std::size_t count() const { return count_; }
    // Kept sessions waiting, without a socket, to be resumed.
    std::size_t detachedCount() const { return detachedCount_; }
    std::size_t heldOutputBytes() const { return heldOutput_; }
    // True while the world holds back the input of untrusted connections
    // for the output waiting.
    bool holdingBack() const { return holdingBack_; }
    // How long input was held back lately, while what was sent meanwhile is
    // still being read: the allowances do not count that time against it.
    long long holdCreditMs() const { return now_ < holdCreditUntilMs_ ? holdCreditMs_ : 0; }
    // Connections watched for room to write.
    std::size_t waitingToWrite() const;
    // Logs a line, at most a burst of each kind per period.
    void log(const std::string& kind, const std::string& line);
    // The time of this turn.
    long long now() const { return now_; }

  private:
    enum class DueKind { Login, Linger, Write, Cool, Idle, Window };
    struct Due {
        long long ms;
        int id;
        std::uint64_t serial;
        DueKind kind;
        bool operator>(const Due& other) const { return ms > other.ms; }
    };

    // When the server is full: the connection longest waiting to log in, so
    // that a newcomer can take its place; nullptr when all have logged in.
    Connection* oldestNotLoggedIn(const Connection& newcomer);
    // Whether a connection from `address` may come in, counted in `counted`
    // (making room among the address's connections that wait for a login).
    bool admitFrom(std::uint32_t address, const std::string& who, AllowanceCount& counted);
    // Reads up to the configured budget and hands over every whole frame, so
    // that at most one partial frame stays buffered.
    void readFrom(Connection& connection);
    // Hands over the whole frames the reader holds; false when the
    // connection may not be read on (closing, or its input held back).
    bool handleFrames(Connection& connection);
    void discardInput(Connection& connection);
    void writeTo(Connection& connection);
    // The checks of a send that would add `cost` to the connection's
    // output: false when it is not to be queued (the connection is going,
    // or was dropped for it).
    bool admit(Connection& connection, std::size_t cost);
    // What follows a frame queued for the connection: the pressure, the
    // write.
    void queued(Connection& connection);
    // At the end of a turn, what connections still hold of its shared frames
    // becomes their own, and the buffer is emptied for the next turn.
    void ownSharedFrames();
    void writeDue();
    void queueWrite(Connection& connection);
    // Tells the poller what the socket is now wanted for: input unless it is
    // being closed (then only while it lingers), room to write only while
    // output waits.
    void updateInterest(Connection& connection);
    // Marks the connection to be closed at once and gives its output back.
    void drop(Connection& connection);
    // The connection's socket failed (`why`): a kept session is detached,
    // any other dropped (and the drop logged when `logDrop`).
    void lose(Connection& connection, const std::string& why, bool logDrop = false);
    void detach(Connection& connection, const std::string& why);
    // Keeps the events among a kept session's frames; false when that
    // passed its budget, and the session was dropped for it.
    bool keepEvents(Connection& connection, std::string_view frames);
    // Of the connections that are not bots, the one whose socket has taken
    // nothing of its output for the longest (the most held among equals),
    // waiting since at least `stalledSinceMs`; nullptr when none.
    Connection* mostStalled(long long stalledSinceMs);
    // Since when the connection's socket has taken nothing that it is to
    // blame for. A bot whose input the world holds back stops reading once it
    // cannot send, so the hold does not count against it; while the hold
    // lasts it is not stalled at all.
    long long stalledSince(const Connection& connection) const;
    // Holds back or resumes the untrusted connections' input as the output
    // waiting for all and the trusted ones' backlogs call for it.
    void weighPressure();
    // Holds back input at once when the output waiting reaches a mark, so
    // that one turn's reading cannot run far past it.
    void raisePressure();
    void dropStalledUntilDrained();
    // When a hold on input must be weighed again (0: no hold).
    long long pressureDeadline() const;
    bool wantsInput(const Connection& connection) const;
    void arm(const Connection& connection, long long ms, DueKind kind);
    // Drops the connection when its socket has taken nothing for the write
    // timeout, else looks again when that could be so.
    void checkWriteDeadline(Connection& connection);
    // The next look at an idle connection: its limit from its last input,
    // rounded up to a whole second so that many such looks share a turn.
    void armIdle(const Connection& connection);
    void expireIdle(Connection& connection, long long now);
    void expireDeadlines();
    // Finishes what closing and dropping began this turn: lingers those
    // whose output went, closes those dropped; repeats while that causes
    // more.
    void settle();
    void closeNow(Connection& connection);
    // Sends a refusal at once (best effort), closes, and forgets the socket.
    void refuseAtOnce(int fd, int code);
    // True when what the allocator keeps is worth giving back: most of a
    // crowd, or most of a pile of output, has gone since the last release.
    bool releaseWanted() const;
    // When a release wanted is due (0: none), so that an idle world wakes
    // for it.
    long long releaseDeadline() const;
    void releaseFreedMemory(bool idle);

    const ServerConfig& config_;
    ServerClock clock_;
    ConnectionEvents& events_;
    Poller& poller_;
    AddressAllowances& addresses_;
    LogThrottle throttle_;
    long long now_ = 0;
    std::uint64_t turn_ = 0;

    // The lowest number no connection has.
    int newId();

    std::vector<std::unique_ptr<Connection>> records_;  // indexed by number
    std::set<int> freeIds_;                             // numbers below records_.size() not in use
    std::vector<Connection*> byFd_;                     // indexed by socket
    std::size_t count_ = 0;
    std::size_t leavingCount_ = 0;  // closing or dropped
    std::size_t detachedCount_ = 0;
    std::size_t keptHeld_ = 0;  // memory of the kept events of detached sessions
    std::uint64_t nextSerial_ = 1;
    // Connections not logged in, oldest first (by serial).
    std::set<std::pair<std::uint64_t, int>> notLoggedIn_;
    // Deadlines (login, linger), earliest first; an entry whose connection
    // has gone is passed over.
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> deadlines_;
    // The lists below name connections by number.
    std::vector<int> writeDue_;       // to write at the end of the turn
    std::vector<int> ending_;         // began closing or were dropped this turn
    std::vector<net::Piece> pieces_;  // scratch for gathered writes
    std::vector<char> readBuffer_;    // scratch for reads
    std::size_t heldOutput_ = 0;      // the sum of the connections' output.heldBytes()
    std::size_t peakHeldOutput_ = 0;  // the most heldOutput_ since memory was last released
    long long lastReleaseMs_ = 0;
    std::size_t peakCount_ = 0;  // the most connections since memory was last released
    long long lastSweepMs_ = 0;
    std::vector<int> trusted_;  // the trusted connections
    // Past half of the output budget (or with a bot behind) the untrusted
    // connections' input is held back; past three quarters, every
    // connection's. Each hold ends at a lower mark.
    bool holdingBack_ = false;
    bool holdingBackAll_ = false;
    bool interestsStale_ = false;  // a hold began or ended: the poller must hear of it
    long long holdingBackSinceMs_ = 0;
    long long botsReadAgainMs_ = 0;  // when the last hold on the bots' input ended
    long long holdCreditMs_ = 0;
    long long holdCreditUntilMs_ = 0;
    std::vector<int> heldInput_;  // those whose readers hold frames not yet handed over
    std::string body_;            // scratch for a frame's body
    // This turn's shared frames, and the connections whose output holds
    // spans of them.
    std::string sharedFrames_;
    std::vector<int> sharedHolders_;
};
