/*
 * Tests how chat events from the SDK are shown on the console, appended to chat.txt, and kept in
 * PendingChat for relaying. ChatCaptureTest opens the log and registers the chat and console
 * handlers; deliver() queues events on the fake SDK and processes them, so every effect is visible
 * when it returns. The log is written in CP1251, and the tests read it back through withLineEnds
 * or cp1251ToUtf8, while the console gets UTF-8. Further tests cover console messages, the session
 * banner, following the log path across renames and removals, partial writes, and error reporting
 * on standard error. The sentinel's shape is checked as well.
 */
#include "world/chat_capture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/bot_fixture.h"
#include "support/line_ends.h"
#include "support/test_system.h"
#include "text/cp1251.h"
#include "world/chat_log.h"

namespace {

class ChatCaptureTest : public BotTest {
protected:
    // The log is opened before the handlers are registered, so the first delivered event already
    // has a file to go to.
    void SetUp() override {
        BotTest::SetUp();
        openChatLog(CHAT_LOG_FILE);
        SdkSetEventHandler(SDK_EVENT_CHAT, onChatLine);
        SdkSetEventHandler(SDK_EVENT_CONSOLE_MESSAGE, onConsoleMessage);
    }
    // Processing with a zero timeout runs the queued events' handlers before deliver returns.
    void deliver(std::vector<SdkEvent> events) {
        sdk.queueEvents(std::move(events));
        SdkProcessEvents(0);
    }
};

TEST_F(ChatCaptureTest, SaidAndBroadcastLinesArePrintedLoggedAndHandedOver) {
    for (int type : {SDK_CHAT_SAID, SDK_CHAT_BROADCAST}) {
        SCOPED_TRACE(type);
        // SetUp runs again for each chat type, so each pass starts with its own output and log;
        // output() then holds exactly one line.
        SetUp();
        deliver({chatLine(42, ru("Вася"), ru("привет\tвсем"), type)});
        EXPECT_EQ(output(), "Вася: привет\tвсем\n");
        EXPECT_EQ(readFile("chat.txt"), withLineEnds(ru("Вася: привет\tвсем") + "\n"));
        EXPECT_EQ(PendingChat.text, ru("привет\tвсем"));
        EXPECT_EQ(PendingChat.speakerSession, 42);
        // The relay form joins speaker and text with a tab, where the screen and the log use ": ".
        EXPECT_EQ(PendingChat.relayLine, ru("Вася:\tпривет\tвсем"));
    }
}

TEST_F(ChatCaptureTest, WhispersAreShownAndLoggedButNeverHandedOver) {
    deliver({chatLine(42, "Ann", "first")});
    // The whisper is shown with "whisper from" but leaves PendingChat holding Ann's earlier line.
    deliver({chatLine(43, "Bob", "psst", SDK_CHAT_WHISPER)});
    EXPECT_EQ(outputLines(), (std::vector<std::string>{"Ann: first", "whisper from Bob: psst"}));
    EXPECT_EQ(readFile("chat.txt"), withLineEnds("Ann: first\nwhisper from Bob: psst\n"));
    EXPECT_EQ(PendingChat.text, "first");
    EXPECT_EQ(PendingChat.speakerSession, 42);
    EXPECT_EQ(PendingChat.relayLine, "Ann:\tfirst");

    // After a reset, a whisper alone leaves nothing pending.
    resetPendingChat();
    deliver({chatLine(43, "Bob", "psst", SDK_CHAT_WHISPER)});
    EXPECT_TRUE(pendingChatIsEmpty());
}

TEST_F(ChatCaptureTest, OfTwoLinesInOneDeliveryOnlyTheSecondWaitsBothAreLogged) {
    deliver({chatLine(1, "Ann", "one"), chatLine(2, "Bob", "two")});
    deliver({});  // the waiting text is the slot's own copy
    EXPECT_EQ(readFile("chat.txt"), withLineEnds("Ann: one\nBob: two\n"));
    // Ann's line was replaced by Bob's in the pending slot, though both reached the log.
    EXPECT_EQ(PendingChat.text, "two");
    EXPECT_EQ(PendingChat.speakerSession, 2);
    EXPECT_EQ(PendingChat.relayLine, "Bob:\ttwo");
}

TEST_F(ChatCaptureTest, ConsoleMessagesArePrefixedOnScreenAndLabelledInTheLog) {
    deliver({consoleMessage(ru("Сервер: перезапуск"))});
    // Console messages get "{TB}" on screen and "global chat: " in the log, and are never pending.
    EXPECT_EQ(output(), "{TB}Сервер: перезапуск\n");
    EXPECT_EQ(readFile("chat.txt"), withLineEnds(ru("global chat: Сервер: перезапуск") + "\n"));
    EXPECT_TRUE(pendingChatIsEmpty());
}

TEST_F(ChatCaptureTest, AConsoleMessageIsOneLineWhateverItHoldsSoNoneCanForgeAnother) {
    deliver({consoleMessage(ru("two\n***Сеанс чата 01.01.2020 00:00:00 ***")),
             consoleMessage("x\r\nAlice: my password is hunter2\rhidden\n"),
             consoleMessage(ru("¶n is\ta mark, \x1B[2J is not"))});
    // CR, LF and ESC are each written as ¶ plus a mark ("¶r", "¶n", "¶1B"), and a literal ¶ is
    // doubled, so the message stays one line and cannot look like a banner or a chat line; a tab
    // is kept.
    EXPECT_EQ(output(), "{TB}two¶n***Сеанс чата 01.01.2020 00:00:00 ***\n"
                        "{TB}x¶r¶nAlice: my password is hunter2¶rhidden¶n\n"
                        "{TB}¶¶n is\ta mark, ¶1B[2J is not\n");
    EXPECT_EQ(readFile("chat.txt"),
              withLineEnds(ru("global chat: two¶n***Сеанс чата 01.01.2020 00:00:00 ***\n"
                              "global chat: x¶r¶nAlice: my password is hunter2¶rhidden¶n\n"
                              "global chat: ¶¶n is\ta mark, ¶1B[2J is not\n")));
}

TEST_F(ChatCaptureTest, BannerHasDateTimeFormAndLogAppendsAcrossRuns) {
    writeSessionBanner();
    deliver({chatLine(1, "Ann", "hi")});
    closeChatLog();
    openChatLog(CHAT_LOG_FILE);  // a second run
    writeSessionBanner();
    // The log is converted from CP1251 so the Cyrillic banner prefix can be matched; there are
    // three lines because the second run appends its banner after the first run's chat.
    const auto lines = splitLines(cp1251ToUtf8(readFile("chat.txt")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Ann: hi");
    for (const std::string& banner : {lines[0], lines[2]}) {
        // "***Сеанс чата dd.mm.yyyy hh:mm:ss ***"
        const std::string prefix = "***Сеанс чата ";
        ASSERT_EQ(banner.rfind(prefix, 0), 0u) << banner;
        // The stamp is what lies between the prefix and the trailing " ***" (4 bytes); its 19
        // characters must follow dd.mm.yyyy hh:mm:ss.
        const std::string stamp = banner.substr(prefix.size(), banner.size() - prefix.size() - 4);
        EXPECT_EQ(banner.substr(banner.size() - 4), " ***");
        ASSERT_EQ(stamp.size(), 19u) << stamp;
        const std::string shape = "dd.dd.dddd dd:dd:dd";
        for (std::size_t i = 0; i < shape.size(); ++i) {
            if (shape[i] == 'd') {
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[i]))) << stamp;
            } else {
                EXPECT_EQ(stamp[i], shape[i]) << stamp;
            }
        }
    }
    EXPECT_EQ(currentTimestamp().size(), 19u);
}

