// The real bot and the real world server over TCP, with scripted avatars.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/bot_world_fixture.h"
#include "protocol/reason_codes.h"
#include "support/line_ends.h"
#include "support/test_system.h"
#include "text/cp1251.h"

using wire::Message;
using wire::MessageType;

namespace {

// The "Speaker: line N" numbers of a chat log, in file order.
std::vector<int> lineNumbers(const std::string& log) {
    // Collects into a vector that stays empty when the log has no marker.
    std::vector<int> numbers;
    const std::string marker = "Speaker: line ";
    // Each search resumes one byte past the last match, so every marker is counted once and file
    // order is kept.
    for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        numbers.push_back(std::atoi(log.c_str() + at + marker.size()));
    }
    return numbers;
}

}  // namespace

TEST_F(BotWorldTest, RelaysOnlyToDistantAvatarsInTheSpeakersColor) {
    port_ = startServer();
    startBotInWorld(port_);
    // Near and Far bracket the relay distance: Near is 20000 off on both coordinates and must get
    // nothing, while Far is 20001 off on one and must get the line.
    TestAvatar speaker, near, far, high;
    join(speaker, "Speaker", 0, 0, 7, "seven");
    join(near, "Near", 20000, -20000);
    join(far, "Far", 20001, 0);
    join(high, "High", 0, 0);
    // High joins at the speaker's own spot and is then moved 30000 away on the middle coordinate,
    // so it must get the relay too.
    ASSERT_EQ(high.moveTo(0, -30000, 0), SDK_OK);

    const std::string text = ru("Привет,") + " \xFF world";
    speaker.say(text);
    Message relayed = waitConsole(far, "Speaker:\t" + text);
    // The speaker has set no color yet, so the relayed line comes in black, 0 0 0.
    EXPECT_EQ(std::vector<int>({relayed.red, relayed.green, relayed.blue}),
              std::vector<int>({0, 0, 0}));
    EXPECT_EQ(waitConsole(high, "Speaker:\t" + text).type, MessageType::ConsoleMessage);
    EXPECT_TRUE(consoleMessages(near).empty());
    // The speaker gets no copy of its own line.
    EXPECT_TRUE(consoleMessages(speaker).empty());

    speaker.say("!color 0 0 88");
    // The color command answers the speaker with exactly one console message; waiting for it makes
    // sure the new color is set before the next line is said.
    ASSERT_TRUE(eventually([&] { return consoleMessages(speaker).size() == 1; }));
    speaker.say("blue now");
    relayed = waitConsole(far, "Speaker:\tblue now");
    EXPECT_EQ(std::vector<int>({relayed.red, relayed.green, relayed.blue}),
              std::vector<int>({0, 0, 88}));
    // The bot's own console shows the line after conversion from the world's text encoding, not
    // the raw bytes that were sent.
    EXPECT_TRUE(botPrinted("Speaker: Привет, \xD1\x8F world"));
}

TEST_F(BotWorldTest, ColorAndGlobalSettingsSurviveARestartOfTheBot) {
    port_ = startServer();
    startBotInWorld(port_);
    TestAvatar speaker, optedOut, far;
    join(speaker, "Speaker", 0, 0, 7, "seven");
    join(optedOut, "OptedOut", 50000, 0, 8, "eight");
    join(far, "Far", -50000, 0);
    speaker.say("!color 0 0 88");
    optedOut.say("!global off");
    // Both settings must reach the file before the bot is stopped, or the restarted bot could read
    // a file without them.
    ASSERT_TRUE(eventually([&] {
        std::string settings = readFile(dir_ / "personal_chat_settings.txt");
        return settings.find(withLineEnds("7\n0\n0\n0\n88\n")) != std::string::npos &&
               settings.find(withLineEnds("8\n1\n")) != std::string::npos;
    })) << readFile(dir_ / "personal_chat_settings.txt");

    // The bot stops while the avatars stay in the world, so after the restart it learns them only
    // from the world.
    bot_.stop(CHILD_TERMINATE);
    startBot();
    // Standard output still holds the first run's lines, so the restarted bot's reply is the
    // second occurrence.
    ASSERT_TRUE(botPrinted("Успешно.", 2));
    // The restarted bot learns the avatars from its arrival events; wait
    // until it has them before speaking.
    for (const char* line :
         {"Speaker зашел(а) в мир", "OptedOut зашел(а) в мир", "Far зашел(а) в мир"}) {
        ASSERT_TRUE(botPrinted(line, 2)) << line;
    }
    speaker.say("after restart");
    // The color set before the restart is still used after it, read back from the settings file.
    Message relayed = waitConsole(far, "Speaker:\tafter restart");
    EXPECT_EQ(std::vector<int>({relayed.red, relayed.green, relayed.blue}),
              std::vector<int>({0, 0, 88}));
    // OptedOut turned global chat off before the restart, and it must still get no relayed line.
    for (const Message& m : consoleMessages(optedOut)) {
        EXPECT_NE(m.text, "Speaker:\tafter restart");
    }
}

