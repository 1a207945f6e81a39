// The rules a login is judged by: credentials, a name that cannot pass for
// another's or forge a log line, who may hear a whole world, and the places
// kept for bots and citizens.

#include <gtest/gtest.h>

#include "protocol/reason_codes.h"
#include "server/world_server.h"
#include "support/pair_client.h"
#include "support/world_requests.h"
#include "support/world_turns.h"

using wire::Message;
using wire::MessageType;

TEST(LoginRules, LoginNeedsTheRightPasswordAndAPlainName) {
    TurnClock clock;
    ServerConfig config = turnWorldConfig();
    config.citizens = {{6, "plain"}, {7, "secret"}, {8, "p w\xE9"}};
    config.bots = {7, 8};
    WorldServer server(config, clock.clock());
    struct Case {
        const char* name;
        int citizen;
        const char* password;
        bool bot;
        int code;
        bool hearAll = false;
    } cases[] = {
        {"Ann", 0, "", false, SDK_OK},
        {"Ann", 0, "x", false, SDK_RC_BAD_CREDENTIALS},
        {"Cit", 7, "secret", false, SDK_OK},
        {"Cit", 7, "Secret", false, SDK_RC_BAD_CREDENTIALS},
        {"Cit", 8, "p w\xE9", false, SDK_OK},
        {"Bot", 7, "secret", true, SDK_OK},
        {"Bot", 0, "", true, SDK_RC_BAD_CREDENTIALS},
        {"Bot", 9, "secret", true, SDK_RC_BAD_CREDENTIALS},
        // Only the citizens the operator named may log in as bots.
        {"Bot", 6, "plain", true, SDK_RC_NOT_ALLOWED},
        {"Cit", 6, "plain", false, SDK_OK},
        {"Tab\tName", 0, "", false, SDK_RC_INVALID_TEXT},
        {"Line\nName", 7, "secret", true, SDK_RC_INVALID_TEXT},
        {"Del\x7FName", 0, "", false, SDK_RC_INVALID_TEXT},
        {"[Fake]", 0, "", false, SDK_RC_INVALID_TEXT},
        {"", 0, "", false, SDK_RC_INVALID_TEXT},
        // Names that would begin a log line like a whisper or a console message.
        {"whisper from Alice", 0, "", false, SDK_RC_INVALID_TEXT},
        {"WhisPer FROM", 7, "secret", false, SDK_RC_INVALID_TEXT},
        {"global chat", 0, "", false, SDK_RC_INVALID_TEXT},
        {"GLOBAL CHATTER", 7, "secret", true, SDK_RC_INVALID_TEXT},
        {"whisperer", 0, "", false, SDK_OK},
        {"Bob whisper from", 0, "", false, SDK_OK},
        {"global", 0, "", false, SDK_OK},
        // Hearing the whole world is for bots only.
        {"Tourist", 0, "", false, SDK_RC_NOT_ALLOWED, true},
        {"Cit", 7, "secret", false, SDK_RC_NOT_ALLOWED, true},
        {"Bot", 7, "secret", true, SDK_OK, true},
    };
    for (const Case& c : cases) {
        PairClient client(server);
        EXPECT_EQ(client.join(c.name, {.citizen = c.citizen,
                                       .password = c.password,
                                       .bot = c.bot,
                                       .hearAll = c.hearAll,
                                       .world = ""}),
                  c.code)
            << c.name << " " << c.citizen << " " << c.password << " " << c.hearAll;
    }
}

TEST(LoginRules, TouristsCannotTakeThePlacesKeptForBotsAndCitizens) {
    TurnClock clock;
    ServerConfig config = limitedWorldConfig();
    config.maxClients = 4;
    config.reservedPlaces = 1;
    WorldServer server(config, clock.clock());
    PairClient one(server, 0, ADDRESS_A), two(server, 0, ADDRESS_A), three(server, 0, ADDRESS_B);
    ASSERT_EQ(one.join("One"), SDK_OK);
    ASSERT_EQ(two.join("Two"), SDK_OK);
    ASSERT_EQ(three.join("Three"), SDK_OK);
    // The last place is not a tourist's: refused as full, and closed.
    PairClient fourth(server, 0, ADDRESS_B);
    EXPECT_EQ(fourth.join("Fourth"), SDK_RC_SERVER_FULL);
    EXPECT_TRUE(fourth.closed());
    PairClient bot(server, 0, ADDRESS_B);
    EXPECT_EQ(bot.join("Relay", {.citizen = 7, .password = "secret", .bot = true}), SDK_OK);
}
