#include "platform/append_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temporary_directory.h"

namespace {

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The system takes only part of a line when the file reaches its size limit
// (as on a full disk): the part is cut off again, the failure is told, and a
// line that fits is appended after the old end, with nothing glued to it.
// Run in a child, whose size limit the test may lower.
TEST(AppendFile, ALineTheSystemTakesOnlyPartOfLeavesNoPartBehind) {
    const std::filesystem::path dir = makeTemporaryDirectory("append-file");
    ASSERT_FALSE(dir.empty());
    const std::filesystem::path path = dir / "chat.txt";
    const std::string before(60, 'a');
    std::ofstream(path, std::ios::binary) << before;
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100, 100};
        AppendFile file;
        const bool cut = ::setrlimit(RLIMIT_FSIZE, &limit) == 0 && file.open(path.string()) &&
                         !file.append(std::string(80, 'b') + "\n") && errno == EFBIG;
        ::_exit(cut && file.append("fits\n") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(contents(path), before + "fits\n");
    std::filesystem::remove_all(dir);
}
