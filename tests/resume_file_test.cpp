/*
 * Round-trips a resume point through a file. save writes the whole point and saveProgress rewrites
 * only the progress fields in the same file, and each check reads back through a new ResumeFile,
 * so what is compared is what is on disk. A missing file loads as nothing with no problem text,
 * while a truncated one loads as nothing and explains why.
 */
#include "sdk/resume_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temporary_directory.h"

namespace {

class ResumeFileTest : public ::testing::Test {
  protected:
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Declared before path_, which is built from it, so it is initialized first.
    std::filesystem::path dir_ = makeTemporaryDirectory("resume-file");
    std::string path_ = (dir_ / "tintbeacon.session").string();
};

// The token's length is given as 8 because it starts with a NUL byte, which would otherwise end
// the literal, and it also holds a 0xFF byte.
ResumePoint pointAt(std::uint32_t taken, long long takenAt) {
    return ResumePoint{.world = "127.0.0.1:6670",
                       .citizen = 7,
                       .session = 42,
                       .token = std::string("\x00\xFF token", 8),
                       .place = "welcome",
                       .taken = taken,
                       .takenAt = takenAt};
}

void expectSame(const std::optional<ResumePoint>& loaded, const ResumePoint& point) {
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->world, point.world);
    EXPECT_EQ(loaded->citizen, point.citizen);
    EXPECT_EQ(loaded->session, point.session);
    EXPECT_EQ(loaded->token, point.token);
    EXPECT_EQ(loaded->place, point.place);
    EXPECT_EQ(loaded->taken, point.taken);
    EXPECT_EQ(loaded->takenAt, point.takenAt);
}

}  // namespace

// The progress written over in place is what a new run reads back, whatever
// the count's width, and the file never changes its size for it.
TEST_F(ResumeFileTest, ProgressWrittenInPlaceIsReadBackAndKeepsTheFileItsSize) {
    // Progress covers a zero count, the largest 32-bit count, a ten-digit time and small values
    // again. None of them may change the file size, so the update must fit into the bytes that
    // save wrote.
    ResumeFile file(path_);
    ASSERT_TRUE(file.save(pointAt(0, 0)));
    const auto size = std::filesystem::file_size(path_);
    std::string problem;
    for (const ResumePoint& point :
         {pointAt(1, 1765700000), pointAt(4294967295u, 9999999999LL), pointAt(12, 5)}) {
        ASSERT_TRUE(file.saveProgress(point));
        EXPECT_EQ(std::filesystem::file_size(path_), size);
        expectSame(ResumeFile(path_).load(problem), point);
        EXPECT_EQ(problem, "");
    }
    // Saved whole again (a new session), and progress goes on from there.
    ResumePoint moved = pointAt(3, 3);
    moved.place = "elsewhere";
    ASSERT_TRUE(file.save(moved));
    moved.taken = 4;
    ASSERT_TRUE(file.saveProgress(moved));
    expectSame(ResumeFile(path_).load(problem), moved);
}

TEST_F(ResumeFileTest, AFileThatIsNotASessionIsNotResumedAndSaysSo) {
    std::string problem;
    EXPECT_FALSE(ResumeFile(path_).load(problem).has_value());
    EXPECT_EQ(problem, "");  // missing: nothing to tell
    // Header, world and citizen, with every later field missing.
    std::ofstream(path_, std::ios::binary) << "tintbeacon resume 1\nworld\n7\n";
    EXPECT_FALSE(ResumeFile(path_).load(problem).has_value());
    EXPECT_NE(problem, "");
}