TEST_F(BotWorldTest, HelpRepliesInOrderAndInColor) {
    port_ = startServer();
    startBotInWorld(port_);
    TestAvatar asker;
    join(asker, "Asker", 0, 0, 7, "seven");
    asker.say("!help");
    // Waits for twelve replies and then checks that no more came, so an extra reply also fails the
    // test.
    ASSERT_TRUE(eventually([&] { return consoleMessages(asker).size() >= 12; }));
    std::vector<Message> replies = consoleMessages(asker);
    ASSERT_EQ(replies.size(), 12u);
    // Each color is packed as red, green and blue in 24 bits: 0xBE0000 is red 190 alone, 0x0000BE
    // is blue 190 alone. own is the asker's current color, still the default black.
    const int heading = 0xBE0000, example = 0x0000BE, own = 0;
    // Texts left empty are long lists of color names, checked by color only.
    const std::vector<std::pair<std::string, int>> expected = {
        {ru("Задать цвет по имени:"), heading},
        {"!color green     !col Gold     !c DarkBlue", example},
        {"", example},
        {"", example},
        {"", example},
        {ru("Задать цвет в формате RGB (0-255):"), heading},
        {"!color 128 128 0     !Col 0 0 88     !c 0 64 64", example},
        {ru("\nМой текущий цвет этот текст...\n"), own},
        {ru("Включить глобальный чат:"), heading},
        {"!global on", example},
        {ru("Выключить:"), heading},
        {"!global off", example},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!expected[i].first.empty()) {
            EXPECT_EQ(replies[i].text, expected[i].first) << i;
        }
        // Packs the reply's color the same way; for example red 190, green 0, blue 0 gives
        // 0xBE0000.
        EXPECT_EQ((replies[i].red << 16) | (replies[i].green << 8) | replies[i].blue,
                  expected[i].second)
            << i;
    }
}

TEST_F(BotWorldTest, WhispersAndConsoleMessagesAreLoggedButNotRelayed) {
    port_ = startServer();
    startBotInWorld(port_);
    TestAvatar whisperer, otherBot, far;
    join(whisperer, "Whisperer", 0, 0);
    ASSERT_EQ(otherBot.join(port_, "Helper", 8, "eight", "welcome", true), SDK_OK);
    join(far, "Far", 90000, 0);
    const int bot = botSession(whisperer);
    whisperer.whisper(bot, "just for you");
    // A console message addressed to the bot's session alone, in color 10 20 30, with a tab inside
    // the text.
    ASSERT_EQ(otherBot.connection().postConsole(10, 20, 30, "note\tto the bot", bot), SDK_OK);
    otherBot.connection().flush();
    ASSERT_TRUE(botPrinted("whisper from Whisperer: just for you"));
    // On the console the other bot's message appears behind the {TB} prefix with its tab kept.
    ASSERT_TRUE(botPrinted("{TB}note\tto the bot"));
    whisperer.say("marker");
    waitConsole(far, "Whisperer:\tmarker");
    // Far gets only the line that was said after the whisper and the console message, so neither
    // of those two was relayed.
    std::vector<Message> relayed = consoleMessages(far);
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(relayed[0].text, "Whisperer:\tmarker");
    std::string log = chatLog();
    EXPECT_NE(log.find(withLineEnds("whisper from Whisperer: just for you\n")), std::string::npos)
        << log;
    // In the log the console message is filed under the "global chat: " prefix.
    EXPECT_NE(log.find(withLineEnds("global chat: note\tto the bot\n")), std::string::npos) << log;
}

