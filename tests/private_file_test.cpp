// Files that hold secrets: refused when others may read or write them, and
// replaced without changing hands. POSIX modes and owners: Linux only.

#include "platform/private_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/durable_file.h"
#include "support/temporary_directory.h"

namespace {

class PrivateFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = makeTemporaryDirectory("tintbeacon-private");
        ASSERT_FALSE(dir_.empty());
        path_ = (dir_ / "secret").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void write(const std::string& content, mode_t mode) {
        std::ofstream(path_, std::ios::binary) << content;
        ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
    }

    std::filesystem::path dir_;
    std::string path_;
};

TEST_F(PrivateFileTest, OnlyAFileOfItsOwnerAloneIsRead) {
    using Status = PrivateFileRead::Status;
    const std::vector<std::pair<mode_t, Status>> cases = {
        {0600, Status::Read},         {0400, Status::Read},
        {0700, Status::Read},         {0640, Status::OpenToOthers},
        {0606, Status::OpenToOthers}, {0620, Status::OpenToOthers},
        {0602, Status::OpenToOthers}, {0610, Status::OpenToOthers},
    };
    for (const auto& [mode, status] : cases) {
        write("7 v\n", mode);
        // Root reads any file: the mode is what is checked, not access.
        const PrivateFileRead read = readPrivateFile(path_, 1024);
        EXPECT_EQ(read.status, status) << std::oct << mode;
        EXPECT_EQ(read.content, status == Status::Read ? "7 v\n" : "") << std::oct << mode;
        if (status == Status::OpenToOthers) {
            EXPECT_EQ(read.mode, static_cast<unsigned>(mode));
        }
    }
}

TEST_F(PrivateFileTest, WhatIsNoFileToReadIsToldNotWaitedFor) {
    using Status = PrivateFileRead::Status;
    EXPECT_EQ(readPrivateFile(path_, 1024).status, Status::Missing);
    write(std::string(1025, 'x'), 0600);
    EXPECT_EQ(readPrivateFile(path_, 1024).status, Status::TooLarge);
    EXPECT_EQ(readPrivateFile(path_, 1025).content.size(), 1025u);
    // A directory, and a FIFO that no one writes: refused at once.
    EXPECT_EQ(readPrivateFile(dir_.string(), 1024).status, Status::Failed);
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const PrivateFileRead read = readPrivateFile(fifo, 1024);
    EXPECT_EQ(read.status, Status::Failed);
    EXPECT_EQ(read.error, "not a regular file");
}

TEST_F(PrivateFileTest, AReplacedFileKeepsItsOwnerAndAModeOfItsOwn) {
    // A file that does not exist yet is made the writer's, mode 0600.
    ASSERT_TRUE(replaceFileDurably(path_, "first\n", FileAccess::OwnerOnlySameOwner));
    struct stat status {};
    ASSERT_EQ(::stat(path_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_uid, ::geteuid());
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file another owner needs root";
    }
    // Root replacing a service's file leaves it the service's.
    ASSERT_EQ(::chown(path_.c_str(), 4242, 4343), 0);
    ASSERT_TRUE(replaceFileDurably(path_, "second\n", FileAccess::OwnerOnlySameOwner));
    ASSERT_EQ(::stat(path_.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 4242u);
    EXPECT_EQ(status.st_gid, 4343u);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(readPrivateFile(path_, 1024).content, "second\n");
    EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
}

}  // namespace
