// The world's logins turn by turn: a connection refused too often is
// closed, and its address waits longer after each refusal.

#include <gtest/gtest.h>

#include "protocol/reason_codes.h"
#include "server/world_server.h"
#include "support/pair_client.h"
#include "support/world_requests.h"
#include "support/world_turns.h"

using wire::Message;
using wire::MessageType;

TEST(WorldLogins, RefusedLoginsCloseTheConnectionAndMakeTheAddressWaitLongerEachTime) {
    TurnClock clock;
    WorldServer server(limitedWorldConfig(), clock.clock());
    // Three refusals on one connection, then it is closed.
    PairClient guesser(server, 0, ADDRESS_A);
    ASSERT_EQ(guesser.request(wire::hello()), SDK_OK);
    EXPECT_EQ(guesser.request(wire::login({.citizen = 7, .password = "guess1", .name = "Guesser"})),
              SDK_RC_BAD_CREDENTIALS);
    EXPECT_EQ(guesser.request(wire::login({.citizen = 7, .password = "guess2", .name = "Guesser"})),
              SDK_RC_BAD_CREDENTIALS);
    EXPECT_FALSE(guesser.closed());
    EXPECT_EQ(guesser.request(wire::login({.citizen = 7, .password = "guess3", .name = "Guesser"})),
              SDK_RC_BAD_CREDENTIALS);
    EXPECT_TRUE(guesser.closed());
    // Three failures are free; from the fourth the address waits 1 s, then
    // 2 s, and a login in the wait is not even looked at, a right one
    // neither. Another address is not held up.
    struct Step {
        long long advanceMs;
        const char* password;
        int code;
    };
    const Step steps[] = {
        {0, "guess4", SDK_RC_BAD_CREDENTIALS},  // now a wait of 1 s
        {999, "secret", SDK_RC_RATE_LIMITED},  {1, "guess5", SDK_RC_BAD_CREDENTIALS},  // now 2 s
        {1999, "secret", SDK_RC_RATE_LIMITED}, {1, "secret", SDK_OK},
    };
    for (const Step& step : steps) {
        clock.advance(step.advanceMs);
        PairClient client(server, 0, ADDRESS_A);
        ASSERT_EQ(client.request(wire::hello()), SDK_OK);
        EXPECT_EQ(
            client.request(wire::login({.citizen = 7, .password = step.password, .name = "Bot"})),
            step.code)
            << step.password;
        PairClient bystander(server, 0, ADDRESS_B);
        ASSERT_EQ(bystander.request(wire::hello()), SDK_OK);
        EXPECT_EQ(bystander.request(wire::login({.citizen = 0, .password = "", .name = "Tourist"})),
                  SDK_OK);
    }
}
