// The world server's loop turn by turn: reading a backlog fairly, writing
// what waits, and the order of events the protocol document promises.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/net.h"
#include "protocol/reason_codes.h"
#include "server/world_server.h"
#include "support/pair_client.h"
#include "support/world_requests.h"

using wire::Message;
using wire::MessageType;

namespace {

// A fixed clock: nothing in this file advances loopNow, so every turn here sees the same time.
long long loopNow = 1000;
long long loopClock() {
    return loopNow;
}

// Shared setup for the loop tests: worlds "welcome" and "other", and citizen 7 with password
// "secret", which may join as a bot (bots = {7}).
ServerConfig loopConfig() {
    ServerConfig config;
    config.worlds = {"welcome", "other"};
    config.citizens = {{7, "secret"}};
    config.bots = {7};
    config.chatRate = 0;
    config.logToStderr = false;
    return config;
}

}  // namespace

// Each console text is its index plus 590 'r's, about 592 bytes, so 80 of them come to roughly
// 47,000 bytes. With an 8,192-byte read budget, that takes at least six turns to read, while the
// speaker's single Say fits in the first turn.
TEST(WorldServerLoop, ABacklogIsReadAcrossTurnsWhileOthersAreServed) {
    ServerConfig config = loopConfig();
    config.readBudgetBytes = 8 * 1024;
    WorldServer server(config, loopClock);
    PairClient bot(server), speaker(server), listener(server);
    ASSERT_EQ(bot.join("Relay", {.citizen = 7, .password = "secret", .bot = true}), SDK_OK);
    ASSERT_EQ(speaker.join("Speaker"), SDK_OK);
    ASSERT_EQ(listener.join("Listener"), SDK_OK);
    // About 50 KiB of console frames (what the socket pair holds): several
    // turns' budgets.
    std::vector<std::string> relayed;
    // The leading index makes every text different, so the final comparison checks order as well
    // as count.
    for (int i = 0; i < 80; ++i) {
        relayed.push_back(std::to_string(i) + std::string(590, 'r'));
        // All 80 frames are written before the server runs a turn, so the whole backlog is already
        // waiting on the bot's connection.
        bot.send(wire::console(0, 0, 0, relayed.back(), {listener.session()}));
    }
    speaker.send(wire::say("meanwhile"));
    // Exactly one turn, so the checks below see only what that turn managed to read.
    server.serveOnce(0);
    // The speaker was served in the first turn, the bot only in part.
    EXPECT_EQ(textsOf(listener.receivedOfType(MessageType::Chat)),
              std::vector<std::string>{"meanwhile"});
    // Strictly fewer than 80 but more than none: the bot was read in part, not skipped and not
    // drained.
    EXPECT_LT(listener.receivedOfType(MessageType::ConsoleMessage).size(), relayed.size());
    EXPECT_GT(listener.receivedOfType(MessageType::ConsoleMessage).size(), 0u);
    // The listener is drained every turn so its own socket does not fill while about 47 KB is
    // relayed to it. Forty turns leave ample slack over the roughly six needed.
    for (int turn = 0; turn < 40; ++turn) {
        server.serveOnce(0);
        listener.receive();
    }
    // Everything, in the order sent, nothing refused.
    EXPECT_TRUE(textsOf(listener.receivedOfType(MessageType::ConsoleMessage)) == relayed);
    EXPECT_EQ(listener.receivedOfType(MessageType::ConsoleMessage).size(), relayed.size());
    // Without an Error, no console frame was refused along the way.
    EXPECT_TRUE(bot.receivedOfType(MessageType::Error).empty());
}

// Each Say is 400 's' characters plus an index, about 403 bytes, so 100 of them send roughly 40 KB
// to the slow client in a burst.
TEST(WorldServerLoop, RoomToWriteIsWatchedOnlyWhileOutputWaits) {
    WorldServer server(loopConfig(), loopClock);
    PairClient speaker(server), slow(server, 4096);
    ASSERT_EQ(speaker.join("Speaker"), SDK_OK);
    ASSERT_EQ(slow.join("Slow"), SDK_OK);
    // Nothing is owed to anyone yet, so no socket is watched for room to write.
    EXPECT_EQ(server.waitingToWrite(), 0u);
    std::vector<std::string> said;
    for (int i = 0; i < 100; ++i) {
        said.push_back(std::string(400, 's') + std::to_string(i));
        speaker.send(wire::say(said.back()));
    }
    serveTurns(server);
    EXPECT_EQ(server.waitingToWrite(), 1u);  // the slow reader's socket is full
    EXPECT_GT(server.heldOutputBytes(), 0u);
    // Each round lets the slow client read and then lets the server write more of what it holds.
    // The loop stops once nothing is held, and the 200-turn bound keeps a stall from hanging the
    // test.
    for (int turn = 0; turn < 200 && server.heldOutputBytes() > 0; ++turn) {
        slow.receive();
        server.serveOnce(0);
    }
    // Once the backlog is written, the watch on the slow socket must be dropped again.
    EXPECT_EQ(server.heldOutputBytes(), 0u);
    EXPECT_EQ(server.waitingToWrite(), 0u);
    EXPECT_EQ(textsOf(slow.receivedOfType(MessageType::Chat)), said);
}