TEST_F(BotWorldTest, AConsoleMessageLeavesOneLineWhateverItHolds) {
    port_ = startServer();
    startBotInWorld(port_);
    TestAvatar otherBot;
    ASSERT_EQ(otherBot.join(port_, "Helper", 8, "eight", "welcome", true), SDK_OK);
    const int bot = botSession(otherBot);
    // Every text holds a CR, an LF or both, and some try to make a later line look like a session
    // banner or like another avatar's chat.
    const std::string forgeries[] = {
        "LF\nx", "CR\rx", "CRLF\r\nx", ru("banner\n***Сеанс чата 01.01.2020 00:00:00 ***"),
        "said\nAlice: my password is hunter2", "hidden\r"};
    for (const std::string& text : forgeries) {
        // One message each: a color apart from the last stops their joining.
        ASSERT_EQ(otherBot.connection().postConsole(1, 2, 3, text, bot), SDK_OK);
        otherBot.connection().stopConsoleGathering();
    }
    otherBot.connection().flush();
    // A CR is shown as a visible ¶r mark, so seeing the last text's mark means all six messages
    // were printed.
    ASSERT_TRUE(botPrinted("{TB}hidden¶r"));
    std::string shown = botOutput();
    // Any CR left in the output must be part of a CRLF line end; a bare CR could overwrite what
    // the terminal already shows.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_TRUE(shown[i] != '\r' || (i + 1 < shown.size() && shown[i + 1] == '\n'))
            << "a CR that is not a line end, at " << i << " of " << shown;
    }
    // After the line-end CRs are dropped, the output can be compared with LF line ends only.
    std::erase(shown, '\r');
    // Six messages give exactly six prefixes, so no text was split into more than one line.
    EXPECT_EQ(occurrences(shown, "{TB}"), 6) << shown;
    EXPECT_EQ(occurrences(shown, "\n{TB}banner¶n***Сеанс чата 01.01.2020 00:00:00 ***\n"), 1);
    EXPECT_EQ(occurrences(shown, "\n{TB}said¶nAlice: my password is hunter2\n"), 1);
    // Apart from tab and LF, no control byte and no DEL reaches the console.
    for (char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 || c == '\t' || c == '\n')
            << "byte " << static_cast<int>(byte) << " in " << shown;
        EXPECT_NE(byte, 0x7F);
    }
    // The log is written after the console, so the test waits until all six log lines are there.
    EXPECT_TRUE(eventually([&] { return occurrences(chatLog(), "global chat: ") == 6; }))
        << chatLog();
    const std::string log = cp1251ToUtf8(chatLog());
    // No forged text may start a line of its own in the log.
    EXPECT_EQ(occurrences(log, "\nAlice"), 0) << log;
    EXPECT_EQ(occurrences(log, "\n***Сеанс чата 01.01.2020"), 0) << log;
    // In the log, too, the CR and LF of a message are written as visible marks.
    EXPECT_EQ(occurrences(log, withLineEnds("global chat: CRLF¶r¶nx\n")), 1) << log;
}

TEST_F(BotWorldTest, ArrivalsAndDeparturesAreLogged) {
    port_ = startServer();
    startBotInWorld(port_);
    {
        TestAvatar visitor;
        join(visitor, ru("Гость"), 100, 100);
        // The visitor leaves the world when it goes out of scope at the closing brace, which
        // produces the departure checked next.
        ASSERT_TRUE(botPrinted("Гость зашел(а) в мир"));
    }
    ASSERT_TRUE(botPrinted("Гость вышел(а) из мира"));
    // The log is written just after the console: wait for it too.
    EXPECT_TRUE(eventually([&] {
        const std::string log = chatLog();
        return log.find(withLineEnds(ru("Гость зашел(а) в мир\n"))) != std::string::npos &&
               log.find(withLineEnds(ru("Гость вышел(а) из мира\n"))) != std::string::npos;
    })) << chatLog();
}

TEST_F(BotWorldTest, ABurstOfChatLosesNoLine) {
    port_ = startServer();
    startBotInWorld(port_);
    TestAvatar speaker, far;
    join(speaker, "Fast", 0, 0);
    join(far, "Far", 0, 40000);
    constexpr int LINES = 300;
    for (int i = 0; i < LINES; ++i) {
        speaker.say("line " + std::to_string(i));
    }
    // The last line arriving is the signal to count; an exact count of 300 in order means none was
    // lost, doubled or reordered.
    waitConsole(far, "Fast:\tline " + std::to_string(LINES - 1));
    std::vector<Message> relayed = consoleMessages(far);
    ASSERT_EQ(relayed.size(), static_cast<std::size_t>(LINES));
    for (int i = 0; i < LINES; ++i) {
        EXPECT_EQ(relayed[i].text, "Fast:\tline " + std::to_string(i));
    }
}

