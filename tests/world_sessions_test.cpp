// Kept sessions on the world's side (protocol version 3): a session whose
// connection is lost stays in its world, keeps what it is sent and hands it
// over, exactly, to its client when it comes back with its credentials and
// token; everything else a client may try gets a reason code, never
// another's lines.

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

namespace {

constexpr int CITIZEN = 7;
const std::string PASSWORD = "secret";

// Sessions kept for a minute; the citizens are not bots unless a case says.
ServerConfig keptConfig() {
    ServerConfig config = turnWorldConfig();
    config.citizens = {{CITIZEN, PASSWORD}, {8, "other"}};
    config.bots = {};
    config.resumeWindowMs = 60000;
    config.idleTimeoutMs = 0;
    return config;
}

// The session's events among what a client received, in order.
std::vector<Message> eventsOf(const std::vector<Message>& received) {
    std::vector<Message> events;
    for (const Message& m : received) {
        if (wire::isSessionEvent(m.type)) {
            events.push_back(m);
        }
    }
    return events;
}

// Logs in as the citizen (not entering a world) and asks for the session to
// be kept; the token it was given.
std::string keepSession(PairClient& client, const std::string& name, int citizen = CITIZEN,
                        const std::string& password = PASSWORD) {
    EXPECT_EQ(client.join(name, {.citizen = citizen, .password = password, .world = ""}), SDK_OK);
    int window = 0;
    EXPECT_EQ(client.request(wire::keep(), &window), SDK_OK);
    EXPECT_EQ(window, 60);
    const std::vector<Message> sessions = client.receivedOfType(MessageType::Session);
    EXPECT_EQ(sessions.size(), 1u);
    return sessions.empty() ? std::string() : sessions.back().token;
}

// Arrivals and departures of the session that the watcher was told of.
int presenceOf(PairClient& watcher, int session) {
    int count = 0;
    for (const Message& m : watcher.received()) {
        count += (m.type == MessageType::AvatarLeft || m.type == MessageType::AvatarArrived) &&
                 m.session == session;
    }
    return count;
}

}  // namespace

TEST(WorldSessions, AResumedSessionGetsExactlyWhatItMissedAndNobodySawItGo) {
    TurnClock clock;
    WorldServer server(keptConfig(), clock.clock());
    PairClient talker(server);
    ASSERT_EQ(talker.join("Talker"), SDK_OK);
    auto first = std::make_unique<PairClient>(server);
    const std::string token = keepSession(*first, "Keeper");
    ASSERT_EQ(token.size(), wire::SESSION_TOKEN_BYTES);
    const int session = first->session();
    ASSERT_EQ(first->request(wire::enter("welcome")), SDK_OK);
    PairClient watcher(server);
    ASSERT_EQ(watcher.join("Watcher"), SDK_OK);
    talker.send(wire::say("one"));
    talker.send(wire::say("two"));
    serveTurns(server);
    // Talker's arrival, Watcher's, two lines; it says it took the first
    // three, and its connection goes before it could say more.
    ASSERT_EQ(eventsOf(first->received()).size(), 4u);
    first->send(wire::ack(3));
    serveTurns(server);
    first.reset();
    serveTurns(server);
    talker.send(wire::say("three"));
    watcher.send(wire::say("four"));
    serveTurns(server);
    EXPECT_EQ(presenceOf(watcher, session), 1) << "its arrival only: it did not leave";
    EXPECT_EQ(presenceOf(talker, session), 1);

    // It comes back having taken three events; its old connection's last
    // event and everything said since follow the answer, in order.
    PairClient second(server);
    ASSERT_EQ(second.join("Keeper", {.citizen = CITIZEN, .password = PASSWORD, .world = ""}),
              SDK_OK);
    const std::size_t before = second.received().size();
    int resumed = 0;
    ASSERT_EQ(second.request(wire::resume(session, token, 3, false), &resumed), SDK_OK);
    EXPECT_EQ(resumed, session);
    std::vector<Message> after(second.received().begin() + static_cast<long>(before),
                               second.received().end());
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[0].type, MessageType::Reply);
    EXPECT_EQ(after[1].type, MessageType::Session);
    EXPECT_EQ(after[1].token.size(), wire::SESSION_TOKEN_BYTES);
    EXPECT_NE(after[1].token, token) << "a token works once";
    EXPECT_EQ(textsOf(eventsOf(after)), (std::vector<std::string>{"two", "three", "four"}));

    // It speaks as the session it was, and nobody saw it leave or come.
    second.send(wire::say("back"));
    serveTurns(server);
    const std::vector<Message> heard = watcher.receivedOfType(MessageType::Chat);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back().text, "back");
    EXPECT_EQ(heard.back().session, session);
    EXPECT_EQ(presenceOf(watcher, session), 1);
    EXPECT_EQ(presenceOf(talker, session), 1);

    // A new run of its client comes back: the roster of its place now, then
    // only the lines it had not taken, numbered on from what it was sent.
    const std::string latest = second.receivedOfType(MessageType::Session).back().token;
    const std::uint32_t sent = static_cast<std::uint32_t>(3 + eventsOf(after).size());
    talker.send(wire::say("while restarting"));
    serveTurns(server);
    PairClient third(server);
    ASSERT_EQ(third.join("Keeper", {.citizen = CITIZEN, .password = PASSWORD, .world = ""}),
              SDK_OK);
    ASSERT_EQ(third.request(wire::resume(session, latest, sent, true)), SDK_OK);
    const std::vector<Message> sessions = third.receivedOfType(MessageType::Session);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].before, sent + 1);
    std::vector<std::string> told;
    for (const Message& m : eventsOf(third.received())) {
        told.push_back(m.type == MessageType::AvatarArrived ? "arrived " + m.name : m.text);
    }
    EXPECT_EQ(told,
              (std::vector<std::string>{"arrived Talker", "arrived Watcher", "while restarting"}));

    // The token it came back with is spent.
    PairClient replayer(server);
    ASSERT_EQ(replayer.join("Keeper", {.citizen = CITIZEN, .password = PASSWORD, .world = ""}),
              SDK_OK);
    EXPECT_EQ(replayer.request(wire::resume(session, token, 3, false)), SDK_RC_NOT_RESUMABLE);
    EXPECT_FALSE(replayer.closed()) << "a refused resumption leaves the fresh session";
}

