// The world's rules turn by turn: places and positions, names within a
// world, and the Ping a greeted client may send.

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

TEST(WorldRules, AnsweredStateMeansTheOthersMoveIsQueuedEvenWhenUnchanged) {
    TurnClock clock;
    WorldServer server(turnWorldConfig(), clock.clock());
    PairClient mover(server), observer(server);
    ASSERT_EQ(mover.join("Mover"), SDK_OK);
    ASSERT_EQ(observer.join("Observer"), SDK_OK);
    for (int round = 0; round < 2; ++round) {  // the second State changes nothing
        const std::size_t before = observer.receivedOfType(MessageType::AvatarMoved).size();
        mover.send(wire::state(5, 6, 7));
        server.serveOnce(0);  // one turn: the reply and the move leave together
        std::vector<Message> replies = mover.receivedOfType(MessageType::Reply);
        ASSERT_FALSE(replies.empty());
        EXPECT_EQ(replies.back().request, MessageType::State);
        EXPECT_EQ(replies.back().value, 0);
        std::vector<Message> moves = observer.receivedOfType(MessageType::AvatarMoved);
        ASSERT_EQ(moves.size(), before + 1) << round;
        EXPECT_EQ(std::vector<int>(
                      {moves.back().session, moves.back().x, moves.back().y, moves.back().z}),
                  std::vector<int>({mover.session(), 5, 6, 7}));
    }
}

// A newcomer is told of everyone already there, as they stand now, in the
// order of login: after members moved (some twice, a newcomer too), left for
// another world, and came back, which puts an earlier login in the middle.
TEST(WorldRules, ANewcomerGetsCurrentPositionsInLoginOrder) {
    struct Seen {
        int session, citizen, x, y, z;
        std::string name;
        bool operator==(const Seen&) const = default;
    };
    TurnClock clock;
    WorldServer server(turnWorldConfig(), clock.clock());
    PairClient first(server), second(server), third(server);
    ASSERT_EQ(first.join("First", {.citizen = 7, .password = "secret"}), SDK_OK);
    ASSERT_EQ(second.join("Other"), SDK_OK);
    ASSERT_EQ(third.join("Third", {.citizen = 7, .password = "secret"}), SDK_OK);
    // Who stands in the world, as a newcomer is to be told of them.
    std::vector<Seen> here = {{first.session(), 7, 0, 0, 0, "First"},
                              {second.session(), 0, 0, 0, 0, "Other"},
                              {third.session(), 7, 0, 0, 0, "Third"}};
    auto move = [&](PairClient& client, int x, int y, int z) {
        EXPECT_EQ(client.request(wire::state(x, y, z)), SDK_OK);
        for (Seen& seen : here) {
            if (seen.session == client.session()) {
                seen.x = x, seen.y = y, seen.z = z;
            }
        }
    };
    auto arrive = [&](PairClient& client, int citizen, const std::string& name) {
        const std::size_t before = client.receivedOfType(MessageType::AvatarArrived).size();
        EXPECT_EQ(client.request(wire::enter("welcome")), SDK_OK);
        std::vector<Message> arrived = client.receivedOfType(MessageType::AvatarArrived);
        std::vector<Seen> told;
        for (std::size_t i = before; i < arrived.size(); ++i) {
            const Message& m = arrived[i];
            told.push_back({m.session, m.citizen, m.x, m.y, m.z, m.name});
        }
        EXPECT_EQ(told, here) << name;
        const Seen newcomer{client.session(), citizen, 0, 0, 0, name};
        here.insert(
            std::upper_bound(here.begin(), here.end(), newcomer,
                             [](const Seen& a, const Seen& b) { return a.session < b.session; }),
            newcomer);
    };
    std::vector<std::unique_ptr<PairClient>> newcomers;
    auto newcomer = [&](const std::string& name) -> PairClient& {
        newcomers.push_back(std::make_unique<PairClient>(server));
        EXPECT_EQ(newcomers.back()->join(name, {.world = ""}), SDK_OK);
        arrive(*newcomers.back(), 0, name);
        return *newcomers.back();
    };

    move(first, 1, 2, 3);
    move(third, -4, 5, -6);
    PairClient& early = newcomer("New");
    for (PairClient* other : {&first, &second, &third}) {
        std::vector<Message> arrived = other->receivedOfType(MessageType::AvatarArrived);
        ASSERT_FALSE(arrived.empty());
        EXPECT_EQ(std::vector<int>({arrived.back().session, arrived.back().x, arrived.back().y,
                                    arrived.back().z}),
                  std::vector<int>({early.session(), 0, 0, 0}));
    }
    move(second, 8, 9, 10);
    move(second, 11, 12, 13);
    move(early, 14, 15, 16);
    PairClient& later = newcomer("Later");
    EXPECT_EQ(first.request(wire::enter("other")), SDK_OK);
    here.erase(here.begin());
    newcomer("Newest");
    arrive(first, 7, "First");
    move(later, -1, -2, -3);
    newcomer("Last");
}

