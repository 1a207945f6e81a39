// The log's promise across outages: whatever happens to the bot's connection
// or to the bot itself (a reset, a stop and a start, a kill), every line said
// meanwhile reaches chat.txt and the far avatars once, in order, and no
// departure or arrival is written that did not happen. What the world could
// not keep is told, with its count.

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/bot_world_fixture.h"
#include "support/freezing_proxy.h"
#include "text/cp1251.h"

using wire::Message;
using wire::MessageType;

namespace {

constexpr int SAY_EVERY_MS = 100;

std::string numbered(int i) {
    return "line " + std::to_string(i);
}

// How many times each numbered line is in the text, `form` making the text
// of line i as it appears there.
std::vector<int> countsOf(const std::string& text, int lines,
                          const std::function<std::string(int)>& form) {
    std::vector<int> counts;
    for (int i = 0; i < lines; ++i) {
        counts.push_back(occurrences(text, form(i)));
    }
    return counts;
}

// Lines of the log, in the order written, that are numbered lines.
std::vector<int> orderIn(const std::string& log, int lines) {
    std::vector<std::pair<std::size_t, int>> found;
    for (int i = 0; i < lines; ++i) {
        const std::string line = "Talker: " + numbered(i) + "\n";
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            found.push_back({at, i});
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<int> order;
    for (const auto& [at, i] : found) {
        order.push_back(i);
    }
    return order;
}

}  // namespace

class BotResumeTest : public BotWorldTest {
  protected:
    // The talker says `lines` numbered lines, one every SAY_EVERY_MS,
    // calling `during(i)` before line i; the far avatar keeps reading.
    void talk(int lines, const std::function<void(int)>& during) {
        for (int i = 0; i < lines; ++i) {
            during(i);
            talker_.say(numbered(i));
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(SAY_EVERY_MS);
            while (std::chrono::steady_clock::now() < until) {
                talker_.received();
                far_.received();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }

    // Waits for the last line in chat.txt and at the far avatar, then checks
    // that each line is there once (`atMostTwice`: at least once and at most
    // twice in the log) and that nobody was said to leave.
    void expectEveryLineOnce(int lines, bool atMostTwice = false) {
        const std::string last = "Talker: " + numbered(lines - 1) + "\n";
        ASSERT_TRUE(eventually([&] { return chatLog().find(last) != std::string::npos; }, 30000))
            << chatLog() << botErrors();
        ASSERT_EQ(waitConsole(far_, "Talker:\t" + numbered(lines - 1)).type,
                  MessageType::ConsoleMessage);
        const std::string log = normalised(chatLog());
        const std::vector<int> inLog =
            countsOf(log, lines, [](int i) { return "Talker: " + numbered(i) + "\n"; });
        std::string relayed;
        for (const Message& m : far_.receivedOfType(MessageType::ConsoleMessage)) {
            relayed += m.text + "\n";
        }
        const std::vector<int> atFar =
            countsOf(relayed, lines, [](int i) { return "Talker:\t" + numbered(i) + "\n"; });
        for (int i = 0; i < lines; ++i) {
            if (atMostTwice) {
                EXPECT_GE(inLog[i], 1) << numbered(i) << "\n" << log;
                EXPECT_LE(inLog[i], 2) << numbered(i);
                EXPECT_GE(atFar[i], 1) << numbered(i);
            } else {
                EXPECT_EQ(inLog[i], 1) << numbered(i) << "\n" << log;
                EXPECT_EQ(atFar[i], 1) << numbered(i);
            }
        }
        std::vector<int> order = orderIn(log, lines);
        order.erase(std::unique(order.begin(), order.end()), order.end());
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << log;
        for (const char* name : {"Talker", "Far"}) {
            EXPECT_EQ(occurrences(log, ru(name) + ru(" вышел(а) из мира")), 0) << log;
        }
    }

    static std::string normalised(std::string text) {
        std::erase(text, '\r');
        return text;
    }

    void enterTheWorld(int botPort) {
        writeBotFiles(botPort);
        startBot();
        ASSERT_TRUE(botPrinted("Успешно."));
        join(talker_, "Talker", 0, 0);
        join(far_, "Far", 0, 40000);
        ASSERT_TRUE(botPrinted("Far зашел(а) в мир"));
    }

    TestAvatar talker_, far_;
};

TEST_F(BotResumeTest, AStoppedOrKilledAndRestartedBotMissesNothing) {
    port_ = startServer();
    ASSERT_NO_FATAL_FAILURE(enterTheWorld(port_));
    // Stopped (what a service manager does for an upgrade) for 2 s, then
    // killed outright and started at once.
    constexpr int LINES = 90;
    talk(LINES, [&](int i) {
        if (i == 10) {
            EXPECT_EQ(bot_.stop(CHILD_TERMINATE), 0);
        } else if (i == 30 || i == 70) {
            startBot();
        } else if (i == 55) {
            bot_.stop(CHILD_KILL);
        }
    });
    ASSERT_NO_FATAL_FAILURE(expectEveryLineOnce(LINES, true));
    // After the stop, nothing at all was doubled: only lines around the
    // kill may be.
    const std::vector<int> inLog = countsOf(normalised(chatLog()), 50,
                                            [](int i) { return "Talker: " + numbered(i) + "\n"; });
    EXPECT_EQ(inLog, std::vector<int>(50, 1));
    EXPECT_TRUE(botTold("Сеанс прежнего запуска продолжен"))
        << botErrors() << readFile(dir_ / "world.err");
}

TEST_F(BotResumeTest, AResetConnectionMissesAndDoublesNothing) {
    port_ = startServer();
    FreezingProxy path(port_);
    ASSERT_NE(path.port(), 0);
    ASSERT_NO_FATAL_FAILURE(enterTheWorld(path.port()));
    constexpr int LINES = 40;
    talk(LINES, [&](int i) {
        if (i % 10 == 5) {
            path.cut();
        }
    });
    ASSERT_NO_FATAL_FAILURE(expectEveryLineOnce(LINES));
    EXPECT_TRUE(botTold("Связь с миром восстановлена", 3)) << botErrors();
}

TEST_F(BotResumeTest, ABotAwayPastTheWindowIsToldHowManyLinesWereLost) {
    port_ = startServer(0, {"--resume-window", "1"});
    ASSERT_NO_FATAL_FAILURE(enterTheWorld(port_));
    talk(3, [](int) {});
    EXPECT_EQ(bot_.stop(CHILD_TERMINATE), 0);
    talk(25, [](int) {});  // 2.5 s away: past the window
    startBot();
    EXPECT_TRUE(botTold("потеряно строк: 25")) << botErrors();
    // A fresh session: it was away, the world said so, and it is back.
    EXPECT_TRUE(botPrinted("Far зашел(а) в мир"));
    talker_.say("back");
    EXPECT_EQ(waitConsole(far_, "Talker:\tback").type, MessageType::ConsoleMessage);
}
