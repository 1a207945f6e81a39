// The log's promise across outages: whatever happens to the bot's connection
// or to the bot itself (a reset, a stop and a start, a kill), every line said
// meanwhile reaches chat.txt and the far avatars once, in order, and no
// departure or arrival is written that did not happen. What the world could
// not keep is told, with its count.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>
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

// The lines of a text, CR LF or LF.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// For each of `count` numbered lines, how often it is among `lines` in the
// form `prefix` + line; and the numbers in the order they are found.
struct Tally {
    std::vector<int> counts;
    std::vector<int> order;
};
Tally tally(const std::vector<std::string>& lines, const std::string& prefix, int count,
            const std::string& padding) {
    std::unordered_map<std::string, int> numberOf;
    for (int i = 0; i < count; ++i) {
        numberOf[prefix + numbered(i) + padding] = i;
    }
    Tally result;
    result.counts.assign(static_cast<std::size_t>(count), 0);
    for (const std::string& line : lines) {
        if (auto found = numberOf.find(line); found != numberOf.end()) {
            ++result.counts[static_cast<std::size_t>(found->second)];
            result.order.push_back(found->second);
        }
    }
    return result;
}

}  // namespace

class BotResumeTest : public BotWorldTest {
  protected:
    std::string line(int i) const { return numbered(i) + padding_; }

    // The talker says `lines` numbered lines, one every SAY_EVERY_MS,
    // calling `during(i)` before line i; the far avatar keeps reading.
    void talk(int lines, const std::function<void(int)>& during) {
        for (int i = 0; i < lines; ++i) {
            during(i);
            talker_.say(line(i));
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
    // twice in the log), in order, and that nobody was said to leave.
    void expectEveryLineOnce(int lines, bool atMostTwice = false) {
        const std::string last = "Talker: " + line(lines - 1);
        ASSERT_TRUE(eventually(
            [&] {
                far_.received();
                talker_.received();
                return chatLog().find(last) != std::string::npos;
            },
            30000))
            << botErrors();
        ASSERT_EQ(waitConsole(far_, "Talker:\t" + line(lines - 1)).type,
                  MessageType::ConsoleMessage)
            << botErrors() << readFile(dir_ / "world.err");
        const std::string log = chatLog();
        const Tally inLog = tally(linesOf(log), "Talker: ", lines, padding_);
        std::vector<std::string> relayed;
        for (const Message& m : far_.receivedOfType(MessageType::ConsoleMessage)) {
            relayed.push_back(m.text);
        }
        const Tally atFar = tally(relayed, "Talker:\t", lines, padding_);
        for (int i = 0; i < lines; ++i) {
            const auto at = static_cast<std::size_t>(i);
            if (atMostTwice) {
                EXPECT_GE(inLog.counts[at], 1) << numbered(i);
                EXPECT_LE(inLog.counts[at], 2) << numbered(i);
                EXPECT_GE(atFar.counts[at], 1) << numbered(i);
            } else {
                EXPECT_EQ(inLog.counts[at], 1) << numbered(i);
                EXPECT_EQ(atFar.counts[at], 1) << numbered(i);
            }
        }
        std::vector<int> order = inLog.order;
        order.erase(std::unique(order.begin(), order.end()), order.end());
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
        EXPECT_TRUE(std::is_sorted(atFar.order.begin(), atFar.order.end()));
        for (const char* name : {"Talker", "Far"}) {
            EXPECT_EQ(occurrences(log, ru(name) + ru(" вышел(а) из мира")), 0);
        }
    }

    void enterTheWorld(int botPort) {
        writeBotFiles(botPort);
        startBot();
        ASSERT_TRUE(botPrinted("Успешно."));
        join(talker_, "Talker", 0, 0);
        join(far_, "Far", 0, 40000);
        ASSERT_TRUE(botPrinted("Far зашел(а) в мир"));
    }

    // Asks the bot to stop: where that is a signal, the bot ends its line
    // and exits with 0; on Windows it is a kill.
    void stopBot() {
        const int status = bot_.stop(CHILD_TERMINATE);
#ifndef _WIN32
        EXPECT_EQ(status, 0);
#else
        (void)status;
#endif
    }

    TestAvatar talker_, far_;
    std::string padding_;  // after each line's number
};

TEST_F(BotResumeTest, AStoppedOrKilledAndRestartedBotMissesNothing) {
    port_ = startServer();
    ASSERT_NO_FATAL_FAILURE(enterTheWorld(port_));
    // Stopped (what a service manager does for an upgrade) for 2 s, then
    // killed outright and started at once.
    constexpr int LINES = 90;
    talk(LINES, [&](int i) {
        if (i == 10) {
            stopBot();
        } else if (i == 30 || i == 70) {
            startBot();
        } else if (i == 55) {
            bot_.stop(CHILD_KILL);
        }
    });
    ASSERT_NO_FATAL_FAILURE(expectEveryLineOnce(LINES, true));
    // After the stop, nothing at all was doubled: only lines around the
    // kill may be.
#ifndef _WIN32  // where a stop is a signal, not a kill
    const Tally inLog = tally(linesOf(chatLog()), "Talker: ", 50, padding_);
    EXPECT_EQ(inLog.counts, std::vector<int>(50, 1));
#endif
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
    stopBot();
    talk(25, [](int) {});  // 2.5 s away: past the window
    startBot();
    EXPECT_TRUE(botTold("потеряно строк: 25")) << botErrors();
    // A fresh session: it was away, the world said so, and it is back, told
    // who is present as at any start (its output is appended across runs).
    EXPECT_TRUE(botPrinted("Far зашел(а) в мир", 2));
    talker_.say("back");
    EXPECT_EQ(waitConsole(far_, "Talker:\tback").type, MessageType::ConsoleMessage);
}

#ifndef _WIN32
// A bot that stops reading (paused: a swap storm or a stuck disk looks the
// same) is cut off by the world's write timeout; what was said meanwhile
// waits in its kept session and reaches it, whole, once it runs again.
TEST_F(BotResumeTest, APausedBotCutOffForNotReadingMissesNothing) {
    port_ = startServer(0, {"--write-timeout", "3000", "--chat-rate", "0", "--exempt",
                            "127.0.0.1", "--max-output", "16777216"});
    ASSERT_NO_FATAL_FAILURE(enterTheWorld(port_));
    // More than the sockets between the world and the bot hold.
    padding_ = " " + std::string(480, 'x');
    constexpr int LINES = 16000;
    ASSERT_TRUE(bot_.signal(SIGSTOP));
    for (int i = 0; i < LINES; ++i) {
        talker_.say(line(i));
        if (i % 100 == 99) {
            talker_.received();
            far_.received();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(eventually([&] {
        far_.received();
        talker_.received();
        return readFile(dir_ / "world.err").find("kept for") != std::string::npos;
    })) << readFile(dir_ / "world.err");
    ASSERT_TRUE(bot_.signal(SIGCONT));
    ASSERT_NO_FATAL_FAILURE(expectEveryLineOnce(LINES));
}
#endif
