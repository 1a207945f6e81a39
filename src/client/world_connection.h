#pragma once

// One client connection to a world server: the socket, what waits to be sent
// and what has arrived. It never blocks except inside open and request, which
// wait at most their timeout. One process may hold many (one per avatar) and
// poll their descriptors together.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "client/console_gathering.h"
#include "protocol/heartbeat.h"
#include "protocol/messages.h"

class WorldConnection {
  public:
    // Unsent output beyond which post refuses more.
    static constexpr std::size_t MAX_OUTPUT_BYTES = 4 * 1024 * 1024;
    // Events held unread beyond which the connection stops reading, leaving
    // the rest to the socket (and the server's bound for slow clients).
    static constexpr std::size_t MAX_QUEUED_EVENTS = 65536;
    // Copies of a kept session's lines held until the world took them.
    static constexpr std::size_t MAX_UNCONFIRMED_BYTES = 4 * 1024 * 1024;

    WorldConnection() = default;
    ~WorldConnection();
    WorldConnection(const WorldConnection&) = delete;
    WorldConnection& operator=(const WorldConnection&) = delete;

    // Connects within the timeout and exchanges the version handshake;
    // closes whatever was open before. Returns a reason code; on any code
    // but 0 the connection is left closed.
    int open(const std::string& address, int port, int timeoutMs);
    // Takes a stream socket already connected to a world (one end of a socket
    // pair, say) and exchanges the version handshake on it as open does;
    // closes whatever was open before. The descriptor is the connection's from
    // then on, closed by it on any failure too. Returns a reason code.
    int adopt(int fd, int timeoutMs);
    // Drops the socket, the output and the queued events.
    void close();
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Sends a request (Login, Enter, State) after all queued output and waits
    // up to the timeout for its reply; events that come first are queued.
    // Returns the reply's reason code, with its value in *value; a timeout or
    // a lost connection is a code too and closes the connection.
    int request(const wire::Message& message, int timeoutMs, int* value = nullptr);
    // As request, for the steps of a login by proof (Authenticate, Proof):
    // the whole answer goes to `answer`, and a Challenge is an answer with
    // code 0. awaitAnswer waits for the next answer to `request` without
    // sending anything (the reply that follows the world's final message).
    int exchange(const wire::Message& message, int timeoutMs, wire::Message& answer);
    int awaitAnswer(wire::MessageType request, long long deadlineMs, wire::Message& answer);
    // Queues a message without waiting for anything. Returns a reason code:
    // not open, a text too long, or too much output already waiting. A kept
    // session's lines (said, whispered, broadcast, console) are taken while
    // the connection is closed too, and sent once it is resumed.
    int post(const wire::Message& message);
    // Queues a console message to one session. Consecutive ones with the same
    // color and text leave as one message naming all their receivers.
    int postConsole(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                    const std::string& text, int session);
    // Receivers joining the console message last queued by postConsole, in
    // line; its room is zeroed by anything that may change or end the message.
    ConsoleGathering& consoleGathering() { return gathering_; }
    // Ends the in-line joining (the message stays queued): the caller's color
    // or text has changed, so the next receiver must go through postConsole.
    void stopConsoleGathering() { gathering_.room = 0; }
    // Writes what it can without blocking. A failed write closes the
    // connection and returns SDK_RC_CONNECTION_LOST.
    int flush();
    bool wantsWrite() const { return outputAt_ != output_.size() || !console_.targets.empty(); }
    // Bytes queued and not yet written (the console message being gathered
    // counted by its receivers).
    std::size_t unsentBytes() const {
        return output_.size() - outputAt_ + 4 * console_.targets.size();
    }
    // Reads and decodes what has arrived without blocking. An ended or broken
    // stream closes the connection and returns its reason code; so does a
    // protocol error (SDK_RC_PROTOCOL_ERROR): a malformed frame, a reply when
    // no request waits for one, or a text that breaks the protocol's rules
    // (a control byte in a name or chat text, one but TAB, LF and CR in a
    // console text).
    int receive();
    // The heartbeat, to be called now and then (at least every second or so):
    // sends a Ping after a quiet spell, and when a Ping has gone unanswered
    // for wire::PING_ANSWER_MS closes the connection and returns
    // SDK_RC_TIMEOUT. `nowMs` is nowMs() (protocol/monotonic_clock.h); tests
    // pass later times to skip the waits.
    int keepAlive(long long nowMs);
    // Reads what arrived while no request was out. True, with the
    // connection closed, when the world ended it meanwhile: the end of the
    // stream, or a refusal of Hello or Login that answers nothing asked (a
    // world sends one before it closes a connection that did not log in in
    // time). A reply that comes early is kept for the next request.
    bool endedWhileIdle();
    // Waits up to the timeout until something arrives (or, with output
    // pending, until it can be written). Returns false when the wait failed.
    bool wait(int timeoutMs);
    // Waits up to the timeout until the socket can take more output, whatever
    // has arrived meanwhile. Returns false when the wait failed.
    bool waitWritable(int timeoutMs);