TEST(WorldSessions, EveryWrongResumptionIsRefusedWithoutAnotherSessionsLines) {
    TurnClock clock;
    WorldServer server(keptConfig(), clock.clock());
    auto owner = std::make_unique<PairClient>(server);
    const std::string token = keepSession(*owner, "Owner");
    const int session = owner->session();
    ASSERT_EQ(owner->request(wire::enter("welcome")), SDK_OK);
    PairClient talker(server);
    ASSERT_EQ(talker.join("Talker"), SDK_OK);
    talker.send(wire::say("private to the owner's session"));
    serveTurns(server);
    owner.reset();
    serveTurns(server);

    struct Case {
        const char* what;
        int citizen;
        std::string password;
        Message request;
        int code;
        bool closed;
    };
    std::string wrong = token;
    wrong[0] = static_cast<char>(wrong[0] ^ 1);
    const Case cases[] = {
        {"a wrong token", CITIZEN, PASSWORD, wire::resume(session, wrong, 0, false),
         SDK_RC_NOT_RESUMABLE, false},
        {"another citizen with the right token", 8, "other", wire::resume(session, token, 0, false),
         SDK_RC_NOT_RESUMABLE, false},
        {"a session that never was", CITIZEN, PASSWORD,
         wire::resume(session + 100, token, 0, false), SDK_RC_NOT_RESUMABLE, false},
        {"events it was never sent", CITIZEN, PASSWORD, wire::resume(session, token, 1000, false),
         SDK_RC_PROTOCOL_ERROR, true},
        {"an acknowledgement of a session not kept", CITIZEN, PASSWORD, wire::ack(1),
         SDK_RC_PROTOCOL_ERROR, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PairClient client(server);
        ASSERT_EQ(
            client.join("Client", {.citizen = c.citizen, .password = c.password, .world = ""}),
            SDK_OK);
        const std::size_t before = client.received().size();
        client.send(c.request);
        serveTurns(server);
        std::vector<Message> after(client.received().begin() + static_cast<long>(before),
                                   client.received().end());
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after[0].request, c.request.type);
        EXPECT_EQ(after[0].code, c.code);
        EXPECT_TRUE(eventsOf(after).empty()) << "never another's lines";
        EXPECT_EQ(client.closed(), c.closed);
    }

    // The owner still can: none of those spent or changed its session.
    PairClient back(server);
    ASSERT_EQ(back.join("Owner", {.citizen = CITIZEN, .password = PASSWORD, .world = ""}), SDK_OK);
    ASSERT_EQ(back.request(wire::resume(session, token, 0, false)), SDK_OK);
    EXPECT_EQ(textsOf(back.receivedOfType(MessageType::Chat)),
              (std::vector<std::string>{"private to the owner's session"}));
}

