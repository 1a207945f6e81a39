// What the sessions of one client address may do together, turn by turn on
// a clock that moves only when told: lines, moves and entries shared
// between them, and so many connections and sessions at once.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/reason_codes.h"
#include "server/world_server.h"
#include "support/pair_client.h"
#include "support/world_requests.h"
#include "support/world_turns.h"

using wire::Message;
using wire::MessageType;

TEST(AddressAllowances, SessionsOfOneAddressShareWhatTwoSessionsMaySayMoveAndEnter) {
    TurnClock clock;
    WorldServer server(limitedWorldConfig(), clock.clock());
    // Three sessions of A (each within its own allowance), one of B, one of
    // an exempt address; all in "welcome" (entering used one entry each).
    std::vector<std::unique_ptr<PairClient>> a;
    for (int i = 0; i < 3; ++i) {
        a.push_back(std::make_unique<PairClient>(server, 0, ADDRESS_A));
        std::string name = "A";  // appended, not "A" + ...: GCC 12 warns falsely on that at -O2
        name += std::to_string(i);
        ASSERT_EQ(a.back()->join(name), i < 2 ? SDK_OK : SDK_RC_RATE_LIMITED);
    }
    PairClient b(server, 0, ADDRESS_B), exempt(server, 0, EXEMPT_ADDRESS);
    ASSERT_EQ(b.join("B"), SDK_OK);
    ASSERT_EQ(exempt.join("Exempt"), SDK_OK);
    // A's address had 2 entries a burst, so its third session stood outside;
    // a second later there is one more.
    clock.advance(1000);
    ASSERT_EQ(a[2]->request(wire::enter("welcome")), SDK_OK);

    // Lines: each session of A says its own burst of 2; the address's burst
    // is 4 in all, so two of the six are refused. B and the exempt address
    // keep their own.
    for (auto& client : a) {
        client->send(wire::say("a"));
        client->send(wire::say("a"));
    }
    for (PairClient* client : {&b, &exempt}) {
        client->send(wire::say("b"));
        client->send(wire::say("b"));
    }
    serveTurns(server);
    EXPECT_EQ(refusedLines(*a[0]) + refusedLines(*a[1]) + refusedLines(*a[2]), 2);
    EXPECT_EQ(refusedLines(b) + refusedLines(exempt), 0);

    // Moves: the same shape, answered in the reply.
    int movesRefused = 0;
    for (auto& client : a) {
        for (int i = 0; i < 2; ++i) {
            movesRefused += client->request(wire::state(i)) == SDK_RC_RATE_LIMITED ? 1 : 0;
        }
    }
    EXPECT_EQ(movesRefused, 2);
    EXPECT_EQ(b.request(wire::state(5)), SDK_OK);
    // One session is held to its own allowance wherever it comes from.
    EXPECT_EQ(exempt.request(wire::state(1)), SDK_OK);
    EXPECT_EQ(exempt.request(wire::state(2)), SDK_OK);
    EXPECT_EQ(exempt.request(wire::state(3)), SDK_RC_RATE_LIMITED);

    // Entries refill with time like the rest: A has one left.
    EXPECT_EQ(a[0]->request(wire::enter("other")), SDK_OK);
    EXPECT_EQ(a[1]->request(wire::enter("other")), SDK_RC_RATE_LIMITED);
    clock.advance(1000);
    EXPECT_EQ(a[1]->request(wire::enter("other")), SDK_OK);
}

TEST(AddressAllowances, AnAddressHasSoManyConnectionsAtOnceAndSoManyASecond) {
    TurnClock clock;
    ServerConfig config = limitedWorldConfig();
    config.addressConnections = 2;
    config.connects = {1, 2};
    WorldServer server(config, clock.clock());
    auto first = std::make_unique<PairClient>(server, 0, ADDRESS_A);
    PairClient second(server, 0, ADDRESS_A), third(server, 0, ADDRESS_A);
    serveTurns(server);
    EXPECT_FALSE(first->closed());
    EXPECT_FALSE(second.closed());
    // The third is told why and closed at once, without a place.
    EXPECT_TRUE(third.closed());
    ASSERT_EQ(third.received().size(), 1u);
    EXPECT_EQ(third.received()[0].type, MessageType::Error);
    EXPECT_EQ(third.received()[0].code, SDK_RC_RATE_LIMITED);
    EXPECT_EQ(server.connectionCount(), 2u);
    // Another address is not held to A's count.
    PairClient other(server, 0, ADDRESS_B);
    EXPECT_EQ(other.join("B"), SDK_OK);
    // A place of A's that is freed may be taken again once the address has
    // a connection a second left (2 at once, then 1 a second).
    first.reset();
    serveTurns(server);
    PairClient again(server, 0, ADDRESS_A);
    EXPECT_TRUE(again.closed());
    ASSERT_EQ(again.received().size(), 1u);
    EXPECT_EQ(again.received()[0].code, SDK_RC_RATE_LIMITED);
    clock.advance(1000);
    PairClient later(server, 0, ADDRESS_A);
    EXPECT_EQ(later.join("Later"), SDK_OK);
}

TEST(AddressAllowances, SessionsCountAgainstTheirCitizenSoTouristsAtTheAddressLeaveTheBotRoom) {
    TurnClock clock;
    ServerConfig config = limitedWorldConfig();
    config.addressConnections = 2;
    config.connects = {100, 100};
    config.entries = {0.001, 1};
    WorldServer server(config, clock.clock());
    // Two tourists at A hold the address's sessions and spend its entries
    // (a share of 2 entries).
    PairClient one(server, 0, ADDRESS_A), two(server, 0, ADDRESS_A);
    ASSERT_EQ(one.join("One"), SDK_OK);
    ASSERT_EQ(two.join("Two"), SDK_OK);
    PairClient third(server, 0, ADDRESS_A);
    EXPECT_EQ(third.join("Third", {.world = ""}), SDK_RC_RATE_LIMITED);
    // Two connections at A wait without logging in; a third arrival makes
    // the oldest of them give way, told why.
    PairClient silentOne(server, 0, ADDRESS_A), silentTwo(server, 0, ADDRESS_A);
    serveTurns(server);
    PairClient bot(server, 0, ADDRESS_A);
    serveTurns(server);
    EXPECT_TRUE(silentOne.closed());
    ASSERT_FALSE(silentOne.receivedOfType(MessageType::Error).empty());
    EXPECT_EQ(silentOne.receivedOfType(MessageType::Error)[0].code, SDK_RC_RATE_LIMITED);
    EXPECT_FALSE(silentTwo.closed());
    // The bot logs in, and enters on its citizen's own share.
    EXPECT_EQ(bot.join("Relay", {.citizen = 7, .password = "secret", .bot = true}), SDK_OK);
}
