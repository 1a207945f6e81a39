// What one session and one client address may do in the world, turn by
// turn on a clock that moves only when told: lines, moves, entries, logins,
// connections, and the places kept for bots and citizens.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/reason_codes.h"
#include "server/world_server.h"
#include "support/pair_client.h"
#include "support/world_requests.h"

using wire::Message;
using wire::MessageType;

namespace {

long long allowanceNow = 1000;
long long allowanceClock() {
    return allowanceNow;
}

ServerConfig allowanceConfig() {
    ServerConfig config;
    config.worlds = {"welcome", "other"};
    config.citizens = {{7, "secret"}};
    config.bots = {7};
    config.chatRate = 1;
    config.chatBurst = 2;
    config.moves = {1, 2};
    config.entries = {1, 1};
    config.addressShare = 2;
    config.connects = {1, 100};
    config.exempt = {EXEMPT_ADDRESS};
    // The clients here come from other hosts with the plain login, which
    // the world takes from them only when allowed: these cases are about
    // allowances, not passwords.
    config.plainPasswords = true;
    config.logToStderr = false;
    return config;
}

}  // namespace

TEST(WorldAllowances, SessionsOfOneAddressShareWhatTwoSessionsMaySayMoveAndEnter) {
    allowanceNow = 1000;
    WorldServer server(allowanceConfig(), allowanceClock);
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
    allowanceNow += 1000;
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
    allowanceNow += 1000;
    EXPECT_EQ(a[1]->request(wire::enter("other")), SDK_OK);
}

TEST(WorldAllowances, AnAddressHasSoManyConnectionsAtOnceAndSoManyASecond) {
    allowanceNow = 1000;
    ServerConfig config = allowanceConfig();
    config.addressConnections = 2;
    config.connects = {1, 2};
    WorldServer server(config, allowanceClock);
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
    allowanceNow += 1000;
    PairClient later(server, 0, ADDRESS_A);
    EXPECT_EQ(later.join("Later"), SDK_OK);
}

TEST(WorldAllowances, RefusedLoginsCloseTheConnectionAndMakeTheAddressWaitLongerEachTime) {
    allowanceNow = 1000;
    WorldServer server(allowanceConfig(), allowanceClock);
    // Three refusals on one connection, then it is closed.
    PairClient guesser(server, 0, ADDRESS_A);
    ASSERT_EQ(guesser.request(wire::hello()), SDK_OK);
    EXPECT_EQ(guesser.request(wire::login({.citizen = 7, .password = "guess1", .name = "Guesser"})), SDK_RC_BAD_CREDENTIALS);
    EXPECT_EQ(guesser.request(wire::login({.citizen = 7, .password = "guess2", .name = "Guesser"})), SDK_RC_BAD_CREDENTIALS);
    EXPECT_FALSE(guesser.closed());
    EXPECT_EQ(guesser.request(wire::login({.citizen = 7, .password = "guess3", .name = "Guesser"})), SDK_RC_BAD_CREDENTIALS);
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
        allowanceNow += step.advanceMs;
        PairClient client(server, 0, ADDRESS_A);
        ASSERT_EQ(client.request(wire::hello()), SDK_OK);
        EXPECT_EQ(client.request(wire::login({.citizen = 7, .password = step.password, .name = "Bot"})), step.code) << step.password;
        PairClient bystander(server, 0, ADDRESS_B);
        ASSERT_EQ(bystander.request(wire::hello()), SDK_OK);
        EXPECT_EQ(bystander.request(wire::login({.citizen = 0, .password = "", .name = "Tourist"})), SDK_OK);
    }
}

