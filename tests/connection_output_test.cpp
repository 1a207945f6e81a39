// The connections' output, turn by turn: frames shared by many receivers,
// writing what the sockets take, and the output budgets that hold talkers
// back and drop only the clients that take nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protocol/reason_codes.h"
#include "server/world_server.h"
#include "support/pair_client.h"
#include "support/world_requests.h"
#include "support/world_turns.h"

using wire::Message;
using wire::MessageType;

// A relay's lines are kept once for all their receivers in a turn: each
// receiver still gets them in order among its other messages, also one
// whose socket is full for many turns and reads them only later.
TEST(ConnectionOutput, ConsoleMessagesToManyKeepTheirOrderForAReaderThatFallsBehind) {
    TurnClock clock;
    WorldServer server(turnWorldConfig(), clock.clock());
    PairClient bot(server), speaker(server), reader(server), slow(server, 4096);
    ASSERT_EQ(bot.join("Relay", {.citizen = 7, .password = "secret", .bot = true}), SDK_OK);
    for (auto [client, name] :
         {std::pair{&speaker, "Speaker"}, std::pair{&reader, "Reader"}, std::pair{&slow, "Slow"}}) {
        ASSERT_EQ(client->join(name), SDK_OK) << name;
    }
    std::vector<std::string> relayed, toSlow;
    for (int turn = 0; turn < 60; ++turn) {
        for (int k = 0; k < 3; ++k) {
            const Message console =
                wire::console(0, 0, 0,
                              "line " + std::to_string(turn) + "." + std::to_string(k) + " " +
                                  std::string(300, 'r'),
                              {reader.session(), slow.session(), bot.session()});
            bot.queue(console);
            relayed.push_back(console.text);
            toSlow.push_back(console.text);
        }
        bot.flush();
        serveTurns(server, 1);
        const std::string whisper = "whisper " + std::to_string(turn);
        speaker.send(wire::whisper(slow.session(), whisper));
        toSlow.push_back(whisper);
        serveTurns(server, 1);
        reader.receive();
    }
    for (int i = 0;
         i < 400 && slow.receivedOfType(MessageType::ConsoleMessage).size() < relayed.size(); ++i) {
        serveTurns(server, 1);
        slow.receive();
    }
    std::vector<std::string> slowGot;
    for (const Message& m : slow.received()) {
        if (m.type == MessageType::ConsoleMessage || m.type == MessageType::Chat) {
            slowGot.push_back(m.text);
        }
    }
    EXPECT_EQ(slowGot, toSlow);
    EXPECT_EQ(textsOf(reader.receivedOfType(MessageType::ConsoleMessage)), relayed);
    EXPECT_TRUE(bot.receivedOfType(MessageType::ConsoleMessage).empty());  // not to itself
    EXPECT_TRUE(errorsOf(bot.received()).empty());
    for (int turn = 0; turn < 4; ++turn) {
        serveTurns(server, 1);
        reader.receive();
        slow.receive();
    }
    EXPECT_EQ(server.heldOutputBytes(), 0u);
}