TEST(WorldRules, NoTwoAvatarsOfAWorldShareANameButACitizenComingBackTakesItsOwn) {
    TurnClock clock;
    WorldServer server(turnWorldConfig(), clock.clock());
    PairClient ann(server), watcher(server);
    ASSERT_EQ(ann.join("Ann"), SDK_OK);
    ASSERT_EQ(watcher.join("Watcher"), SDK_OK);
    struct Case {
        std::string name;
        int citizen;
        const char* world;
        int code;
    };
    const Case cases[] = {
        {"ann", 0, "welcome", SDK_RC_NAME_IN_USE},  // letter case does not tell names apart
        {"ANN", 7, "welcome", SDK_OK},              // a citizen's name: the tourist gives it up
        {"Ann", 0, "other", SDK_OK},                // a name is one world's
        {"\xC0\xED\xED", 0, "welcome", SDK_OK},     // "Анн"
        {"\xE0\xcd\xed", 0, "welcome", SDK_RC_NAME_IN_USE},  // the same in Cyrillic case
        {"\xAF\xE2\xE0", 0, "welcome", SDK_OK},              // "Їва", Ukrainian
        {"\xBF\xC2\xC0", 0, "welcome", SDK_RC_NAME_IN_USE},  // "їВА": case beyond Russian too
        {"\x8A\xE0\x9E", 0, "welcome", SDK_OK},              // "Љаћ", Serbian
        {"\x9A\xC0\x8E", 0, "welcome", SDK_RC_NAME_IN_USE},  // "љАЋ"
        {"A\xADnn", 0, "welcome", SDK_RC_INVALID_TEXT},      // a soft hyphen hides in a look-alike
        {"\xAD"
         "Ann",
         0, "other", SDK_RC_INVALID_TEXT},
        {"Ann\xA0", 0, "other", SDK_RC_INVALID_TEXT},  // a no-break space, as invisible
        {"Ann ", 0, "other", SDK_RC_INVALID_TEXT},     // spaces that show nothing
        {" Ann", 0, "other", SDK_RC_INVALID_TEXT},
        {"Ann  Lee", 0, "other", SDK_RC_INVALID_TEXT},
        {"Ann Lee", 0, "other", SDK_OK},  // one space between words is a name's
    };
    std::vector<std::unique_ptr<PairClient>> others;
    for (const Case& c : cases) {
        others.push_back(std::make_unique<PairClient>(server));
        EXPECT_EQ(others.back()->join(c.name, {.citizen = c.citizen,
                                               .password = c.citizen != 0 ? "secret" : "",
                                               .world = c.world}),
                  c.code)
            << c.name << " in " << c.world;
    }
    // A citizen whose old session lingers (a connection lost without a word)
    // takes its name back: the old session leaves before the new arrives.
    PairClient twin(server), again(server);
    ASSERT_EQ(twin.join("Twin", {.citizen = 7, .password = "secret"}), SDK_OK);
    ASSERT_EQ(again.join("Twin", {.citizen = 7, .password = "secret"}), SDK_OK);
    serveTurns(server);
    EXPECT_TRUE(twin.closed());
    std::vector<Message> seen = watcher.received();
    std::vector<std::pair<MessageType, int>> presence;
    for (const Message& m : seen) {
        if ((m.type == MessageType::AvatarArrived || m.type == MessageType::AvatarLeft) &&
            (m.session == twin.session() || m.session == again.session())) {
            presence.emplace_back(m.type, m.session);
        }
    }
    EXPECT_EQ(presence, (std::vector<std::pair<MessageType, int>>{
                            {MessageType::AvatarArrived, twin.session()},
                            {MessageType::AvatarLeft, twin.session()},
                            {MessageType::AvatarArrived, again.session()}}));
}

TEST(WorldRules, ATouristGivesACitizensNameUpButCitizensKeepTheirsFromEachOther) {
    TurnClock clock;
    ServerConfig config = limitedWorldConfig();
    config.citizens = {{7, "secret"}, {8, "other"}};
    WorldServer server(config, clock.clock());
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
    clock.advance(1000);
    EXPECT_EQ(squatter.request(wire::enter("welcome")), SDK_RC_NAME_IN_USE);
    // A name another citizen holds is not taken from it.
    PairClient other(server, 0, ADDRESS_A);
    EXPECT_EQ(other.join("Alice", {.citizen = 7, .password = "secret"}), SDK_RC_NAME_IN_USE);
    // A second login of the same citizen takes the place, and the first is
    // told why before it is closed (two bots run with one account).
    clock.advance(1000);
    PairClient again(server, 0, ADDRESS_A);
    EXPECT_EQ(again.join("alice", {.citizen = 8, .password = "other"}), SDK_OK);
    const auto replaced = alice.receivedOfType(MessageType::Error);
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].request, MessageType::AvatarLeft);
    EXPECT_EQ(replaced[0].code, SDK_RC_REPLACED);
    EXPECT_TRUE(alice.closed());
}

TEST(WorldRules, PingIsAnsweredWheneverTheClientHasGreeted) {
    TurnClock clock;
    WorldServer server(turnWorldConfig(), clock.clock());
    PairClient early(server), old(server), greeted(server);
    // Before Hello it breaks the protocol like anything else.
    early.send(wire::ping());
    serveTurns(server);
    ASSERT_EQ(early.received().size(), 1u);
    EXPECT_EQ(early.received()[0].type, MessageType::Error);
    EXPECT_EQ(early.received()[0].request, MessageType::Ping);
    EXPECT_EQ(early.received()[0].code, SDK_RC_PROTOCOL_ERROR);
    // Version 1 is still spoken, and the answer names the world's version.
    int version = 0;
    ASSERT_EQ(old.request(wire::hello(1), &version), SDK_OK);
    EXPECT_EQ(version, wire::PROTOCOL_VERSION);
    ASSERT_EQ(greeted.request(wire::hello()), SDK_OK);
    for (PairClient* client : {&old, &greeted}) {
        client->send(wire::ping());
        serveTurns(server);
        EXPECT_EQ(client->received().back(), wire::ofType(MessageType::Pong));
        EXPECT_FALSE(client->closed());
    }
}

TEST(WorldRules, PingsPastTheirAllowanceAreRefusedAndAFloodIsNotRead) {
    TurnClock clock;
    WorldServer server(limitedWorldConfig(), clock.clock());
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
    clock.advance(2000);
    serveTurns(server);
    EXPECT_EQ(flooder.receivedOfType(MessageType::Pong).size(), 12u);
}
