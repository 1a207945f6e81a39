// The whole world over real TCP, served on a thread of its own, with the
// SDK's connection as its clients: logins, entries, presence, chat and
// console messages end to end, and clients that break the protocol or stop
// reading.

#include "server/world_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net.h"
#include "protocol/reason_codes.h"
#include "support/raw_client.h"
#include "support/test_avatar.h"

using wire::Message;
using wire::MessageType;

// Fixture that builds a fresh WorldServer from the config in SetUp and serves it on thread_, so
// the test thread can act as every client; TearDown stops the server and then joins its thread.
class WorldServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ServerConfig config;
        // Port 0 lets the system pick a free port; start() reads back the port actually bound, so
        // tests never depend on a fixed one.
        config.port = 0;
        config.worlds = {"welcome", "other"};
        // Citizen numbers with their passwords; citizen 8's password holds a space and a byte
        // above 127, and ChatReachesWhomItShould logs in with it successfully.
        config.citizens = {{6, "plain"}, {7, "secret"}, {8, "p w\xE9"}};
        // Citizens 7 and 8 are the ones the tests join as bots.
        config.bots = {7, 8};
        config.exempt = {net::LOOPBACK};  // limits per address have tests of their own
        // Bound on each client's queued output; AClientThatDoesNotReadIsDroppedAndOthersCarryOn
        // needs it to be exceeded for the stuck client to be dropped.
        config.maxOutputBytes = 65536;
        config.chatRate = 0;  // the chat limit has tests of its own
        start(config);
    }
    void TearDown() override {
        // Stop comes before join, since joining first would wait on a run() that has not been told
        // to end.
        server_->stop();
        thread_.join();
    }
    void start(const ServerConfig& config) {
        server_ = std::make_unique<WorldServer>(config);
        std::string error;
        // An ASSERT in a helper returns only from this helper; when start fails, the serving
        // thread is never created.
        ASSERT_TRUE(server_->start(error)) << error;
        // Read only after start(), so port_ holds the bound port rather than the configured 0.
        port_ = server_->port();
        // run() serves on its own thread, leaving the test thread free to drive the clients.
        thread_ = std::thread([this] { server_->run(); });
    }

    int port_ = 0;
    std::unique_ptr<WorldServer> server_;
    std::thread thread_;
};

TEST_F(WorldServerTest, EntryAndStateNeedLoginAndAKnownWorld) {
    TestAvatar avatar;
    // Opening the connection without joining gives a connection with no login, so entering a world
    // is refused as not logged in.
    ASSERT_EQ(avatar.connection().open("127.0.0.1", port_, 5000), SDK_OK);
    EXPECT_EQ(avatar.enter("welcome"), SDK_RC_NOT_LOGGED_IN);
    // An empty world name leaves Ann logged in but outside any world, so the next move is refused
    // as not in a world.
    ASSERT_EQ(avatar.join(port_, "Ann", 0, "", ""), SDK_OK);
    EXPECT_EQ(avatar.moveTo(1, 2, 3), SDK_RC_NOT_IN_WORLD);
    // An unknown world is refused and leaves the session outside, yet entering "other" right after
    // succeeds.
    EXPECT_EQ(avatar.enter("nowhere"), SDK_RC_NO_SUCH_WORLD);
    EXPECT_EQ(avatar.enter("other"), SDK_OK);
    EXPECT_EQ(avatar.moveTo(1, 2, 3), SDK_OK);
}

