/*
 * Tests WorldConnection, the client side, against a scripted world on loopback or against one end
 * of a socket pair. Opening or adopting a socket sends a Hello and waits for its reply; every
 * failure on the server's side becomes a reason code and leaves the connection closed, including
 * bad frames that arrive together with the reply. Console messages with the same colour and text
 * queued in a row share one message until it holds MAX_CONSOLE_TARGETS. Replies nothing asked for
 * close the connection, and endedWhileIdle tells a world's refusal or end of stream apart from an
 * early answer.
 */
#include "client/world_connection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net.h"
#include "protocol/reason_codes.h"
#include "support/loopback_listener.h"
#include "support/world_requests.h"

namespace {

// A scripted world: accepts one connection, reads the client's first bytes,
// then answers with the given bytes (or nothing) and, when asked, closes;
// otherwise, when given a later answer, sends it once the client sends more,
// and keeps what the client sends until it closes.
class ScriptedWorld {
  public:
    // The thread captures the answers by value because the constructor's parameters are gone once
    // it returns. The listener is opened before the thread starts, so a client may connect as soon
    // as the object exists.
    ScriptedWorld(std::string answer, bool closeAfter, std::string later = "") {
        listener_ = listenOnLoopback(port_);
        thread_ = std::thread([this, answer, closeAfter, later] {
            peer_ = net::accept(listener_);
            char buffer[64];
            // Waits for the client's first bytes, its Hello, before answering, so the answer
            // always follows the handshake; the byte counts are not checked.
            [[maybe_unused]] long ignored = net::receive(peer_, buffer, sizeof buffer);
            if (!answer.empty()) {
                ignored = net::send(peer_, answer.data(), answer.size());
            }
            // peer_ is reset to -1 after closing so the destructor does not close the descriptor a
            // second time.
            if (closeAfter) {
                net::close(peer_);
                peer_ = -1;
                return;
            }
            long n;
            // With no later answer the flag starts true and nothing more is sent; otherwise the
            // later answer goes out once, after the first further bytes arrive from the client.
            bool laterSent = later.empty();
            // Reads until the client closes or the receive fails; everything read here becomes
            // collected_.
            while ((n = net::receive(peer_, buffer, sizeof buffer)) > 0) {
                collected_.append(buffer, static_cast<std::size_t>(n));
                if (!laterSent) {
                    ignored = net::send(peer_, later.data(), later.size());
                    laterSent = true;
                }
            }
        });
    }
    // Everything the client sent after its first bytes; waits for it to close.
    const std::string& collected() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return collected_;
    }
    // Joins before closing so the thread is no longer using peer_ or the listener when they are
    // closed.
    ~ScriptedWorld() {
        if (thread_.joinable()) {
            thread_.join();
        }
        if (peer_ >= 0) {
            net::close(peer_);
        }
        net::close(listener_);
    }
    int port() const { return port_; }

  private:
    int listener_ = -1;
    // -1 means no accepted peer is open, whether none was accepted yet or it was already closed.
    int peer_ = -1;
    int port_ = 0;
    std::string collected_;
    std::thread thread_;
};

}  // namespace

