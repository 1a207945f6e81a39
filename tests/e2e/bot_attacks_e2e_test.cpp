// The real bot and the real world beside a neighbour at the bot's own
// address (as anyone on the same host or behind the same NAT is) that spends
// every allowance the address has, squats names and holds the bot's name in
// the bot's world: the bot still starts, enters, relays and comes back.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/bot_world_fixture.h"
#include "protocol/reason_codes.h"

using wire::Message;
using wire::MessageType;

namespace {

// Joins as a client sharing the address would: tried again while the
// address has no new connection left in its allowance.
int joinPersistently(std::unique_ptr<TestAvatar>& avatar, int port, const std::string& name,
                     int citizen, const std::string& password, const std::string& world,
                     bool bot = false) {
    int code = SDK_RC_RATE_LIMITED;
    eventually([&] {
        avatar = std::make_unique<TestAvatar>();
        code = avatar->join(port, name, citizen, password, world, bot);
        if (code != SDK_RC_RATE_LIMITED) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return false;
    });
    return code;
}

}  // namespace

TEST_F(BotWorldTest, ANeighbourAtTheBotsAddressCannotKeepItOutNorHoldItsName) {
    port_ = startServer();
    // Guesses at another citizen's password.
    for (int i = 0; i < 5; ++i) {
        TestAvatar guesser;
        EXPECT_NE(guesser.join(port_, "Guesser", 7, "guess", ""), SDK_OK);
    }
    // Every tourist session the address may hold, all entries it may make,
    // each connection tried until the address's allowance lets it in, so
    // that the bot comes to an address with none left.
    std::vector<std::unique_ptr<TestAvatar>> crowd;
    int entered = 0;
    for (int i = 0; i < 16; ++i) {
        crowd.emplace_back();
        ASSERT_EQ(joinPersistently(crowd.back(), port_,
                                   i == 0 ? "seven" : "Crowd" + std::to_string(i), 0, "", ""),
                  SDK_OK);
        entered += crowd.back()->enter("welcome") == SDK_OK ? 1 : 0;
    }
    EXPECT_LT(entered, 16);  // the address's share of entries is spent
    // Another bot holds the bot's name in the bot's world.
    std::unique_ptr<TestAvatar> impostor;
    ASSERT_EQ(joinPersistently(impostor, port_, "Tintbeacon", 8, "eight", "lobby", true), SDK_OK);

    writeBotFiles(port_, "lobby\n0N 0W\n");
    startBot();
    ASSERT_TRUE(botPrinted("Невозможно зайти в мир. (причина 22). Захожу в welcome."));
    ASSERT_TRUE(botPrinted("Успешно."));
    // The citizen takes its name from the tourist squatting it, and is heard.
    std::unique_ptr<TestAvatar> citizen;
    ASSERT_EQ(joinPersistently(citizen, port_, "Seven", 7, "seven", "welcome"), SDK_OK);
    TestAvatar& seven = *citizen;
    EXPECT_EQ(crowd[0]
                  ->waitFor([](const Message& m) {
                      return m.type == MessageType::Error && m.request == MessageType::AvatarLeft;
                  })
                  .code,
              SDK_RC_NAME_IN_USE);
    seven.say("heard in welcome");
    EXPECT_TRUE(eventually([&] { return chatLog().find("Seven: heard in welcome") !=
                                        std::string::npos; }));
    // The impostor goes; within the bot's next try the bot stands in its world.
    impostor->connection().close();
    ASSERT_TRUE(botTold("освободилось", 1, 2 * E2E_DEADLINE_MS))
        << botErrors() << readFile(dir_ / "world.err");
    ASSERT_EQ(seven.enter("lobby"), SDK_OK);
    seven.say("heard in lobby");
    EXPECT_TRUE(eventually([&] { return chatLog().find("Seven: heard in lobby") !=
                                        std::string::npos; }));
}

// Two bots run by mistake with one account.txt, from two directories: the
// second takes the first's place, the first says why in words naming
// account.txt, and waits minutes before it tries again rather than pushing
// the second out a second later, as it did before.
TEST_F(BotWorldTest, TwoBotsWithOneAccountSayWhyAndStopFighting) {
    port_ = startServer();
    startBotInWorld(port_);
    const std::filesystem::path second = dir_ / "second";
    std::filesystem::create_directory(second);
    for (const char* file : {"address.txt", "home.txt", "account.txt"}) {
        std::filesystem::copy_file(dir_ / file, second / file);
    }
    ChildProcess other;
    ASSERT_TRUE(other.start(BIN_DIR + "/tintbeacon", {}, second.string(),
                            (second / "bot.out").string(), (second / "bot.err").string(),
                            {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"}));
    ASSERT_TRUE(eventually([&] {
        return occurrences(readFile(second / "bot.out"), "Успешно.") == 1;
    }));
    ASSERT_TRUE(botTold("занял место бота в мире"));
    const std::string told = botErrors();
    EXPECT_NE(told.find("причина 26"), std::string::npos) << told;
    EXPECT_NE(told.find("второй бот с этим же account.txt"), std::string::npos) << told;
    // Over the next 15 s neither pushes the other out again.
    std::this_thread::sleep_for(std::chrono::seconds(15));
    EXPECT_EQ(occurrences(botErrors(), "занял место бота в мире"), 1) << botErrors();
    EXPECT_EQ(occurrences(readFile(second / "bot.err"), "занял место бота в мире"), 0);
    EXPECT_EQ(occurrences(botErrors(), "Связь с миром восстановлена"), 0) << botErrors();
    // The destructor ends the second bot.
}