TEST_F(WorldServerTest, PresenceReachesOthersButNeverTheSessionItself) {
    TestAvatar first;
    ASSERT_EQ(first.join(port_, "First"), SDK_OK);
    // First moves before the bot joins, so the arrival notice the bot gets must carry First's
    // stored position 5, 6, 7.
    ASSERT_EQ(first.moveTo(5, 6, 7), SDK_OK);
    TestAvatar bot;
    // Relay logs in as citizen 7 with the bot flag; the others then see its name in brackets, as
    // "[Relay]", along with its citizen number.
    ASSERT_EQ(bot.join(port_, "Relay", 7, "secret", "welcome", true), SDK_OK);
    Message seen =
        bot.waitFor([](const Message& m) { return m.type == MessageType::AvatarArrived; });
    EXPECT_EQ(seen.session, first.session());
    EXPECT_EQ(seen.name, "First");
    EXPECT_EQ(std::vector<int>({seen.x, seen.y, seen.z}), std::vector<int>({5, 6, 7}));
    Message arrived =
        first.waitFor([](const Message& m) { return m.type == MessageType::AvatarArrived; });
    EXPECT_EQ(arrived.name, "[Relay]");
    EXPECT_EQ(arrived.citizen, 7);
    ASSERT_EQ(bot.moveTo(100, 0, -100), SDK_OK);
    Message moved =
        first.waitFor([](const Message& m) { return m.type == MessageType::AvatarMoved; });
    EXPECT_EQ(std::vector<int>({moved.session, moved.x, moved.z}),
              std::vector<int>({bot.session(), 100, -100}));
    // Closing the bot's connection must reach First as AvatarLeft, with the same session and
    // bracketed name.
    bot.connection().close();
    Message left =
        first.waitFor([](const Message& m) { return m.type == MessageType::AvatarLeft; });
    EXPECT_EQ(left.session, bot.session());
    EXPECT_EQ(left.name, "[Relay]");
    // No presence message First received names First's own session, whether it is an arrival, a
    // move or a departure.
    for (const Message& m : first.received()) {
        EXPECT_NE(m.session, first.session()) << static_cast<int>(m.type);
    }
}

TEST_F(WorldServerTest, SessionNumbersAreNotReused) {
    std::vector<int> sessions;
    // Each avatar is destroyed at the end of its iteration, so its session ends before the next
    // one joins; the numbers must still rise strictly.
    for (int i = 0; i < 3; ++i) {
        TestAvatar avatar;
        ASSERT_EQ(avatar.join(port_, "Again"), SDK_OK);
        sessions.push_back(avatar.session());
    }
    EXPECT_LT(sessions[0], sessions[1]);
    EXPECT_LT(sessions[1], sessions[2]);
}

TEST_F(WorldServerTest, ChatReachesWhomItShould) {
    TestAvatar speaker, edge, beyondX, beyondZ, hearAll, otherWorld, target;
    ASSERT_EQ(speaker.join(port_, "Speaker", 7, "secret"), SDK_OK);
    ASSERT_EQ(edge.join(port_, "Edge"), SDK_OK);
    ASSERT_EQ(beyondX.join(port_, "BeyondX"), SDK_OK);
    ASSERT_EQ(beyondZ.join(port_, "BeyondZ"), SDK_OK);
    ASSERT_EQ(hearAll.join(port_, "Bot", 8, "p w\xE9", "welcome", true, true), SDK_OK);
    ASSERT_EQ(otherWorld.join(port_, "Elsewhere", 0, "", "other"), SDK_OK);
    ASSERT_EQ(target.join(port_, "Target"), SDK_OK);
    // Speaker stands at x 1000. Edge is exactly 20000 away on x and on z and hears the say, while
    // BeyondX (20001 on x) and BeyondZ (20001 on z) miss it, so the say range is inclusive at
    // 20000 on each of those axes. HearAll is 899000 away and still hears it through its extra
    // join flag; Target at 500000 gets only the whisper.
    ASSERT_EQ(speaker.moveTo(1000, 0, 0), SDK_OK);
    ASSERT_EQ(edge.moveTo(21000, -19000, 20000), SDK_OK);
    ASSERT_EQ(beyondX.moveTo(-19001, 0, 0), SDK_OK);
    ASSERT_EQ(beyondZ.moveTo(1000, 0, 20001), SDK_OK);
    ASSERT_EQ(hearAll.moveTo(900000, 0, 0), SDK_OK);
    ASSERT_EQ(target.moveTo(500000, 0, 0), SDK_OK);

    // The said text holds bytes above 127, and receivers must get it byte for byte.
    const std::string said = "\xCF\xF0\xE8\xE2\xE5\xF2 all";
    speaker.say(said);
    speaker.whisper(target.session(), "psst");
    speaker.broadcast("to everyone");
    // Speaker syncs after its three sends, and each receiver syncs before its chats are counted.
    speaker.sync();
    struct Expected {
        TestAvatar* avatar;
        // The chat type numbers are 0 for the say, 1 for the broadcast and 2 for the whisper, as
        // the sends above show. Speaker hears none of its own lines, and Elsewhere gets not even
        // the broadcast, so a broadcast stays within its world.
        std::vector<std::pair<int, std::string>> chats;  // type, text
    } expected[] = {
        {&speaker, {}},
        {&edge, {{0, said}, {1, "to everyone"}}},
        {&beyondX, {{1, "to everyone"}}},
        {&beyondZ, {{1, "to everyone"}}},
        {&hearAll, {{0, said}, {1, "to everyone"}}},
        {&otherWorld, {}},
        {&target, {{2, "psst"}, {1, "to everyone"}}},
    };
    for (const Expected& e : expected) {
        e.avatar->sync();
        std::vector<std::pair<int, std::string>> chats;
        for (const Message& m : e.avatar->receivedOfType(MessageType::Chat)) {
            EXPECT_EQ(m.session, speaker.session());
            EXPECT_EQ(m.name, "Speaker");
            chats.emplace_back(m.chatType, m.text);
        }
        // The session is streamed so that a failure shows which receiver went wrong.
        EXPECT_EQ(chats, e.chats) << e.avatar->session();
    }
}