TEST(WorldSessions, OnlyAVersion3CitizenOrBotSessionIsKeptAndOnlyBeforeItEnters) {
    TurnClock clock;
    ServerConfig config = keptConfig();
    config.bots = {CITIZEN};
    WorldServer server(config, clock.clock());
    PairClient tourist(server), old(server), entered(server), twice(server), bot(server);
    ASSERT_EQ(tourist.join("Tourist", {.world = ""}), SDK_OK);
    EXPECT_EQ(tourist.request(wire::keep()), SDK_RC_NOT_ALLOWED);
    ASSERT_EQ(
        old.join("Old", {.citizen = CITIZEN, .password = PASSWORD, .world = "", .version = 2}),
        SDK_OK);
    EXPECT_EQ(old.request(wire::keep()), SDK_RC_PROTOCOL_ERROR);
    EXPECT_TRUE(old.closed());
    ASSERT_EQ(entered.join("Entered", {.citizen = CITIZEN, .password = PASSWORD}), SDK_OK);
    EXPECT_EQ(entered.request(wire::keep()), SDK_RC_PROTOCOL_ERROR);
    keepSession(twice, "Twice");
    EXPECT_EQ(twice.request(wire::keep()), SDK_RC_PROTOCOL_ERROR);
    ASSERT_EQ(
        bot.join("Relay", {.citizen = CITIZEN, .password = PASSWORD, .bot = true, .world = ""}),
        SDK_OK);
    EXPECT_EQ(bot.request(wire::keep()), SDK_OK);

    ServerConfig off = keptConfig();
    off.resumeWindowMs = 0;
    WorldServer unkept(off, clock.clock());
    PairClient client(unkept);
    ASSERT_EQ(client.join("Client", {.citizen = CITIZEN, .password = PASSWORD, .world = ""}),
              SDK_OK);
    EXPECT_EQ(client.request(wire::keep()), SDK_RC_NOT_ALLOWED);
}

TEST(WorldSessions, ASessionNotResumedInTimeOrOverItsBudgetLeavesAndItsLossIsCounted) {
    TurnClock clock;
    ServerConfig config = keptConfig();
    config.maxOutputBytes = 65536;
    WorldServer server(config, clock.clock());
    PairClient talker(server), watcher(server);
    ASSERT_EQ(talker.join("Talker"), SDK_OK);
    ASSERT_EQ(watcher.join("Watcher"), SDK_OK);
    std::vector<std::string> tokens;
    std::vector<int> sessions;
    for (const char* name : {"Late", "Flooded"}) {
        PairClient client(server);
        tokens.push_back(keepSession(client, name));
        sessions.push_back(client.session());
        ASSERT_EQ(client.request(wire::enter("welcome")), SDK_OK);
    }
    serveTurns(server);
    talker.send(wire::say("said while both were away"));
    serveTurns(server);
    EXPECT_FALSE(sawLeave(watcher, sessions[0]));

    // A minute passes: the window is over for both, and they leave.
    clock.advance(60001);
    serveTurns(server);
    EXPECT_TRUE(sawLeave(watcher, sessions[0]));
    talker.send(wire::say("said after they left"));
    serveTurns(server);
    // The first comes back late: one line was kept for it and one said
    // since; it had taken (without saying so) its first four events, the
    // line among them (arrivals of Talker, Watcher and Flooded, the line).
    PairClient late(server);
    ASSERT_EQ(late.join("Late", {.citizen = CITIZEN, .password = PASSWORD, .world = ""}), SDK_OK);
    int lost = 0;
    EXPECT_EQ(late.request(wire::resume(sessions[0], tokens[0], 4, false), &lost),
              SDK_RC_NOT_RESUMABLE);
    EXPECT_EQ(lost, 1);
    // Told once: the next asks of a session the world knows nothing of.
    PairClient again(server);
    ASSERT_EQ(again.join("Again", {.citizen = CITIZEN, .password = PASSWORD, .world = ""}), SDK_OK);
    EXPECT_EQ(again.request(wire::resume(sessions[0], tokens[0], 0, false), &lost),
              SDK_RC_NOT_RESUMABLE);
    EXPECT_EQ(lost, -1);

    // A kept session away past its output budget ends at once, not at the
    // end of its window.
    auto flooded = std::make_unique<PairClient>(server);
    keepSession(*flooded, "Flooded");
    const int session = flooded->session();
    ASSERT_EQ(flooded->request(wire::enter("welcome")), SDK_OK);
    flooded.reset();
    serveTurns(server);
    for (int i = 0; i < 400 && !sawLeave(watcher, session); ++i) {
        talker.send(wire::say(std::string(400, 'x')));
        serveTurns(server, 1);
    }
    EXPECT_TRUE(sawLeave(watcher, session));
}