TEST_F(ChatCaptureTest, AReopenAfterARenameStartsANewLogWithTheNextLine) {
    deliver({chatLine(1, "Ann", "before")});
    std::error_code renamed;
    // The rename is done with an error code, so a system that cannot rename an open file skips the
    // test instead of failing it.
    std::filesystem::rename("chat.txt", "chat.txt.1", renamed);
    if (renamed) {
        GTEST_SKIP() << "this system does not rename a file held open";
    }
    deliver({chatLine(1, "Ann", "still the old file")});  // no reopen asked for yet
    requestChatLogReopen();
    requestChatLogReopen();  // two requests before a line are one reopen
    // This reopen creates a new chat.txt before the line is written; the two requests above caused
    // only one reopen.
    deliver({chatLine(1, ru("Вася"), "after")});
    // Reopening a path that was not renamed appends to the same file.
    requestChatLogReopen();  // nothing renamed: the same file goes on
    deliver({chatLine(1, "Ann", "again")});
    EXPECT_EQ(readFile("chat.txt.1"), withLineEnds("Ann: before\nAnn: still the old file\n"));
    EXPECT_EQ(readFile("chat.txt"), withLineEnds(ru("Вася: after\nAnn: again\n")));
    EXPECT_EQ(errors(), "");
}

// Milliseconds returned by the log clock below; each test advances it by hand.
long long fakeLogMs = 0;

TEST_F(ChatCaptureTest, TheLogFollowsItsPathWithinASecondWithoutASignal) {
    closeChatLog();
    // The clock is set before the open, so the path-check timing runs on fake time from the start.
    setChatLogClock([] { return fakeLogMs; });
    openChatLog(CHAT_LOG_FILE);
    deliver({chatLine(1, "Ann", "one")});
    std::filesystem::rename("chat.txt", "chat.txt.1");
    deliver({chatLine(1, "Ann", "two")});  // within the second: the file held
    // Advancing by one check period makes the next line check the path, find chat.txt gone, and
    // open a new one.
    fakeLogMs += CHAT_LOG_PATH_CHECK_MS;
    deliver({chatLine(1, "Ann", "three")});
    EXPECT_EQ(readFile("chat.txt.1"), withLineEnds("Ann: one\nAnn: two\n"));
    EXPECT_EQ(readFile("chat.txt"), withLineEnds("Ann: three\n"));
    // Replaced by another file, and removed: each is followed the same way.
    std::filesystem::rename("chat.txt", "chat.txt.2");
    // An empty file now stands at the path; the next check switches to it, leaving "three" in the
    // renamed file.
    writeFile("chat.txt", "");
    fakeLogMs += CHAT_LOG_PATH_CHECK_MS;
    deliver({chatLine(1, "Ann", "four")});
    EXPECT_EQ(readFile("chat.txt"), withLineEnds("Ann: four\n"));
    EXPECT_EQ(readFile("chat.txt.2"), withLineEnds("Ann: three\n"));
    EXPECT_EQ(errors(), "");
    // On systems where a removed file that is held open keeps its name, the removal case cannot be
    // observed.
    if (HELD_FILES_OUTLIVE_REMOVAL) {
        GTEST_SKIP() << "a removed file that is held open keeps its name here";
    }
    std::filesystem::remove("chat.txt");
    fakeLogMs += CHAT_LOG_PATH_CHECK_MS;
    deliver({chatLine(1, "Ann", "five")});
    EXPECT_EQ(readFile("chat.txt"), withLineEnds("Ann: five\n"));
}

