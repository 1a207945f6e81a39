// The world's rules for what is said, turn by turn: the chat allowance of
// said, whispered and broadcast lines, and who hears every line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/reason_codes.h"
#include "server/world_server.h"
#include "support/pair_client.h"
#include "support/world_requests.h"
#include "support/world_turns.h"

using wire::Message;
using wire::MessageType;

TEST(WorldSpeech, ChatLinesPastTheBurstAreRefusedUntilTheAllowanceRefills) {
    TurnClock clock;
    ServerConfig config = turnWorldConfig();
    config.chatRate = 2;
    config.chatBurst = 3;
    WorldServer server(config, clock.clock());
    PairClient speaker(server), listener(server), bot(server);
    ASSERT_EQ(speaker.join("Speaker", {.citizen = 7, .password = "secret"}), SDK_OK);
    ASSERT_EQ(listener.join("Listener"), SDK_OK);
    // The bot logs in as the same citizen as the speaker, so only its bot login sets its console
    // lines apart.
    ASSERT_EQ(bot.join("Relay", {.citizen = 7, .password = "secret", .bot = true}), SDK_OK);
    // Said, whispered and broadcast lines share one allowance.
    speaker.send(wire::say("1"));
    speaker.send(wire::whisper(listener.session(), "2"));
    speaker.send(wire::broadcast("3"));
    speaker.send(wire::say("4"));
    speaker.send(wire::whisper(listener.session(), "5"));
    // All five lines are served at one clock time, so none of them gains any allowance from time
    // passing.
    serveTurns(server);
    clock.advance(499);  // just short of one more line at 2 a second
    speaker.send(wire::say("6"));
    serveTurns(server);
    clock.advance(1);
    speaker.send(wire::say("7"));
    serveTurns(server);
    // Each refused line gets its own rate-limit error, in the order it was sent: 4, 5, then 6.
    EXPECT_EQ(errorsOf(speaker.received()),
              (std::vector<std::pair<MessageType, int>>{{MessageType::Say, SDK_RC_RATE_LIMITED},
                                                        {MessageType::Whisper, SDK_RC_RATE_LIMITED},
                                                        {MessageType::Say, SDK_RC_RATE_LIMITED}}));
    EXPECT_EQ(textsOf(listener.receivedOfType(MessageType::Chat)),
              (std::vector<std::string>{"1", "2", "3", "7"}));
    // Console messages (the bot's relay) have no such limit.
    const Message console = wire::console(0, 0, 0, "relayed", {listener.session()});
    // Thirty console lines is ten times the burst of 3, so with no allowance for them all 30 must
    // arrive and none may be refused.
    for (int i = 0; i < 30; ++i) {
        bot.send(console);
    }
    serveTurns(server);
    EXPECT_EQ(listener.receivedOfType(MessageType::ConsoleMessage).size(), 30u);
    EXPECT_TRUE(errorsOf(bot.received()).empty());
}

// With a burst of 1, any working limit would refuse most of the 100 lines; all of them arriving
// shows the limit is off.
TEST(WorldSpeech, AChatRateOfZeroSwitchesTheLimitOff) {
    TurnClock clock;
    ServerConfig config = turnWorldConfig();
    config.chatRate = 0;
    config.chatBurst = 1;
    WorldServer server(config, clock.clock());
    PairClient speaker(server), listener(server);
    ASSERT_EQ(speaker.join("Speaker"), SDK_OK);
    ASSERT_EQ(listener.join("Listener"), SDK_OK);
    for (int i = 0; i < 100; ++i) {
        speaker.send(wire::say("line " + std::to_string(i)));
    }
    serveTurns(server);
    EXPECT_TRUE(errorsOf(speaker.received()).empty());
    EXPECT_EQ(listener.receivedOfType(MessageType::Chat).size(), 100u);
}

TEST(WorldSpeech, HearingAllIsForTheBotsOwnWorld) {
    TurnClock clock;
    WorldServer server(turnWorldConfig(), clock.clock());
    PairClient speaker(server), here(server), elsewhere(server);
    ASSERT_EQ(speaker.join("Speaker"), SDK_OK);
    // Two hearing-all bots: one in the speaker's world, one in another.
    for (auto [bot, world] : {std::pair{&here, "welcome"}, std::pair{&elsewhere, "other"}}) {
        ASSERT_EQ(
            bot->join(
                "Relay",
                {.citizen = 7, .password = "secret", .bot = true, .hearAll = true, .world = world}),
            SDK_OK);
        // Both bots send the same state request, so their world is the only thing that sets them
        // apart.
        ASSERT_EQ(bot->request(wire::state(900000, 0, 900000)), SDK_OK);
    }
    speaker.send(wire::say("far and wide"));
    serveTurns(server);
    EXPECT_EQ(textsOf(here.receivedOfType(MessageType::Chat)),
              std::vector<std::string>{"far and wide"});
    EXPECT_TRUE(elsewhere.receivedOfType(MessageType::Chat).empty());
}