// Each case gets a fresh world and a 300 ms limit. The later cases send a valid Hello reply
// followed by another frame, so open itself must judge frames that arrive with the handshake's
// answer, not leave them for later.
TEST(WorldConnection, AMisbehavingServerIsAReasonCodeNeverAHang) {
    struct Case {
        const char* what;
        std::string answer;
        bool closeAfter;
        int code;
    } cases[] = {
        {"silent server", "", false, SDK_RC_TIMEOUT},
        {"closed at once", "", true, SDK_RC_CONNECTION_LOST},
        {"over-long frame", std::string("\x7F\xFF\xFF\xFF", 4), false, SDK_RC_PROTOCOL_ERROR},
        {"undecodable body", std::string("\0\0\0\1\x05", 5), false, SDK_RC_PROTOCOL_ERROR},
        {"reply to another request", wire::frameOf(wire::reply(wire::MessageType::Login, 0)), false,
         SDK_RC_PROTOCOL_ERROR},
        {"refusal, then closed",
         wire::frameOf(wire::reply(wire::MessageType::Hello, SDK_RC_VERSION_MISMATCH)), true,
         SDK_RC_VERSION_MISMATCH},
        {"accepted", wire::frameOf(wire::reply(wire::MessageType::Hello, 0)), false, SDK_OK},
        // What comes with the handshake's answer is held to the protocol too.
        {"a second reply, asked by nobody",
         wire::frameOf(wire::reply(wire::MessageType::Hello, 0)) +
             wire::frameOf(wire::reply(wire::MessageType::Login, 0)),
         false, SDK_RC_PROTOCOL_ERROR},
        {"an escape sequence in a name",
         wire::frameOf(wire::reply(wire::MessageType::Hello, 0)) +
             wire::frameOf(wire::chat(2, "Eve\x1b[2J", "hi")),
         false, SDK_RC_PROTOCOL_ERROR},
        {"a line feed in a chat text",
         wire::frameOf(wire::reply(wire::MessageType::Hello, 0)) +
             wire::frameOf(wire::chat(2, "Eve", "hi\nBob: forged")),
         false, SDK_RC_PROTOCOL_ERROR},
        {"DEL in a name",
         wire::frameOf(wire::reply(wire::MessageType::Hello, 0)) +
             wire::frameOf(wire::chat(2, "Eve\x7f", "hi")),
         false, SDK_RC_PROTOCOL_ERROR},
        {"a bell in a console text",
         wire::frameOf(wire::reply(wire::MessageType::Hello, 0)) +
             wire::frameOf(wire::consoleMessage(0, 0, 0, "ring\a")),
         false, SDK_RC_PROTOCOL_ERROR},
        {"clean chat and a console text over two lines",
         wire::frameOf(wire::reply(wire::MessageType::Hello, 0)) +
             wire::frameOf(wire::chat(2, "Eve", "hi there")) +
             wire::frameOf(wire::consoleMessage(0, 0, 0, "Eve:\thi\r\nnext line")),
         false, SDK_OK},
    };
    for (const Case& c : cases) {
        ScriptedWorld world(c.answer, c.closeAfter);
        WorldConnection connection;
        EXPECT_EQ(connection.open("127.0.0.1", world.port(), 300), c.code) << c.what;
        // isOpen is true exactly when open returned SDK_OK: every failing case, the timeout
        // included, leaves the connection closed.
        EXPECT_EQ(connection.isOpen(), c.code == SDK_OK) << c.what;
    }
}

// Three posts of "same" to sessions 1 to 3 in a row become one message with targets {1, 2, 3}.
// "other" starts a second message, and the over-long text is refused and queues nothing, as the
// collected bytes show.
TEST(WorldConnection, ConsoleMessagesToManySessionsTravelTogether) {
    ScriptedWorld world(wire::frameOf(wire::reply(wire::MessageType::Hello, 0)), false);
    WorldConnection connection;
    ASSERT_EQ(connection.open("127.0.0.1", world.port(), 1000), SDK_OK);
    for (int session = 1; session <= 3; ++session) {
        EXPECT_EQ(connection.postConsole(1, 2, 3, "same", session), SDK_OK);
    }
    EXPECT_EQ(connection.postConsole(1, 2, 3, "other", 4), SDK_OK);
    EXPECT_EQ(connection.postConsole(1, 2, 3, std::string(wire::MAX_CONSOLE_BYTES + 1, 'x'), 5),
              SDK_RC_TEXT_TOO_LONG);
    // Queued output is held until flush, so the connection still has bytes to write here.
    EXPECT_TRUE(connection.wantsWrite());
    // Two messages: three receivers of "same", then one of "other".
    const wire::Message same = wire::console(1, 2, 3, "same", {1, 2, 3});
    const wire::Message other = wire::console(1, 2, 3, "other", {4});
    const wire::Message probe = wire::say("x");  // a later message of another kind closes the batch
    ASSERT_EQ(connection.post(probe), SDK_OK);
    ASSERT_EQ(connection.flush(), SDK_OK);
    EXPECT_FALSE(connection.wantsWrite());
    connection.close();
    // Byte equality with the three frames proves both the merging and the order in which they were
    // written; collected waits for the close just before it.
    EXPECT_EQ(world.collected(), wire::frameOf(same) + wire::frameOf(other) + wire::frameOf(probe));
}

