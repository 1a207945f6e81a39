/*
 * Runs the world server and the bot as child processes inside a fresh temporary directory per
 * test, and gives tests polling helpers that read the files those children write there. SetUp
 * makes the directory and TearDown kills both children before removing it. The server must start
 * first, because its port comes from the first line it prints. The bot's files are written with
 * that port before the bot starts, and startBotInWorld then waits for "Успешно." and the chat
 * banner. The avatar helpers wait on wire messages that a TestAvatar has received.
 */
#include "e2e/bot_world_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "protocol/monotonic_clock.h"
#include "protocol/reason_codes.h"
#include "support/temporary_directory.h"
#include "text/cp1251.h"

using wire::Message;
using wire::MessageType;

// Reads in binary mode so bytes reach the caller unchanged; a file not yet created reads as empty,
// so polling may begin before the child writes anything.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool eventually(const std::function<bool()>& condition, int deadlineMs) {
    // The deadline is fixed once, and the condition is always checked before it is, so it gets at
    // least one try even when deadlineMs is 0.
    const long long deadline = nowMs() + deadlineMs;
    while (!condition()) {
        if (nowMs() >= deadline) {
            return false;
        }
        // Polling a file or process, not pacing the test.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int occurrences(const std::string& within, const std::string& text) {
    int found = 0;
    // The search resumes one byte after each match, so overlapping matches count: "aa" in "aaa"
    // gives 2.
    for (auto at = within.find(text); at != std::string::npos; at = within.find(text, at + 1)) {
        ++found;
    }
    return found;
}

void BotWorldTest::SetUp() {
    dir_ = makeTemporaryDirectory("tintbeacon-e2e");
    ASSERT_FALSE(dir_.empty());
}

void BotWorldTest::TearDown() {
    // Both children are killed before the directory goes, so neither still writes into it while it
    // is removed.
    bot_.stop(CHILD_KILL);
    server_.stop(CHILD_KILL);
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(dir_, ignored);
}

int BotWorldTest::startServer(int port, const std::vector<std::string>& moreOptions) {
    const std::string out = (dir_ / "world.out").string();
    // A world.out left by an earlier start would satisfy the wait below at once with a stale port.
    std::filesystem::remove(out);
    std::vector<std::string> options = {
        "--listen", "127.0.0.1:" + std::to_string(port), "--world", "welcome", "--world", "lobby",
        "--citizen", "1:demo:bot", "--citizen", "7:seven", "--citizen", "8:eight:bot",
        // These tests send bursts of lines at the bot, not at the world's chat limit.
        "--chat-rate", "0"};
    options.insert(options.end(), moreOptions.begin(), moreOptions.end());
    bool started = server_.start(BIN_DIR + "/tintbeacon-world", options, dir_.string(), out,
                                 (dir_ / "world.err").string());
    EXPECT_TRUE(started);
    const std::string prefix = "listening on 127.0.0.1:";
    std::string text;
    EXPECT_TRUE(eventually([&] {
        text = readFile(out);
        return text.find('\n') != std::string::npos;
    }));
    std::string::size_type at = text.find(prefix);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + prefix.size());
}

void BotWorldTest::writeBotFiles(int port, const std::string& home, const std::string& account) {
    // Host and port go on separate lines, in that order.
    std::ofstream(dir_ / "address.txt") << "127.0.0.1\n" << port << "\n";
    std::ofstream(dir_ / "home.txt") << home;
    std::ofstream(dir_ / "account.txt") << account;
}

void BotWorldTest::startBot(const std::vector<std::string>& environment) {
    // The UTF-8 locale comes first, and the caller's variables follow it.
    std::vector<std::string> variables = {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"};
    variables.insert(variables.end(), environment.begin(), environment.end());
    ASSERT_TRUE(bot_.start(BIN_DIR + "/tintbeacon", {}, dir_.string(), (dir_ / "bot.out").string(),
                           (dir_ / "bot.err").string(), variables));
}

bool BotWorldTest::botPrinted(const std::string& text, int count) {
    return eventually([&] { return occurrences(botOutput(), text) >= count; });
}

bool BotWorldTest::botTold(const std::string& text, int count, int deadlineMs) {
    return eventually([&] { return occurrences(botErrors(), text) >= count; }, deadlineMs);
}

void BotWorldTest::startBotInWorld(int port) {
    writeBotFiles(port);
    startBot();
    ASSERT_TRUE(botPrinted("Успешно."));
    ASSERT_NO_FATAL_FAILURE(awaitSessionBanner());
}

void BotWorldTest::awaitSessionBanner() {
    // The banner follows "Успешно." in chat.txt: a test that reads the log
    // must not catch the bot between the two.
    const std::string banner = ru("***Сеанс чата ");
    ASSERT_TRUE(eventually([&] { return chatLog().find(banner) != std::string::npos; }))
        << chatLog();
}

// Unlike startBotInWorld this uses port_, so the caller must have stored startServer's result
// there.
void BotWorldTest::startPipedBotInWorld(std::string& shown) {
    writeBotFiles(port_);
    ASSERT_TRUE(bot_.startPiped(BIN_DIR + "/tintbeacon", {}, dir_.string(),
                                (dir_ / "bot.err").string(), {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"}));
    ASSERT_TRUE(eventually([&] {
        // Output is appended to shown, so the caller keeps every byte read during the wait, not
        // only the last read.
        shown += bot_.readOutput(50);
        return shown.find("Успешно.") != std::string::npos;
    })) << shown;
    ASSERT_NO_FATAL_FAILURE(awaitSessionBanner());
}

void BotWorldTest::join(TestAvatar& avatar, const std::string& name, int x, int z, int citizen,
                        const std::string& password) {
    ASSERT_EQ(avatar.join(port_, name, citizen, password), SDK_OK) << name;
    ASSERT_EQ(avatar.moveTo(x, 0, z), SDK_OK) << name;
}

int BotWorldTest::botSession(TestAvatar& avatar) {
    return avatar
        .waitFor([](const Message& m) {
            return m.type == MessageType::AvatarArrived && m.name == BOT_NAME;
        })
        .session;
}

std::vector<Message> BotWorldTest::consoleMessages(TestAvatar& avatar) {
    // The round trip first makes every earlier message arrive before the received ones are
    // filtered.
    avatar.sync();
    return avatar.receivedOfType(MessageType::ConsoleMessage);
}

Message BotWorldTest::waitConsole(TestAvatar& avatar, const std::string& text) {
    return avatar.waitFor([&](const Message& m) { return isConsole(m) && m.text == text; });
}