TEST_F(WorldServerTest, RefusedChatIsAnsweredWithItsReason) {
    TestAvatar tourist, other;
    ASSERT_EQ(tourist.join(port_, "Tourist"), SDK_OK);
    ASSERT_EQ(other.join(port_, "Other"), SDK_OK);
    // Tourist joined with citizen 0. Its broadcast is not allowed, the tab makes its say invalid
    // text, whispers to an unknown session and to itself both give NO_SUCH_SESSION, and a console
    // message from a non-bot is not allowed.
    tourist.broadcast("everyone?");
    tourist.say("tab\there");
    tourist.whisper(other.session() + 100, "nobody");
    tourist.whisper(tourist.session(), "myself");
    tourist.connection().postConsole(0, 0, 0, "not a bot", other.session());
    tourist.sync();
    std::vector<std::pair<int, int>> errors;
    for (const Message& m : tourist.receivedOfType(MessageType::Error)) {
        errors.emplace_back(static_cast<int>(m.request), m.code);
    }
    // The errors come back in the order the requests were sent, each naming the type of the
    // request it refuses.
    EXPECT_EQ(errors, (std::vector<std::pair<int, int>>{
                          {static_cast<int>(MessageType::Broadcast), SDK_RC_NOT_ALLOWED},
                          {static_cast<int>(MessageType::Say), SDK_RC_INVALID_TEXT},
                          {static_cast<int>(MessageType::Whisper), SDK_RC_NO_SUCH_SESSION},
                          {static_cast<int>(MessageType::Whisper), SDK_RC_NO_SUCH_SESSION},
                          {static_cast<int>(MessageType::Console), SDK_RC_NOT_ALLOWED}}));
    // None of the refused messages reached Other, neither as chat nor as a console message.
    other.sync();
    EXPECT_TRUE(other.receivedOfType(MessageType::Chat).empty());
    EXPECT_TRUE(other.receivedOfType(MessageType::ConsoleMessage).empty());
}

TEST_F(WorldServerTest, ConsoleMessagesGoToTheirTargetsInTheirColor) {
    TestAvatar bot, a, b, c;
    ASSERT_EQ(bot.join(port_, "Relay", 7, "secret", "welcome", true), SDK_OK);
    ASSERT_EQ(a.join(port_, "A"), SDK_OK);
    ASSERT_EQ(b.join(port_, "B"), SDK_OK);
    ASSERT_EQ(c.join(port_, "C"), SDK_OK);
    // The text holds a tab and bytes above 127, which are accepted, while the fourth post's
    // control character is refused as invalid text.
    const std::string text = "Name:\t\xE4\xE0 \xFF";
    ASSERT_EQ(bot.connection().postConsole(255, 0, 128, text, a.session()), SDK_OK);
    ASSERT_EQ(bot.connection().postConsole(255, 0, 128, text, c.session()), SDK_OK);
    // A post to session 9999, which nobody holds, still returns SDK_OK.
    ASSERT_EQ(bot.connection().postConsole(255, 0, 128, text, 9999), SDK_OK);
    EXPECT_EQ(bot.connection().postConsole(0, 0, 0, "bell\x07", a.session()), SDK_RC_INVALID_TEXT);
    bot.sync();
    // Only the targeted sessions a and c receive the message, with the text and the 255, 0, 128
    // color exactly as sent; b was never targeted and gets nothing.
    for (TestAvatar* receiver : {&a, &c}) {
        Message got = receiver->waitFor(
            [](const Message& m) { return m.type == MessageType::ConsoleMessage; });
        EXPECT_EQ(got.text, text);
        EXPECT_EQ(std::vector<int>({got.red, got.green, got.blue}),
                  std::vector<int>({255, 0, 128}));
    }
    b.sync();
    EXPECT_TRUE(b.receivedOfType(MessageType::ConsoleMessage).empty());
}