TEST(WorldAllowances, TouristsCannotTakeThePlacesKeptForBotsAndCitizens) {
    allowanceNow = 1000;
    ServerConfig config = allowanceConfig();
    config.maxClients = 4;
    config.reservedPlaces = 1;
    WorldServer server(config, allowanceClock);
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

TEST(WorldAllowances, AConnectionRefusedTwentyTimesInATurnIsNotReadForAWhile) {
    allowanceNow = 1000;
    ServerConfig config = allowanceConfig();
    config.chatBurst = 1;
    WorldServer server(config, allowanceClock);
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
    allowanceNow += 100;
    serveTurns(server);
    EXPECT_EQ(refusedLines(flooder), 40);
    allowanceNow += 1000;
    serveTurns(server);
    EXPECT_EQ(listener.receivedOfType(MessageType::Chat).size(), 2u);
}

namespace {

// A fresh connection from `address` that logs in; its Login's reason code.
int tryLogin(WorldServer& server, std::uint32_t address, int citizen, const std::string& password,
             bool bot = false) {
    PairClient client(server, 0, address);
    return client.join(bot ? "Relay" : "Someone",
                       {.citizen = citizen, .password = password, .bot = bot, .world = ""});
}

}  // namespace

TEST(WorldAllowances, RefusedLoginsSlowTheGuessedCitizenAndTheGuessingPairNotTheOthers) {
    allowanceNow = 1000;
    ServerConfig config = allowanceConfig();
    config.citizens = {{7, "secret"}, {8, "other"}};
    WorldServer server(config, allowanceClock);
    constexpr std::uint32_t ELSEWHERE = 0x0a000100;  // 10.0.1.0 and on: one guess each
    // The bot has logged in from A before: A is where its citizen lives.
    ASSERT_EQ(tryLogin(server, ADDRESS_A, 7, "secret", true), SDK_OK);
    for (int i = 0; i < 5; ++i) {
        tryLogin(server, ADDRESS_A, 8, "guess");  // someone at A guesses citizen 8
        tryLogin(server, ELSEWHERE + i, 7, "guess");  // and guesses at 7 from five addresses
        tryLogin(server, ADDRESS_B, 99, "guess");  // and at numbers that are nobody's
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
    allowanceNow += 60000;
    EXPECT_EQ(tryLogin(server, ADDRESS_B, 8, "other"), SDK_OK);
    EXPECT_EQ(tryLogin(server, ELSEWHERE + 9, 7, "secret", true), SDK_OK);
}

TEST(WorldAllowances, SessionsCountAgainstTheirCitizenSoTouristsAtTheAddressLeaveTheBotRoom) {
    allowanceNow = 1000;
    ServerConfig config = allowanceConfig();
    config.addressConnections = 2;
    config.connects = {100, 100};
    config.entries = {0.001, 1};
    WorldServer server(config, allowanceClock);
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

TEST(WorldAllowances, PingsPastTheirAllowanceAreRefusedAndAFloodIsNotRead) {
    allowanceNow = 1000;
    WorldServer server(allowanceConfig(), allowanceClock);
    PairClient flooder(server, 0, ADDRESS_A);
    ASSERT_EQ(flooder.join("Flooder", {.world = ""}), SDK_OK);
    for (int i = 0; i < 100; ++i) {
        flooder.queue(wire::ping());
    }
    flooder.flush();
    serveTurns(server);
    // Ten answered (the burst), twenty refused, the rest left unread.
    EXPECT_EQ(flooder.receivedOfType(MessageType::Pong).size(), 10u);
    EXPECT_EQ(flooder.receivedOfType(MessageType::Error).size(), 20u);
    allowanceNow += 2000;
    serveTurns(server);
    EXPECT_EQ(flooder.receivedOfType(MessageType::Pong).size(), 12u);
}

TEST(WorldAllowances, ATouristGivesACitizensNameUpButCitizensKeepTheirsFromEachOther) {
    allowanceNow = 1000;
    ServerConfig config = allowanceConfig();
    config.citizens = {{7, "secret"}, {8, "other"}};
    WorldServer server(config, allowanceClock);
    PairClient squatter(server, 0, ADDRESS_A), watcher(server, 0, ADDRESS_B);
    ASSERT_EQ(squatter.join("alice"), SDK_OK);
    ASSERT_EQ(watcher.join("Watcher"), SDK_OK);
    PairClient alice(server, 0, ADDRESS_B);
    EXPECT_EQ(alice.join("ALICE", {.citizen = 8, .password = "other"}), SDK_OK);
    // The tourist is out of the world, told why; the others saw it leave.
    const auto told = squatter.receivedOfType(MessageType::Error);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].request, MessageType::AvatarLeft);
    EXPECT_EQ(told[0].code, SDK_RC_NAME_IN_USE);
    ASSERT_EQ(watcher.receivedOfType(MessageType::AvatarLeft).size(), 1u);
    EXPECT_EQ(watcher.receivedOfType(MessageType::AvatarLeft)[0].session, squatter.session());
    EXPECT_EQ(squatter.request(wire::say("still here?")), SDK_RC_NOT_IN_WORLD);
    allowanceNow += 1000;
    EXPECT_EQ(squatter.request(wire::enter("welcome")), SDK_RC_NAME_IN_USE);
    // A name another citizen holds is not taken from it.
    PairClient other(server, 0, ADDRESS_A);
    EXPECT_EQ(other.join("Alice", {.citizen = 7, .password = "secret"}), SDK_RC_NAME_IN_USE);
    // A second login of the same citizen takes the place, and the first is
    // told why before it is closed (two bots run with one account).
    allowanceNow += 1000;
    PairClient again(server, 0, ADDRESS_A);
    EXPECT_EQ(again.join("alice", {.citizen = 8, .password = "other"}), SDK_OK);
    const auto replaced = alice.receivedOfType(MessageType::Error);
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].request, MessageType::AvatarLeft);
    EXPECT_EQ(replaced[0].code, SDK_RC_REPLACED);
    EXPECT_TRUE(alice.closed());
}