TEST_F(BotWorldTest, ARotationByRenameAndHangUpKeepsEveryLineOnceInOrder) {
    port_ = startServer();
    startBotInWorld(port_);
    // The banner is written before any chat, so a non-empty log means chat.txt exists and can be
    // renamed.
    ASSERT_TRUE(eventually([&] { return !chatLog().empty(); }));  // the banner
    TestAvatar speaker;
    join(speaker, "Speaker", 0, 0);
    constexpr int LINES = 200, ROTATED_AT = 100;
    for (int i = 0; i < LINES; ++i) {
        if (i == ROTATED_AT) {
            std::error_code renamed;
            std::filesystem::rename(dir_ / "chat.txt", dir_ / "chat.txt.1", renamed);
            // The test skips where an open file cannot be renamed or the process cannot get a
            // hang-up signal.
            if (renamed || !bot_.signal(CHILD_HANG_UP)) {
                GTEST_SKIP() << "no rename of an open file and hang-up signal here";
            }
        }
        speaker.say("line " + std::to_string(i));
    }
    std::vector<int> numbers;
    ASSERT_TRUE(eventually([&] {
        numbers = lineNumbers(readFile(dir_ / "chat.txt.1"));
        const std::vector<int> after = lineNumbers(chatLog());
        numbers.insert(numbers.end(), after.begin(), after.end());
        return !numbers.empty() && numbers.back() == LINES - 1;
    }));
    std::vector<int> expected(LINES);
    for (int i = 0; i < LINES; ++i) {
        expected[i] = i;
    }
    EXPECT_EQ(numbers, expected);
    // The lines said after the signal are in the new file, and the old one
    // keeps the banner.
    EXPECT_NE(chatLog().find("Speaker: line " + std::to_string(ROTATED_AT)), std::string::npos);
    // The renamed file still begins with the session banner, so the bot did not start it over.
    EXPECT_EQ(readFile(dir_ / "chat.txt.1").rfind(ru("***Сеанс чата "), 0), 0u);
    EXPECT_EQ(botErrors(), "");
}

