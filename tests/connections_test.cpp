// The connections turn by turn: reading a backlog fairly, the end of a
// client's input, the idle limit of the heartbeat, and a connection that
// keeps being refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net.h"
#include "protocol/reason_codes.h"
#include "server/world_server.h"
#include "support/pair_client.h"
#include "support/world_requests.h"
#include "support/world_turns.h"

using wire::Message;
using wire::MessageType;

TEST(Connections, ABacklogIsReadAcrossTurnsWhileOthersAreServed) {
    TurnClock clock;
    ServerConfig config = turnWorldConfig();
    config.readBudgetBytes = 8 * 1024;
    WorldServer server(config, clock.clock());
    PairClient bot(server), speaker(server), listener(server);
    ASSERT_EQ(bot.join("Relay", {.citizen = 7, .password = "secret", .bot = true}), SDK_OK);
    ASSERT_EQ(speaker.join("Speaker"), SDK_OK);
    ASSERT_EQ(listener.join("Listener"), SDK_OK);
    // About 50 KiB of console frames (what the socket pair holds): several
    // turns' budgets.
    std::vector<std::string> relayed;
    for (int i = 0; i < 80; ++i) {
        relayed.push_back(std::to_string(i) + std::string(590, 'r'));
        bot.send(wire::console(0, 0, 0, relayed.back(), {listener.session()}));
    }
    speaker.send(wire::say("meanwhile"));
    server.serveOnce(0);
    // The speaker was served in the first turn, the bot only in part.
    EXPECT_EQ(textsOf(listener.receivedOfType(MessageType::Chat)),
              std::vector<std::string>{"meanwhile"});
    EXPECT_LT(listener.receivedOfType(MessageType::ConsoleMessage).size(), relayed.size());
    EXPECT_GT(listener.receivedOfType(MessageType::ConsoleMessage).size(), 0u);
    for (int turn = 0; turn < 40; ++turn) {
        server.serveOnce(0);
        listener.receive();
    }
    // Everything, in the order sent, nothing refused.
    EXPECT_TRUE(textsOf(listener.receivedOfType(MessageType::ConsoleMessage)) == relayed);
    EXPECT_EQ(listener.receivedOfType(MessageType::ConsoleMessage).size(), relayed.size());
    EXPECT_TRUE(bot.receivedOfType(MessageType::Error).empty());
}

TEST(Connections, AClientThatShutsDownFirstHasItsLastLinesHandledThenIsClosed) {
    TurnClock clock;
    WorldServer server(turnWorldConfig(), clock.clock());
    PairClient listener(server);
    ASSERT_EQ(listener.join("Listener"), SDK_OK);
    int ends[2];
    ASSERT_TRUE(net::socketPair(ends));
    server.adoptClient(ends[1]);
    std::string bytes;
    for (const Message& m : {wire::hello(), wire::login({.name = "Leaver"}), wire::enter("welcome"),
                             wire::say("last words")}) {
        wire::encodeFrame(m, bytes);
    }
    ASSERT_EQ(net::send(ends[0], bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
    net::shutdownSending(ends[0]);
    serveTurns(server);
    // The end of its input closes the connection; what came before it counts.
    wire::FrameReader reader;
    char buffer[4096];
    long n;
    int replies = 0;
    net::setNonBlocking(ends[0]);
    while ((n = net::receive(ends[0], buffer, sizeof buffer)) > 0) {
        reader.append(buffer, static_cast<std::size_t>(n));
        std::string body;
        while (reader.next(body) == wire::FrameReader::Status::Frame) {
            replies += wire::decodeBody(body).value_or(Message{}).type == MessageType::Reply;
        }
    }
    EXPECT_EQ(n, 0);  // closed by the server
    EXPECT_EQ(replies, 3);
    net::close(ends[0]);
    EXPECT_EQ(textsOf(listener.receivedOfType(MessageType::Chat)),
              std::vector<std::string>{"last words"});
    EXPECT_EQ(listener.receivedOfType(MessageType::AvatarLeft).size(), 1u);
    EXPECT_EQ(server.connectionCount(), 1u);
}

TEST(Connections, ASilentSessionLeavesAtTheIdleLimitUnlessItSpeaksVersion1) {
    for (const int idleLimit : {30000, 0}) {
        SCOPED_TRACE(idleLimit);
        TurnClock clock(1500);
        ServerConfig config = turnWorldConfig();
        config.idleTimeoutMs = idleLimit;
        config.loginTimeoutMs = 3600000;
        WorldServer server(config, clock.clock());
        PairClient silent(server), old(server), pinging(server), watcher(server);
        ASSERT_EQ(silent.join("Silent"), SDK_OK);
        ASSERT_EQ(old.join("Old", {.version = 1}), SDK_OK);
        ASSERT_EQ(pinging.join("Pinging"), SDK_OK);
        ASSERT_EQ(watcher.join("Watcher"), SDK_OK);
        // Every 10 s the others say something: a Ping, or a move.
        for (int step = 1; step <= 3; ++step) {
            clock.advance(10000);
            pinging.send(wire::ping());
            watcher.send(wire::ping());
            serveTurns(server);
        }
        // 30 s to the millisecond: looked at on the next whole second.
        EXPECT_FALSE(silent.closed());
        clock.advance(1000);
        pinging.send(wire::ping());
        watcher.send(wire::ping());
        serveTurns(server);
        if (idleLimit != 0) {
            EXPECT_TRUE(silent.closed());
            const Message last = silent.received().back();
            EXPECT_EQ(std::make_pair(last.request, last.code),
                      std::make_pair(MessageType::Ping, static_cast<int>(SDK_RC_TIMEOUT)));
            EXPECT_TRUE(sawLeave(watcher, silent.session()));
        } else {
            EXPECT_FALSE(silent.closed());
        }
        // A minute of silence costs a version 1 session nothing.
        clock.advance(60000);
        serveTurns(server);
        EXPECT_FALSE(old.closed());
        EXPECT_FALSE(sawLeave(watcher, old.session()));
        EXPECT_EQ(old.request(wire::state(0)), SDK_OK);
        EXPECT_FALSE(sawLeave(watcher, pinging.session()) && idleLimit == 0);
    }
}

TEST(Connections, AConnectionRefusedTwentyTimesInATurnIsNotReadForAWhile) {
    TurnClock clock;
    ServerConfig config = limitedWorldConfig();
    config.chatBurst = 1;
    WorldServer server(config, clock.clock());
    PairClient flooder(server, 0, ADDRESS_A), listener(server, 0, ADDRESS_B);
    ASSERT_EQ(flooder.join("Flooder"), SDK_OK);
    ASSERT_EQ(listener.join("Listener"), SDK_OK);
    // In one write: sent one by one, the lines may reach the world over
    // several turns (as they do on Windows), each with its own count.
    for (int i = 0; i < 100; ++i) {
        flooder.queue(wire::say("flood " + std::to_string(i)));
    }
    flooder.flush();
    serveTurns(server);
    // One line within the allowance, then twenty refusals, and the rest is
    // left in the socket: refusing a flood costs the world little.
    EXPECT_EQ(listener.receivedOfType(MessageType::Chat).size(), 1u);
    EXPECT_EQ(refusedLines(flooder), 20);
    // A tenth of a second later it is read again and judged like anyone:
    // twenty more refused, and once its allowance refills a line goes out.
    clock.advance(100);
    serveTurns(server);
    EXPECT_EQ(refusedLines(flooder), 40);
    clock.advance(1000);
    serveTurns(server);
    EXPECT_EQ(listener.receivedOfType(MessageType::Chat).size(), 2u);
}