TEST(ConnectionOutput, ManyMovingAtOnceAreHeldBackLikeTalkersNotLetPastTheBudget) {
    // Moves reach the others together at a turn's end; a turn in which
    // many move at once must still be weighed by the output budget while
    // input is read, so that readers are slowed down, not dropped.
    TurnClock clock;
    ServerConfig config = turnWorldConfig();
    config.maxOutputBytes = 1 << 20;
    config.maxTotalOutputBytes = 1 << 20;  // a public world's share per member, about
    WorldServer server(config, clock.clock());
    constexpr int MOVERS = 60, MOVES = 40;  // each within its burst of moves
    std::vector<std::unique_ptr<PairClient>> movers;
    for (int i = 0; i < MOVERS; ++i) {
        movers.push_back(std::make_unique<PairClient>(server, 4096));
        std::string name = "Mover";
        name += std::to_string(i);
        ASSERT_EQ(movers.back()->join(name), SDK_OK) << name;
        for (auto& mover : movers) {
            mover->receive();
        }
    }
    for (auto& mover : movers) {
        for (int k = 1; k <= MOVES; ++k) {
            mover->send(wire::state(k));
        }
    }
    std::size_t most = 0;
    for (int turn = 0; turn < 400; ++turn) {
        clock.advance(10);
        for (auto& mover : movers) {
            mover->flush();
        }
        server.serveOnce(0);
        most = std::max(most, server.heldOutputBytes());
        for (auto& mover : movers) {
            mover->receive();
        }
    }
    EXPECT_LE(most, config.maxTotalOutputBytes);
    for (auto& mover : movers) {
        EXPECT_FALSE(mover->closed());
        EXPECT_EQ(mover->receivedOfType(MessageType::AvatarMoved).size(),
                  static_cast<std::size_t>((MOVERS - 1) * MOVES));
    }
}

TEST(ConnectionOutput, RoomToWriteIsWatchedOnlyWhileOutputWaits) {
    TurnClock clock;
    WorldServer server(turnWorldConfig(), clock.clock());
    PairClient speaker(server), slow(server, 4096);
    ASSERT_EQ(speaker.join("Speaker"), SDK_OK);
    ASSERT_EQ(slow.join("Slow"), SDK_OK);
    EXPECT_EQ(server.waitingToWrite(), 0u);
    std::vector<std::string> said;
    for (int i = 0; i < 100; ++i) {
        said.push_back(std::string(400, 's') + std::to_string(i));
        speaker.send(wire::say(said.back()));
    }
    serveTurns(server);
    EXPECT_EQ(server.waitingToWrite(), 1u);  // the slow reader's socket is full
    EXPECT_GT(server.heldOutputBytes(), 0u);
    for (int turn = 0; turn < 200 && server.heldOutputBytes() > 0; ++turn) {
        slow.receive();
        server.serveOnce(0);
    }
    EXPECT_EQ(server.heldOutputBytes(), 0u);
    EXPECT_EQ(server.waitingToWrite(), 0u);
    EXPECT_EQ(textsOf(slow.receivedOfType(MessageType::Chat)), said);
}

// A world whose output budget a few hundred lines fill, citizen 7 its bot,
// with no chat limit to slow the talkers.
namespace {

// A world whose output budget a few hundred lines fill.
ServerConfig smallOutputBudgetConfig() {
    ServerConfig config = turnWorldConfig();
    config.maxOutputBytes = 1 << 20;
    config.maxTotalOutputBytes = 64 * 1024;
    return config;
}

}  // namespace

// A relay whose input the world holds back stops reading once it cannot
// send; that stall is the world's doing and must not cost it its place.
TEST(ConnectionOutput, ABotHeldBackWithTheOthersIsNotDroppedForTheStallThatCaused) {
    TurnClock clock;
    const ServerConfig config = smallOutputBudgetConfig();
    WorldServer server(config, clock.clock());
    PairClient bot(server, 4096), talker(server, 4096), deaf(server, 4096);
    ASSERT_EQ(bot.join("Relay", {.citizen = 7, .password = "secret", .bot = true}), SDK_OK);
    ASSERT_EQ(talker.join("Talker"), SDK_OK);
    ASSERT_EQ(deaf.join("Deaf"), SDK_OK);
    const Message console =
        wire::console(0, 0, 0, std::string(500, 'r'), {talker.session(), deaf.session()});
    const std::string line(400, 's');
    // The talker talks and the bot relays, flat out; the deaf never reads,
    // and the bot reads nothing for its first 3 s.
    for (int i = 0; i < 600; ++i) {
        clock.advance(10);
        talker.queue(wire::say(line));
        talker.flush();
        bot.queue(console);
        bot.flush();
        server.serveOnce(0);
        talker.receive();
        if (i >= 300) {
            bot.receive();
        }
    }
    EXPECT_TRUE(deaf.closed());
    EXPECT_FALSE(talker.closed());
    EXPECT_FALSE(bot.closed());
    EXPECT_LE(server.heldOutputBytes(), config.maxTotalOutputBytes);
}