// Receivers that join in line end up exactly where postConsole would have put
// them: a message holds at most MAX_CONSOLE_TARGETS, and once anything else is
// queued or the output is written, joining refuses and the caller starts anew.
TEST(WorldConnection, ReceiversJoinInLineOnlyWhileTheMessageStandsAndHasRoom) {
    ScriptedWorld world(wire::frameOf(wire::reply(wire::MessageType::Hello, 0)), false);
    WorldConnection connection;
    ASSERT_EQ(connection.open("127.0.0.1", world.port(), 1000), SDK_OK);
    ConsoleGathering& gathering = connection.consoleGathering();
    EXPECT_FALSE(gathering.join(1));  // nothing queued yet
    const int receivers = static_cast<int>(wire::MAX_CONSOLE_TARGETS) + 2;
    // A join refused because nothing is queued or the message is full falls back to postConsole,
    // which starts a new message. Session 1 starts the first message; sessions up to
    // MAX_CONSOLE_TARGETS join it; the next session starts a second message, and the last session
    // joins that one, leaving it with 2 targets.
    for (int session = 1; session <= receivers; ++session) {
        if (!gathering.join(session)) {
            ASSERT_EQ(connection.postConsole(1, 2, 3, "same", session), SDK_OK);
        }
    }
    wire::Message full = wire::console(1, 2, 3, "same", {});
    for (int session = 1; session <= receivers; ++session) {
        full.targets.push_back(session);
    }
    // Builds the expected pair by splitting one list: the first MAX_CONSOLE_TARGETS sessions go to
    // full, and the remaining 2 go to rest.
    wire::Message rest = full;
    full.targets.resize(wire::MAX_CONSOLE_TARGETS);
    rest.targets.erase(rest.targets.begin(), rest.targets.begin() + wire::MAX_CONSOLE_TARGETS);

    const wire::Message probe = wire::say("x");
    ASSERT_EQ(connection.post(probe), SDK_OK);
    EXPECT_FALSE(gathering.join(9001));  // the message is behind the Say now
    // Queued behind the Say, this starts a new console message for 9002.
    ASSERT_EQ(connection.postConsole(1, 2, 3, "same", 9002), SDK_OK);
    connection.stopConsoleGathering();  // the caller's text changed
    EXPECT_FALSE(gathering.join(9003));
    // stopConsoleGathering only stops join: postConsole with the same text still adds 9004 to the
    // standing message, as the final frame {9002, 9004} shows.
    ASSERT_EQ(connection.postConsole(1, 2, 3, "same", 9004), SDK_OK);  // still the same message
    ASSERT_EQ(connection.flush(), SDK_OK);
    EXPECT_FALSE(gathering.join(9005));  // written: nothing to join
    connection.close();

    EXPECT_EQ(world.collected(), wire::frameOf(full) + wire::frameOf(rest) + wire::frameOf(probe) +
                                     wire::frameOf(wire::console(1, 2, 3, "same", {9002, 9004})));
}

TEST(WorldConnection, AReplyWithNoRequestOutstandingClosesTheConnection) {
    // Replies that nothing asked for were once kept unread, until the
    // connection stopped reading for good.
    ScriptedWorld world(wire::frameOf(wire::reply(wire::MessageType::Hello, 0)), false,
                        wire::frameOf(wire::reply(wire::MessageType::State, 0)));
    WorldConnection connection;
    ASSERT_EQ(connection.open("127.0.0.1", world.port(), 1000), SDK_OK);
    ASSERT_EQ(connection.post(wire::say("hello")), SDK_OK);
    ASSERT_EQ(connection.flush(), SDK_OK);
    int rc = SDK_OK;
    // Waits in turns of up to 100 ms, at most 50, and stops at the first receive that returns
    // anything but SDK_OK.
    for (int turn = 0; turn < 50 && rc == SDK_OK; ++turn) {
        ASSERT_TRUE(connection.wait(100));
        rc = connection.receive();
    }
    // The State reply arrives while no State request is outstanding, so the connection treats it
    // as a protocol error and closes.
    EXPECT_EQ(rc, SDK_RC_PROTOCOL_ERROR);
    EXPECT_FALSE(connection.isOpen());
}

