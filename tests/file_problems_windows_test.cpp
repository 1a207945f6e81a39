// Windows only: a file that another program holds open (an editor that lets
// others read it only) told apart from a refused permission. POSIX has no
// such hold of a file against writers.

#include <gtest/gtest.h>

#include "app/startup.h"
#include "support/bot_fixture.h"
#include "support/test_system.h"
#include "world/chat_log.h"

namespace {

class HeldFileTest : public BotTest {};

std::string failure(const std::string& file, const std::string& cause) {
    return "Не удаётся записать файл " + file + " (" + cause + "); бот продолжает работу без него\n";
}

TEST_F(HeldFileTest, AFileHeldOpenByAnotherProgramIsNotCalledAPermissionProblem) {
    // Held, a configuration file cannot be replaced and the chat log cannot
    // be opened; both are told as held.
    writeFile("home.txt", "welcome\n0N 0W\n");
    writeFile("account.txt", "104\nsecret\nno\n");
    const std::intptr_t address = holdFileAgainstWriters("address.txt");
    const std::intptr_t log = holdFileAgainstWriters(CHAT_LOG_FILE);
    ASSERT_NE(address, 0);
    ASSERT_NE(log, 0);
    openChatLog(CHAT_LOG_FILE);
    runStartup();
    releaseHeldFile(address);
    releaseHeldFile(log);
    EXPECT_EQ(errors(), failure("chat.txt", "файл занят другой программой") +
                            failure("address.txt", "файл занят другой программой"));
}

}  // namespace