TEST_F(WorldServerTest, MalformedOrForeignClientsAreAnsweredAndClosed) {
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"over-long frame", std::string("\xFF\xFF\xFF\xFF", 4)},
        {"empty frame", std::string("\0\0\0\0", 4)},
        {"unknown type", std::string("\0\0\0\1\x63", 5)},
        {"login before hello", std::string("\0\0\0\x0B\x02\0\0\0\0\0\0\1A\0\0", 15)},
        {"wrong magic", std::string("\0\0\0\7\x01XXXX\0\1", 11)},
    };
    for (const Case& c : cases) {
        std::vector<Message> answers = exchangeRaw(port_, c.bytes);
        ASSERT_EQ(answers.size(), 1u) << c.what;
        EXPECT_EQ(answers[0].type, MessageType::Error) << c.what;
        EXPECT_EQ(answers[0].code, SDK_RC_PROTOCOL_ERROR) << c.what;
    }
    // After all the bad clients, a normal join still succeeds, so they left the server serving.
    TestAvatar still;
    EXPECT_EQ(still.join(port_, "Still"), SDK_OK);
}

TEST_F(WorldServerTest, AClientThatDoesNotReadIsDroppedAndOthersCarryOn) {
    TestAvatar speaker, stuck, observer;
    ASSERT_EQ(speaker.join(port_, "Speaker"), SDK_OK);
    ASSERT_EQ(stuck.join(port_, "Stuck"), SDK_OK);
    ASSERT_EQ(observer.join(port_, "Observer"), SDK_OK);
    int small = 4096;
    // Shrinking the stuck client's receive buffer to 4096 bytes fills its socket sooner, so the
    // unread backlog lands in the server's output bound.
    net::setReceiveBuffer(stuck.connection().fd(), small);
    // Each line is MAX_CHAT_BYTES long, so one round of twenty says adds about 20 times that to
    // every listener's queue.
    const std::string line(wire::MAX_CHAT_BYTES, 'x');
    auto stuckLeft = [&](const Message& m) {
        return m.type == MessageType::AvatarLeft && m.session == stuck.session();
    };
    // Bounded: far more than the server's output bound and socket buffers.
    // A round stays well under the bound, since the world may take a whole
    // round in one turn and queue it before writing.
    for (int round = 0; round < 2000; ++round) {
        for (int i = 0; i < 20; ++i) {
            speaker.say(line);
        }
        speaker.sync();
        // A zero wait checks without blocking; a result of another type means Stuck has not been
        // dropped yet, and the next round is sent.
        if (observer.waitFor(stuckLeft, 0).type == MessageType::AvatarLeft) {
            break;
        }
    }
    // This last wait uses the default timeout, which gives the server time to drop Stuck even when
    // the loop ran out first.
    EXPECT_EQ(observer.waitFor(stuckLeft).type, MessageType::AvatarLeft);
    TestAvatar newcomer;
    // The server still takes new logins after dropping the stuck client.
    EXPECT_EQ(newcomer.join(port_, "Newcomer"), SDK_OK);
}

TEST_F(WorldServerTest, AnotherProtocolVersionIsAnsweredAndClosed) {
    std::vector<Message> answers =
        exchangeRaw(port_, wire::frameOf(wire::hello(wire::PROTOCOL_VERSION + 1)));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].type, MessageType::Reply);
    EXPECT_EQ(answers[0].code, SDK_RC_VERSION_MISMATCH);
    EXPECT_EQ(answers[0].value, wire::PROTOCOL_VERSION);
}