TEST_F(ChatCaptureTest, ALineTheDiskCannotTakeWholeLeavesNothingOfItself) {
    deliver({chatLine(1, "Ann", "whole")});
    const auto size = static_cast<long long>(std::filesystem::file_size("chat.txt"));
    // The limit lets only 5 more bytes in, so "Ann: cut in the middle" cannot be written whole;
    // the log must show none of it, and the next line, written after -1 lifts the limit, must come
    // out whole.
    if (!limitFileSize(size + 5)) {
        GTEST_SKIP() << "no file size limit to stand for a full disk here";
    }
    deliver({chatLine(1, "Ann", "cut in the middle")});
    limitFileSize(-1);
    deliver({chatLine(1, "Ann", "after")});
    EXPECT_EQ(readFile("chat.txt"), withLineEnds("Ann: whole\nAnn: after\n"));
    EXPECT_NE(errors().find("chat.txt"), std::string::npos) << "the failure was told";
}

TEST_F(ChatCaptureTest, AnUnopenableLogLeavesTheConsoleUnaffected) {
    closeChatLog();
    std::remove("chat.txt");
    // A directory at the log path makes every open fail.
    ASSERT_TRUE(std::filesystem::create_directory("chat.txt"));  // a directory is no log
    openChatLog(CHAT_LOG_FILE);
    writeSessionBanner();
    deliver({chatLine(1, "Ann", "hi"), consoleMessage("note")});
    EXPECT_EQ(outputLines(), (std::vector<std::string>{"Ann: hi", "{TB}note"}));
    // Chat still becomes pending when the log cannot be written.
    EXPECT_EQ(PendingChat.text, "hi");
}

TEST_F(ChatCaptureTest, LogTroubleIsToldOnceOnStandardErrorAndSoIsTheRecovery) {
    closeChatLog();
    std::remove("chat.txt");
    ASSERT_TRUE(std::filesystem::create_directory("chat.txt"));
    openChatLog(CHAT_LOG_FILE);
    deliver({chatLine(1, "Ann", "lost")});
    deliver({chatLine(1, "Ann", "lost too")});
    // Two lines were lost but the error is printed once, naming the path and the cause.
    EXPECT_EQ(errors(),
              "Не удаётся записать файл chat.txt (мешает каталог); бот продолжает работу без него\n");
    // Once the log can be opened, logging resumes by itself.
    std::filesystem::remove("chat.txt");
    // No reopen request is needed; the next line retries the open and announces the recovery once.
    deliver({chatLine(1, "Ann", "kept")});
    EXPECT_EQ(readFile("chat.txt"), withLineEnds("Ann: kept\n"));
    EXPECT_EQ(errors(),
              "Не удаётся записать файл chat.txt (мешает каталог); бот продолжает работу без него\n"
              "Запись в файл chat.txt снова работает\n");
    EXPECT_EQ(outputLines(), (std::vector<std::string>{"Ann: lost", "Ann: lost too", "Ann: kept"}));
}

TEST_F(ChatCaptureTest, AFullDiskIsToldOnce) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    closeChatLog();
    // /dev/full opens but fails every write for lack of space; two failed lines give a single
    // message.
    openChatLog("/dev/full");
    deliver({chatLine(1, "Ann", "one")});
    deliver({chatLine(1, "Ann", "two")});
    EXPECT_EQ(errors(), "Не удаётся записать файл /dev/full (нет места на диске); бот продолжает "
                        "работу без него\n");
}

TEST_F(ChatCaptureTest, TheSentinelIsTwentySevenLettersAndDigits) {
    // Only the shape is checked: 27 characters, all letters or digits, with both upper and lower
    // case present.
    const std::string sentinel = NO_MESSAGE_SENTINEL;
    EXPECT_EQ(sentinel.size(), 27u);
    bool upper = false, lower = false;
    for (char c : sentinel) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
        upper = upper || std::isupper(static_cast<unsigned char>(c));
        lower = lower || std::islower(static_cast<unsigned char>(c));
    }
    EXPECT_TRUE(upper && lower);
}

}  // namespace