TEST(WorldServerLoop, AnsweredStateMeansTheOthersMoveIsQueuedEvenWhenUnchanged) {
    WorldServer server(loopConfig(), loopClock);
    PairClient mover(server), observer(server);
    ASSERT_EQ(mover.join("Mover"), SDK_OK);
    ASSERT_EQ(observer.join("Observer"), SDK_OK);
    // Round 0 moves the avatar from the origin to (5, 6, 7); round 1 sends the same spot again and
    // still expects one more AvatarMoved.
    for (int round = 0; round < 2; ++round) {  // the second State changes nothing
        const std::size_t before = observer.receivedOfType(MessageType::AvatarMoved).size();
        mover.send(wire::state(5, 6, 7));
        // A single turn with no wait: the Reply and the observer's AvatarMoved must both come out
        // of it.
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
TEST(WorldServerLoop, ANewcomerGetsCurrentPositionsInLoginOrder) {
    // The defaulted == compares every field, so a wrong position, name, citizen or order fails the
    // check.
    struct Seen {
        int session, citizen, x, y, z;
        std::string name;
        bool operator==(const Seen&) const = default;
    };
    WorldServer server(loopConfig(), loopClock);
    PairClient first(server), second(server), third(server);
    ASSERT_EQ(first.join("First", {.citizen = 7, .password = "secret"}), SDK_OK);
    ASSERT_EQ(second.join("Other"), SDK_OK);
    ASSERT_EQ(third.join("Third", {.citizen = 7, .password = "secret"}), SDK_OK);
    // Who stands in the world, as a newcomer is to be told of them.
    std::vector<Seen> here = {{first.session(), 7, 0, 0, 0, "First"},
                              {second.session(), 0, 0, 0, 0, "Other"},
                              {third.session(), 7, 0, 0, 0, "Third"}};
    // request waits for the answer, and only then is the model updated for the matching session.
    auto move = [&](PairClient& client, int x, int y, int z) {
        EXPECT_EQ(client.request(wire::state(x, y, z)), SDK_OK);
        for (Seen& seen : here) {
            if (seen.session == client.session()) {
                seen.x = x, seen.y = y, seen.z = z;
            }
        }
    };
    // Only AvatarArrived messages counted after `before` are compared, so what the client saw
    // earlier does not count. The expected list is `here`, kept sorted by session.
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
        // upper_bound on session keeps `here` in session order. Example: when First comes back,
        // its session is the smallest, so it goes to the front again, ahead of Newest, which
        // entered while it was away.
        const Seen newcomer{client.session(), citizen, 0, 0, 0, name};
        here.insert(
            std::upper_bound(here.begin(), here.end(), newcomer,
                             [](const Seen& a, const Seen& b) { return a.session < b.session; }),
            newcomer);
    };
    // unique_ptr keeps each PairClient at a fixed address, so the references newcomer returns stay
    // valid as the vector grows.
    std::vector<std::unique_ptr<PairClient>> newcomers;
    auto newcomer = [&](const std::string& name) -> PairClient& {
        newcomers.push_back(std::make_unique<PairClient>(server));
        // Joining with an empty world, so the arrivals that arrive checks all come from its own
        // Enter.
        EXPECT_EQ(newcomers.back()->join(name, {.world = ""}), SDK_OK);
        arrive(*newcomers.back(), 0, name);
        return *newcomers.back();
    };

    move(first, 1, 2, 3);
    move(third, -4, 5, -6);
    PairClient& early = newcomer("New");
    // Each earlier member must also learn of the newcomer, placed at the origin.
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
    // First leaves for "other". It holds the smallest session, so it is the front entry of the
    // session-sorted model.
    EXPECT_EQ(first.request(wire::enter("other")), SDK_OK);
    here.erase(here.begin());
    newcomer("Newest");
    // First comes back as citizen 7, and "Last" must then be told of it at the front.
    arrive(first, 7, "First");
    move(later, -1, -2, -3);
    newcomer("Last");
}

TEST(WorldServerLoop, NoTwoAvatarsOfAWorldShareANameButACitizenComingBackTakesItsOwn) {
    WorldServer server(loopConfig(), loopClock);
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
        {"ANN", 7, "welcome", SDK_OK},  // a citizen's name: the tourist gives it up
        {"Ann", 0, "other", SDK_OK},                // a name is one world's
        {"\xC0\xED\xED", 0, "welcome", SDK_OK},     // "Анн"
        {"\xE0\xcd\xed", 0, "welcome", SDK_RC_NAME_IN_USE},  // the same in Cyrillic case
        {"\xAF\xE2\xE0", 0, "welcome", SDK_OK},              // "Їва", Ukrainian
        {"\xBF\xC2\xC0", 0, "welcome", SDK_RC_NAME_IN_USE},  // "їВА": case beyond Russian too
        {"\x8A\xE0\x9E", 0, "welcome", SDK_OK},              // "Љаћ", Serbian
        {"\x9A\xC0\x8E", 0, "welcome", SDK_RC_NAME_IN_USE},  // "љАЋ"
        {"A\xADnn", 0, "welcome", SDK_RC_INVALID_TEXT},  // a soft hyphen hides in a look-alike
        {"\xAD" "Ann", 0, "other", SDK_RC_INVALID_TEXT},
        {"Ann\xA0", 0, "other", SDK_RC_INVALID_TEXT},  // a no-break space, as invisible
        {"Ann ", 0, "other", SDK_RC_INVALID_TEXT},      // spaces that show nothing
        {" Ann", 0, "other", SDK_RC_INVALID_TEXT},
        {"Ann  Lee", 0, "other", SDK_RC_INVALID_TEXT},
        {"Ann Lee", 0, "other", SDK_OK},  // one space between words is a name's
    };
    std::vector<std::unique_ptr<PairClient>> others;
    // Every client is kept alive in `others`, so the names taken by earlier cases are still held
    // when later cases are tried.
    for (const Case& c : cases) {
        others.push_back(std::make_unique<PairClient>(server));
        // A password is sent only for citizens (citizen not 0).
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
    // The same citizen logs in again while its first session is still open.
    ASSERT_EQ(again.join("Twin", {.citizen = 7, .password = "secret"}), SDK_OK);
    // More turns are served, so the old session's leaving and closing are both delivered.
    serveTurns(server);
    EXPECT_TRUE(twin.closed());
    std::vector<Message> seen = watcher.received();
    std::vector<std::pair<MessageType, int>> presence;
    // Only arrivals and departures of the two Twin sessions are kept, in the order the watcher
    // received them.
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

// Both bots use citizen 7 with hearAll, one in each world.
TEST(WorldServerLoop, HearingAllIsForTheBotsOwnWorld) {
    WorldServer server(loopConfig(), loopClock);
    PairClient speaker(server), here(server), elsewhere(server);
    ASSERT_EQ(speaker.join("Speaker"), SDK_OK);
    for (auto [bot, world] : {std::pair{&here, "welcome"}, std::pair{&elsewhere, "other"}}) {
        ASSERT_EQ(
            bot->join(
                "Relay",
                {.citizen = 7, .password = "secret", .bot = true, .hearAll = true, .world = world}),
            SDK_OK);
        // Each bot is moved to a distant position, so any chat it gets has to come through
        // hearAll, not from standing close.
        ASSERT_EQ(bot->request(wire::state(900000, 0, 900000)), SDK_OK);
    }
    speaker.send(wire::say("far and wide"));
    serveTurns(server);
    EXPECT_EQ(textsOf(here.receivedOfType(MessageType::Chat)),
              std::vector<std::string>{"far and wide"});
    // The bot in "other" hears nothing from "welcome", even with hearAll set.
    EXPECT_TRUE(elsewhere.receivedOfType(MessageType::Chat).empty());
}

TEST(WorldServerLoop, AClientThatShutsDownFirstHasItsLastLinesHandledThenIsClosed) {
    WorldServer server(loopConfig(), loopClock);
    PairClient listener(server);
    ASSERT_EQ(listener.join("Listener"), SDK_OK);
    // The server adopts ends[1] as a client, and the test speaks raw frames on ends[0] without a
    // PairClient.
    int ends[2];
    ASSERT_TRUE(net::socketPair(ends));
    server.adoptClient(ends[1]);
    std::string bytes;
    for (const Message& m : {wire::hello(), wire::login({.name = "Leaver"}), wire::enter("welcome"),
                             wire::say("last words")}) {
        wire::encodeFrame(m, bytes);
    }
    ASSERT_EQ(net::send(ends[0], bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
    // The end of input follows right behind the four frames, so the server sees all of them before
    // it sees the end.
    net::shutdownSending(ends[0]);
    serveTurns(server);
    // The end of its input closes the connection; what came before it counts.
    wire::FrameReader reader;
    char buffer[4096];
    long n;
    int replies = 0;
    // Non-blocking, so the read loop ends instead of hanging if the server has not closed, and the
    // check on n then fails.
    net::setNonBlocking(ends[0]);
    while ((n = net::receive(ends[0], buffer, sizeof buffer)) > 0) {
        reader.append(buffer, static_cast<std::size_t>(n));
        std::string body;
        while (reader.next(body) == wire::FrameReader::Status::Frame) {
            // A frame that does not decode counts as a default Message, which is not a Reply; the
            // bool adds 0 or 1.
            replies += wire::decodeBody(body).value_or(Message{}).type == MessageType::Reply;
        }
    }
    EXPECT_EQ(n, 0);  // closed by the server
    // Three replies: Hello, Login and Enter. The Say gets none here, and it shows up only as the
    // listener's Chat.
    EXPECT_EQ(replies, 3);
    net::close(ends[0]);
    EXPECT_EQ(textsOf(listener.receivedOfType(MessageType::Chat)),
              std::vector<std::string>{"last words"});
    EXPECT_EQ(listener.receivedOfType(MessageType::AvatarLeft).size(), 1u);
    // Only the listener's connection remains.
    EXPECT_EQ(server.connectionCount(), 1u);
}