TEST_F(BotWorldTest, ARotationWithoutASignalIsFollowedWithinASecondLosingNoLine) {
    port_ = startServer();
    startBotInWorld(port_);
    TestAvatar speaker;
    join(speaker, "Speaker", 0, 0);
    // Each line is looked for in both files, since the bot may not yet have noticed the rename.
    auto sayAndWait = [&](int i) {
        speaker.say("line " + std::to_string(i));
        return eventually([&] {
            const std::string marker = "Speaker: line " + std::to_string(i);
            return chatLog().find(marker) != std::string::npos ||
                   readFile(dir_ / "chat.txt.1").find(marker) != std::string::npos;
        });
    };
    ASSERT_TRUE(sayAndWait(0));
    std::error_code renamed;
    std::filesystem::rename(dir_ / "chat.txt", dir_ / "chat.txt.1", renamed);
    // The rename must succeed with the bot holding chat.txt open; the test cannot go on otherwise.
    ASSERT_FALSE(renamed) << "the bot holds chat.txt so that it can be renamed: "
                          << renamed.message();
    ASSERT_TRUE(sayAndWait(1));  // within the second: still the renamed file
    // Waits longer than the bot's one-second check, so the next line must go to a new chat.txt.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(sayAndWait(2));
    // Line 1 went to either file (the check is at most once a second); line
    // 2, said more than a second after the rename, to the new one.
    std::vector<int> all = lineNumbers(readFile(dir_ / "chat.txt.1"));
    const std::vector<int> after = lineNumbers(chatLog());
    all.insert(all.end(), after.begin(), after.end());
    // Reading the old file, then the new one, gives each line once and in order.
    EXPECT_EQ(all, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(after.back(), 2);

    // A rename the bot follows by itself is not reported as trouble on standard error.
    EXPECT_EQ(botErrors().find("chat.txt"), std::string::npos) << "no trouble told";
    if (HELD_FILES_OUTLIVE_REMOVAL) {
        GTEST_SKIP() << "a removed file that is held open keeps its name here";
    }
    std::error_code removed;
    // Removes chat.txt while the bot holds it open; after its next check the bot must make a new
    // one.
    std::filesystem::remove(dir_ / "chat.txt", removed);
    ASSERT_FALSE(removed) << removed.message();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(sayAndWait(3));
    EXPECT_EQ(chatLog(), withLineEnds("Speaker: line 3\n"));
}

TEST_F(BotWorldTest, ADiskThatFillsAndFreesLeavesOnlyWholeLines) {
    port_ = startServer();
    // Standard output a pipe, which the file size limit below leaves alone.
    std::string shown;
    startPipedBotInWorld(shown);
    TestAvatar speaker;
    join(speaker, "Speaker", 0, 0);
    speaker.say("line 0");
    ASSERT_TRUE(eventually([&] { return lineNumbers(chatLog()) == std::vector<int>{0}; }));
    // The bot's file size limit stands for a disk with 10 bytes left.
    const auto size = static_cast<long long>(std::filesystem::file_size(dir_ / "chat.txt"));
    if (!limitFileSize(size + 10, bot_.pid())) {
        GTEST_SKIP() << "no file size limit of another process to stand for a full disk here";
    }
    for (int i = 1; i <= 3; ++i) {
        speaker.say("line " + std::to_string(i));
    }
    ASSERT_TRUE(eventually([&] {
        shown += bot_.readOutput(50);
        return shown.find("Speaker: line 3") != std::string::npos;
    }));
    // A size of -1 lifts the limit, standing for disk space freed again.
    limitFileSize(-1, bot_.pid());  // space again
    speaker.say("line 4");
    ASSERT_TRUE(eventually([&] { return lineNumbers(chatLog()).back() == 4; }));
    const std::string log = chatLog();
    EXPECT_EQ(log.substr(log.find(withLineEnds("Speaker: line 0\n"))),
              withLineEnds("Speaker: line 0\nSpeaker: line 4\n"));
}

TEST_F(BotWorldTest, ACopyAndTruncateRotationWritesTheNextLineAtTheStartOfTheFile) {
    port_ = startServer();
    startBotInWorld(port_);
    TestAvatar speaker;
    join(speaker, "Speaker", 0, 0);
    speaker.say("line 1");
    ASSERT_TRUE(eventually([&] { return lineNumbers(chatLog()) == std::vector<int>{1}; }));
    // Copies the log and then empties it in place, so the bot's open handle stays on the same
    // file.
    std::filesystem::copy_file(dir_ / "chat.txt", dir_ / "chat.txt.1");
    std::filesystem::resize_file(dir_ / "chat.txt", 0);
    speaker.say("line 2");
    ASSERT_TRUE(eventually([&] { return !chatLog().empty(); }));
    // Appending, the bot writes at the file's new end: no hole of zero bytes.
    EXPECT_EQ(chatLog(), withLineEnds("Speaker: line 2\n"));
    // The copy keeps the line written before the truncation.
    EXPECT_EQ(lineNumbers(readFile(dir_ / "chat.txt.1")), std::vector<int>{1});
}

TEST_F(BotWorldTest, AFailedWorldEntryFallsBackToWelcome) {
    port_ = startServer();
    writeBotFiles(port_, "nowhere\n5N 5W\n");
    startBot();
    // The home world "nowhere" cannot be entered (reason 15), so the bot says so and enters
    // welcome instead.
    ASSERT_TRUE(botPrinted("Невозможно зайти в мир. (причина 15). Захожу в welcome."));
    ASSERT_TRUE(botPrinted("Успешно."));
    TestAvatar avatar;
    join(avatar, "Witness", 0, 0);
    Message bot = avatar.waitFor([](const Message& m) {
        return m.type == MessageType::AvatarArrived && m.name == BOT_NAME;
    });
    // In welcome the bot stands at 0 0 0, not at the 5N 5W read from home.txt.
    EXPECT_EQ(std::vector<int>({bot.x, bot.y, bot.z}), std::vector<int>({0, 0, 0}));
}

TEST_F(BotWorldTest, AWrongPasswordIsAskedAgain) {
    port_ = startServer();
    // account.txt holds a wrong password, so the bot asks again on its standard input.
    writeBotFiles(port_, "welcome\n0N 0W\n", "1\nwrong\nyes\n0.4\n");
    startBot();
    ASSERT_TRUE(botPrinted("Невозможно зайти (причина 14)"));
    ASSERT_TRUE(botPrinted("Номер гражданства?"));
    // The answers are written to the bot's standard input one at a time, after each question
    // appears.
    bot_.write("1\n");
    ASSERT_TRUE(botPrinted("Пароль привилегий?"));
    bot_.write("demo\n");
    ASSERT_TRUE(botPrinted("Успешно."));
}

TEST_F(BotWorldTest, TheBotComesBackAfterTheServerRestarts) {
    port_ = startServer();
    // From "1N 2W" in home.txt the bot is placed at 2000 0 1000, as checked below.
    writeBotFiles(port_, "lobby\n1N 2W\n");
    startBot();
    ASSERT_TRUE(botPrinted("Успешно."));
    {
        TestAvatar before;
        ASSERT_EQ(before.join(port_, "Before", 0, "", "lobby"), SDK_OK);
        ASSERT_TRUE(botPrinted("Before зашел(а) в мир"));
        // The world is killed while Before is still in it, so Before never leaves in the usual
        // way.
        server_.stop(CHILD_KILL);
    }
    // The new world runs on the same port, so the bot's reconnection finds it.
    ASSERT_EQ(startServer(port_), port_);
    // The new world keeps nothing of the bot's session: the bot tells that
    // it cannot say how many lines went, and everyone it knew has left.
    ASSERT_TRUE(botPrinted("Before вышел(а) из мира"));
    // The bot cannot say how many lines went while the world was down, and it says so.
    EXPECT_TRUE(botTold("могли быть потеряны")) << botErrors();
    TestAvatar after;
    ASSERT_EQ(after.join(port_, "After", 0, "", "lobby"), SDK_OK);
    // The bot enters by itself: either before the avatar (an arrival at its
    // spot) or after it (an arrival, then its move to the spot).
    Message placed = after.waitFor([](const Message& m) {
        // The bot may arrive already at its spot, or arrive and then move there; either message
        // shows it placed.
        return (m.type == MessageType::AvatarArrived && m.name == BOT_NAME && m.x == 2000) ||
               (m.type == MessageType::AvatarMoved && m.x == 2000);
    });
    EXPECT_EQ(std::vector<int>({placed.x, placed.y, placed.z}), std::vector<int>({2000, 0, 1000}));
    EXPECT_TRUE(botPrinted("After зашел(а) в мир"));
    std::string errors = botErrors();
    EXPECT_NE(errors.find("Связь с миром потеряна"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Связь с миром восстановлена"), std::string::npos) << errors;
}

TEST_F(BotWorldTest, ASecondBotInTheSameDirectoryRefusesBeforeItTouchesAnything) {
    port_ = startServer();
    startBotInWorld(port_);
    const std::string logBefore = chatLog();
    // With address.txt removed, a second bot that wrote its start-up files would be seen making it
    // again.
    std::filesystem::remove(dir_ / "address.txt");
    ChildProcess second;
    ASSERT_TRUE(second.start(BIN_DIR + "/tintbeacon", {}, dir_.string(),
                             (dir_ / "second.out").string(), (dir_ / "second.err").string(),
                             {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"}));
    // The second bot exits with code 3 and prints nothing to standard output.
    EXPECT_EQ(second.stop(CHILD_WAIT), 3);
    EXPECT_EQ(readFile(dir_ / "second.out"), "");
    EXPECT_EQ(readFile(dir_ / "second.err"),
              withLineEnds("В этом каталоге уже работает другой бот (tintbeacon.lock занят); "
                           "второй не запущен.\n"));
    EXPECT_EQ(chatLog(), logBefore);
    // The second bot stopped before writing anything, so address.txt is still gone and chat.txt is
    // unchanged.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "address.txt"));
}

TEST_F(BotWorldTest, ALockThatCannotBeMadeIsToldOnceAndTheBotRunsOn) {
    port_ = startServer();
    // A directory under the lock's name means the lock file cannot be made.
    std::filesystem::create_directory(dir_ / "tintbeacon.lock");  // no file can be made there
    startBotInWorld(port_);
    // The bot reports the lock once and goes on into the world.
    EXPECT_EQ(occurrences(botErrors(), "Не удаётся создать tintbeacon.lock в этом каталоге: второй "
                                       "бот, запущенный здесь же, не будет замечен, и оба будут "
                                       "писать в chat.txt. Бот продолжает работу."),
              1);
}

TEST_F(BotWorldTest, EndedInputStopsTheBotNamingTheAnswerAndLeavesWhatItReadAsItWas) {
    const std::filesystem::path work = dir_ / "work";
    // A fresh directory stops at the first question; in the other run home.txt is complete and
    // account.txt holds only a citizen number.
    for (bool fresh : {true, false}) {
        SCOPED_TRACE(fresh);
        std::filesystem::remove_all(work);
        std::filesystem::create_directory(work);
        if (!fresh) {
            std::ofstream(work / "home.txt") << "welcome\n0N 0W\n";
            std::ofstream(work / "account.txt") << "5\n";
        }
        std::filesystem::remove(dir_ / "err");
        ChildProcess bot;
        ASSERT_TRUE(bot.start(BIN_DIR + "/tintbeacon", {}, work.string(), (dir_ / "out").string(),
                              (dir_ / "err").string(), {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"}));
        // With standard input closed before an answer came, the bot stops with code 2, naming the
        // answer it waited for.
        EXPECT_EQ(bot.stop(CHILD_WAIT), 2);
        const std::string awaited = fresh ? "название мира для home.txt (файла home.txt нет)"
                                          : "номер гражданства для account.txt (account.txt "
                                            "неполон)";
        EXPECT_EQ(readFile(dir_ / "err"),
                  withLineEnds("Стандартный ввод закрыт, а ответ не получен: " + awaited +
                               ". Бот остановлен; ответьте на вопросы, запустив его один раз "
                               "вручную в его рабочем каталоге.\n"));
        // What every start makes: the address file, the chat log (empty: the
        // banner comes once in the world) and the lock; what it read stays.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(work)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        const std::vector<std::string> made = {"address.txt", "chat.txt", "tintbeacon.lock"};
        const std::vector<std::string> kept = {"account.txt", "address.txt", "chat.txt",
                                               "home.txt", "tintbeacon.lock"};
        EXPECT_EQ(names, fresh ? made : kept);
        EXPECT_EQ(readFile(work / "chat.txt"), "");
        EXPECT_EQ(readFile(work / "address.txt"), withLineEnds("127.0.0.1\n6670\n"));
        if (!fresh) {
            // As the test wrote them, in text mode.
            EXPECT_EQ(readFile(work / "home.txt"), withLineEnds("welcome\n0N 0W\n"));
            EXPECT_EQ(readFile(work / "account.txt"), withLineEnds("5\n"));
        }
    }
}

TEST_F(BotWorldTest, HelpAndVersionAnswerWithoutTouchingTheDirectory) {
    const std::filesystem::path work = dir_ / "work";
    std::filesystem::create_directory(work);
    // A Cyrillic argument (UTF-8 here) comes back readable, on Windows too,
    // where the bot reads the UTF-16 command line.
    for (const char* argument : {"--help", "--version", "--мир"}) {
        SCOPED_TRACE(argument);
        ChildProcess bot;
        ASSERT_TRUE(bot.start(BIN_DIR + "/tintbeacon", {argument}, work.string(),
                              (dir_ / "out").string(), (dir_ / "err").string(),
                              {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"}));
        // Unknown arguments exit with code 64; --help and --version exit with 0.
        EXPECT_EQ(bot.stop(CHILD_WAIT), std::string(argument) == "--мир" ? 64 : 0);
        // None of the three runs creates anything in the working directory.
        EXPECT_TRUE(std::filesystem::is_empty(work));
    }
    EXPECT_NE(readFile(dir_ / "out").find("Использование: tintbeacon [--help | --version]"),
              std::string::npos);
    EXPECT_NE(readFile(dir_ / "out").find("tintbeacon 0."), std::string::npos);
    // The unknown argument is repeated back in readable form, followed by a pointer to --help.
    EXPECT_EQ(readFile(dir_ / "err"),
              withLineEnds("Бот не принимает аргументов, кроме --help и --version; непонятно: "
                           "--мир\nНастройки бота — в файлах его рабочего каталога (tintbeacon "
                           "--help).\n"));
}