    // Messages from the server in arrival order, replies excepted. The
    // events of a kept session carry their number in `count`.
    std::deque<wire::Message>& events() { return events_; }
    // The protocol version the world answered Hello with (0 before).
    int worldVersion() const { return worldVersion_; }

    // A kept session (protocol version 3) outlives the connection: its
    // state (token, counts, lines the world has not yet taken) stays across
    // close and open, until forgetSession or the next keep.
    //
    // Asks the world, right after a login, to keep the session; waits up to
    // the timeout for its answer and token. Returns a reason code.
    int keep(int timeoutMs);
    // Takes over the kept session `session` with its token, having taken
    // `received` of its events; `restart` asks for the roster and the lines
    // missed instead of every event (a new run knows nobody). On success the
    // lines the world had not taken go out again first. A refusal's value
    // (the lines lost, -1 when unknown) goes to *value. Returns a reason code.
    int resume(int session, const std::string& token, std::uint32_t received, bool restart,
               int timeoutMs, int* value = nullptr);
    bool kept() const { return kept_; }
    const std::string& token() const { return token_; }
    // Numbered events received so far (the number of the last one).
    std::uint32_t eventsReceived() const { return eventsReceived_; }
    // Tells the world that the first `count` events have been taken.
    int acknowledge(std::uint32_t count);
    // The next session starts afresh: nothing of the kept one is resent.
    void forgetSession();

  private:
    int closeWith(int code);
    // The answer to `request`, once `rc` (of sending it) is known.
    int answerAfter(int rc, wire::MessageType request, long long deadlineMs, wire::Message& answer);
    // Counts and keeps the line encoded at `at` of the output, when the
    // session is kept, until the world says it has taken it.
    void noteQueued(std::size_t at, wire::MessageType type);
    // A Session or Taken message: false when it claims lines never sent.
    bool takeSessionNews(const wire::Message& message);
    int waitForSession(long long deadlineMs);
    void clearOutput();
    // Drops the first `done` bytes, which are sent (or confirmed), when they
    // are worth moving the rest for; `done` stays their count in `bytes`.
    static void cutFront(std::string& bytes, std::size_t& done);
    void closeConsoleBatch();
    int writeAllBefore(long long deadlineMs);

    int fd_ = -1;
    std::string output_;
    std::size_t outputAt_ = 0;  // bytes of output_ already sent
    wire::Message console_;     // the console message being gathered, if it has targets
    ConsoleGathering gathering_{&console_.targets, 0};
    wire::FrameReader reader_;
    wire::Heartbeat heartbeat_;
    bool socketFull_ = false;  // the last flush left output the socket would not take
    std::deque<wire::Message> events_;
    std::deque<wire::Message> replies_;
    bool awaitingReply_ = false;  // a request is out and its reply not yet taken
    int worldVersion_ = 0;

    bool kept_ = false;
    bool sessionArrived_ = false;  // a Session message came since the last request
    bool resending_ = false;       // the next Session tells what to send again
    std::string token_;
    std::uint32_t eventsReceived_ = 0;
    std::uint32_t postsSent_ = 0;   // lines of the kept session queued
    std::uint32_t postsTaken_ = 0;  // of them, taken by the world
    // Copies of the lines after the first `heldFrom_`, as frames from
    // `unconfirmedAt_` on, kept to be sent again should the connection be
    // lost before the world took them.
    std::uint32_t heldFrom_ = 0;
    std::string unconfirmed_;
    std::size_t unconfirmedAt_ = 0;
};