TEST(ConnectionOutput, AFullWorldHoldsBackTalkersAndDropsOnlyThoseWhoTakeNothing) {
    TurnClock clock;
    const ServerConfig config = smallOutputBudgetConfig();
    WorldServer server(config, clock.clock());
    PairClient speaker(server), reader(server, 4096), bot(server, 4096), big(server, 4096);
    auto small = std::make_unique<PairClient>(server, 4096);
    ASSERT_EQ(bot.join("Relay", {.citizen = 7, .password = "secret", .bot = true}), SDK_OK);
    for (auto [client, name] : {std::pair{&speaker, "Speaker"}, std::pair{&reader, "Reader"},
                                std::pair{&big, "Big"}, std::pair{small.get(), "Small"}}) {
        ASSERT_EQ(client->join(name), SDK_OK) << name;
    }
    const std::string line(400, 'x');
    std::vector<std::string> said;
    std::size_t most = 0;
    int heldTurns = 0;
    auto turn = [&] {
        clock.advance(10);
        speaker.flush();  // a talker held back waits with what it has to say
        server.serveOnce(0);
        reader.receive();
        bot.receive();
        most = std::max(most, server.heldOutputBytes());
        // Held back, the world wakes by itself before a stalled client is
        // due to go, whatever else it waits for.
        if (server.holdingBack()) {
            ++heldTurns;
            EXPECT_LE(server.nextDeadline() - clock.now(), 2000);
        }
    };
    // A relay coming back in the hold is let in.
    PairClient late(server);
    auto lateBotJoins = [&] {
        if (server.holdingBack() && late.session() == 0) {
            EXPECT_EQ(
                late.join("Late", {.citizen = 7, .password = "secret", .bot = true, .world = ""}),
                SDK_OK);
        }
    };
    // Neither Big nor Small reads, and Big stopped first. The speaker says
    // more than the world's output may hold, as fast as it can.
    for (int i = 0; i < 60; ++i) {
        speaker.send(wire::whisper(big.session(), line));
        turn();
    }
    for (int i = 0; i < 200; ++i) {
        said.push_back(line + std::to_string(i));
        speaker.send(wire::say(said.back()));
        turn();
        lateBotJoins();
    }
    for (int i = 0; i < 1000 && reader.receivedOfType(MessageType::Chat).size() < said.size();
         ++i) {
        turn();
    }
    EXPECT_LE(most, config.maxTotalOutputBytes);
    EXPECT_GT(heldTurns, 0);
    EXPECT_NE(late.session(), 0);
    // The speaker was slowed, not refused: every line reached those who read.
    EXPECT_TRUE(errorsOf(speaker.received()).empty());
    EXPECT_EQ(textsOf(reader.receivedOfType(MessageType::Chat)), said);
    EXPECT_EQ(textsOf(bot.receivedOfType(MessageType::Chat)), said);
    // Those that took nothing went, the one stalled longest first.
    std::vector<int> left;
    for (const Message& m : reader.receivedOfType(MessageType::AvatarLeft)) {
        left.push_back(m.session);
    }
    EXPECT_EQ(left, (std::vector<int>{big.session(), small->session()}));
    EXPECT_TRUE(big.closed());
    EXPECT_TRUE(small->closed());
    EXPECT_FALSE(reader.closed());
    EXPECT_FALSE(bot.closed());
    // What a client held is given back when it goes.
    small.reset();
    for (int i = 0; i < 4; ++i) {
        turn();
    }
    EXPECT_EQ(server.heldOutputBytes(), 0u);
}
