// The waits after refused logins: the guessed citizen and the guessing
// address wait, everyone else does not.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "protocol/reason_codes.h"
#include "server/world_server.h"
#include "support/pair_client.h"
#include "support/world_requests.h"
#include "support/world_turns.h"

using wire::Message;
using wire::MessageType;

namespace {

// A fresh connection from `address` that logs in; its Login's reason code.
int tryLogin(WorldServer& server, std::uint32_t address, int citizen, const std::string& password,
             bool bot = false) {
    PairClient client(server, 0, address);
    return client.join(bot ? "Relay" : "Someone",
                       {.citizen = citizen, .password = password, .bot = bot, .world = ""});
}

}  // namespace

TEST(LoginWaits, RefusedLoginsSlowTheGuessedCitizenAndTheGuessingPairNotTheOthers) {
    TurnClock clock;
    ServerConfig config = limitedWorldConfig();
    config.citizens = {{7, "secret"}, {8, "other"}};
    WorldServer server(config, clock.clock());
    constexpr std::uint32_t ELSEWHERE = 0x0a000100;  // 10.0.1.0 and on: one guess each
    // The bot has logged in from A before: A is where its citizen lives.
    ASSERT_EQ(tryLogin(server, ADDRESS_A, 7, "secret", true), SDK_OK);
    for (int i = 0; i < 5; ++i) {
        tryLogin(server, ADDRESS_A, 8, "guess");      // someone at A guesses citizen 8
        tryLogin(server, ELSEWHERE + i, 7, "guess");  // and guesses at 7 from five addresses
        tryLogin(server, ADDRESS_B, 99, "guess");     // and at numbers that are nobody's
    }
    struct Case {
        std::uint32_t address;
        int citizen;
        const char* password;
        bool bot;
        int code;
        const char* why;
    };
    const Case cases[] = {
        {ADDRESS_A, 7, "secret", true, SDK_OK, "the guesses at A were at another citizen"},
        {ADDRESS_A, 0, "", false, SDK_OK, "a tourist at A is nobody's target"},
        {ADDRESS_A, 8, "other", false, SDK_RC_RATE_LIMITED, "8 waits at the guessing address"},
        {ADDRESS_B, 8, "other", false, SDK_RC_RATE_LIMITED, "and everywhere it has not lived"},
        {ELSEWHERE + 9, 7, "secret", false, SDK_RC_RATE_LIMITED,
         "five guesses from five addresses count as one address's"},
        {ADDRESS_B, 98, "x", false, SDK_RC_RATE_LIMITED, "unknown numbers share one wait at B"},
        {ADDRESS_B, 7, "secret", true, SDK_RC_RATE_LIMITED, "B is no home of 7's"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tryLogin(server, c.address, c.citizen, c.password, c.bot), c.code) << c.why;
    }
    // The longest wait passes, and the right password is let in everywhere.
    clock.advance(60000);
    EXPECT_EQ(tryLogin(server, ADDRESS_B, 8, "other"), SDK_OK);
    EXPECT_EQ(tryLogin(server, ELSEWHERE + 9, 7, "secret", true), SDK_OK);
}
