// The words for a file the bot cannot write. (A file that another program
// holds open, which only Windows has, is in file_problems_windows_test.cpp.)

#include "console/file_problems.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "app/startup.h"
#include "support/bot_fixture.h"
#include "world/chat_log.h"

namespace {

class FileProblemsTest : public BotTest {};

std::string failure(const std::string& file, const std::string& cause) {
    return "Не удаётся записать файл " + file + " (" + cause + "); бот продолжает работу без него\n";
}

TEST_F(FileProblemsTest, EachCauseHasItsOwnWords) {
    const struct {
        int error;
        std::string words;
    } cases[] = {
        {EACCES, "нет прав на запись"},         {EPERM, "нет прав на запись"},
        {EBUSY, "файл занят другой программой"}, {EROFS, "диск только для чтения"},
        {ENOSPC, "нет места на диске"},         {EIO, "ошибка ввода-вывода"},
        {EISDIR, "мешает каталог"},             {ENAMETOOLONG, "ошибка " + std::to_string(ENAMETOOLONG)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        startFresh();
        noteFileWriteFailed("f.txt", c.error);
        EXPECT_EQ(errors(), failure("f.txt", c.words));
    }
}

}  // namespace