TEST(WorldConnection, AdoptsAConnectedSocketAfterItsHandshake) {
    struct Case {
        const char* what;
        std::string answer;
        int code;
    } cases[] = {
        {"accepted", wire::frameOf(wire::reply(wire::MessageType::Hello, 0)), SDK_OK},
        {"refused", wire::frameOf(wire::reply(wire::MessageType::Hello, SDK_RC_VERSION_MISMATCH)),
         SDK_RC_VERSION_MISMATCH},
        {"silent", "", SDK_RC_TIMEOUT},
    };
    for (const Case& c : cases) {
        int ends[2];
        ASSERT_TRUE(net::socketPair(ends));
        // The answer is written into the pair before adopt runs, so the Hello reply (or nothing,
        // for the silent case) is already waiting; sending zero bytes returns 0.
        ASSERT_EQ(net::send(ends[0], c.answer.data(), c.answer.size()),
                  static_cast<long>(c.answer.size()));
        WorldConnection connection;
        // adopt sends the Hello itself and gives the reply 100 ms, so the silent case ends in a
        // timeout.
        EXPECT_EQ(connection.adopt(ends[1], 100), c.code) << c.what;
        EXPECT_EQ(connection.isOpen(), c.code == SDK_OK) << c.what;
        connection.close();
        // The world got the handshake, then the end of the stream: the
        // connection closed the descriptor it was given, on failure too.
        std::string received;
        char buffer[64];
        long n;
        while ((n = net::receive(ends[0], buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(received, wire::frameOf(wire::hello())) << c.what;
        net::close(ends[0]);
    }
}

TEST(WorldConnection, WhatCameWhileNoRequestWasOutTellsWhetherTheWorldEndedTheConnection) {
    struct Case {
        const char* what;
        std::string meanwhile;
        bool closeAfter;
        bool ended;
    } cases[] = {
        {"nothing", "", false, false},
        {"an answer that came early", wire::frameOf(wire::reply(wire::MessageType::Login, 0)),
         false, false},
        {"the world gave up waiting for a login",
         wire::frameOf(wire::refusal(wire::MessageType::Login, SDK_RC_TIMEOUT)), false, true},
        {"the end of the stream", "", true, true},
    };
    for (const Case& c : cases) {
        int ends[2];
        ASSERT_TRUE(net::socketPair(ends));
        const std::string accepted = wire::frameOf(wire::reply(wire::MessageType::Hello, 0));
        net::send(ends[0], accepted.data(), accepted.size());
        WorldConnection connection;
        // The Hello reply is already waiting, so adopt succeeds; the bytes of the case are sent
        // only after the handshake, while no request is out.
        ASSERT_EQ(connection.adopt(ends[1], 1000), SDK_OK) << c.what;
        net::send(ends[0], c.meanwhile.data(), c.meanwhile.size());
        if (c.closeAfter) {
            net::shutdownSending(ends[0]);
        }
        // Over TCP (the pair on Windows) the bytes take a moment to arrive.
        connection.wait(c.meanwhile.empty() && !c.closeAfter ? 0 : 1000);
        EXPECT_EQ(connection.endedWhileIdle(), c.ended) << c.what;
        // A connection the world ended is also closed, so isOpen is the opposite of endedWhileIdle
        // in every case.
        EXPECT_EQ(connection.isOpen(), !c.ended) << c.what;
        net::close(ends[0]);
    }
}

TEST(WorldConnection, UnreachableOrBadAddressesAreReasonCodes) {
    WorldConnection connection;
    // Port 1 on loopback is expected to have no listener, so the connect fails. A text that is not
    // an address, and a port above 65535, are both reported as bad addresses.
    EXPECT_EQ(connection.open("127.0.0.1", 1, 1000), SDK_RC_CONNECT_FAILED);
    EXPECT_EQ(connection.open("not an address", 6670, 1000), SDK_RC_BAD_ADDRESS);
    EXPECT_EQ(connection.open("127.0.0.1", 70000, 1000), SDK_RC_BAD_ADDRESS);
    // A failed open leaves the connection closed, whichever way it failed.
    EXPECT_FALSE(connection.isOpen());
}
