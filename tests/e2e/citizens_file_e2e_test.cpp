// The citizens file as an operator uses it: tintbeacon-citizens writes it,
// the real world reads it at its start and again on SIGHUP, and both refuse
// a file they cannot trust with the same words.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/bot_world_fixture.h"
#include "protocol/reason_codes.h"
#include "server/citizens_file.h"
#include "support/test_system.h"
#include "text/cp1251.h"

namespace {

class CitizensFileTest : public BotWorldTest {
  protected:
    std::string file() const { return (dir_ / "citizens").string(); }

    // Runs tintbeacon-citizens with `input` as its standard input (then
    // closed); returns its exit status, with its standard error in `told`.
    int citizens(const std::vector<std::string>& args, const std::string& input,
                 std::string* told = nullptr) {
        ChildProcess tool;
        const std::filesystem::path err = dir_ / "tool.err";
        std::filesystem::remove(err);  // its output is appended to what is there
        std::filesystem::remove(dir_ / "tool.out");
        EXPECT_TRUE(tool.start(BIN_DIR + "/tintbeacon-citizens", args, dir_.string(),
                               (dir_ / "tool.out").string(), err.string(),
                               {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"}));
        tool.write(input);
        const int status = tool.stop(CHILD_WAIT);
        if (told != nullptr) {
            *told = readFile(err);
        }
        EXPECT_EQ(readFile(dir_ / "tool.out"), "");  // it speaks on standard error only
        return status;
    }

    // Sends SIGHUP and waits for the world to log its `count`th reread (or
    // refusal to reread): false where the system has no such signal.
    bool hangUp(const std::string& logged, int count) {
        if (!server_.signal(CHILD_HANG_UP)) {
            return false;
        }
        EXPECT_TRUE(eventually([&] { return occurrences(worldErrors(), logged) >= count; }))
            << worldErrors();
        return true;
    }

    std::string worldErrors() { return readFile(dir_ / "world.err"); }

    int login(const std::string& name, int citizen, const std::string& password) {
        TestAvatar avatar;
        return avatar.join(port_, name, citizen, password);
    }
};

TEST_F(CitizensFileTest, TheToolChangesAPasswordAndTheWorldTakesItOnHangUp) {
    ASSERT_EQ(citizens({file(), "set", "20"}, "old20\n"), 0);
    ASSERT_EQ(citizens({"--bot", file(), "set", "21"}, "pw21\n"), 0);
    if (FILES_HAVE_POSIX_MODES) {
        EXPECT_EQ(std::filesystem::status(file()).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    // The file's citizens join those of the command line (1, 7 and 8).
    port_ = startServer(0, {"--citizens", file(), "--exempt", "127.0.0.1"});
    TestAvatar kept;
    ASSERT_EQ(kept.join(port_, "Kept", 20, "old20"), SDK_OK);
    EXPECT_EQ(login("Bot21", 21, "pw21"), SDK_OK);
    EXPECT_EQ(login("Seven", 7, "seven"), SDK_OK);

    std::string told;
    ASSERT_EQ(citizens({file(), "set", "20"}, "new20\n", &told), 0);
    EXPECT_NE(told.find("citizen 20 given a new password in " + file()), std::string::npos) << told;
    EXPECT_NE(told.find("a running world "), std::string::npos) << told;
    ASSERT_EQ(citizens({file(), "remove", "21"}, ""), 0);
    if (!hangUp("citizens reread from " + file() + ": 4 citizens, 2 of them bots", 1)) {
        GTEST_SKIP() << "this system has no SIGHUP: the world reads its citizens file at its start";
    }
    EXPECT_EQ(login("Old", 20, "old20"), SDK_RC_BAD_CREDENTIALS);
    EXPECT_EQ(login("Removed", 21, "pw21"), SDK_RC_BAD_CREDENTIALS);
    EXPECT_EQ(login("New", 20, "new20"), SDK_OK);
    EXPECT_EQ(login("Seven", 7, "seven"), SDK_OK);
    // The session logged in with the old password stays, and hears others.
    TestAvatar newcomer;
    ASSERT_EQ(newcomer.join(port_, "Newcomer", 0, ""), SDK_OK);
    EXPECT_EQ(kept.waitFor([](const wire::Message& m) {
                      return m.type == wire::MessageType::AvatarArrived && m.name == "Newcomer";
                  }).name,
              "Newcomer");

    // A line broken by hand: the world keeps the citizens it knows and says
    // why, naming the line but never quoting it.
    const std::string good = readFile(file());
    std::ofstream(file(), std::ios::binary | std::ios::app) << "22 hunter2\n";
    const std::string stay = "; the citizens known before stay";
    ASSERT_TRUE(hangUp(stay, 1));
    EXPECT_NE(worldErrors().find(file() + ", line 4: the second field is not a password verifier"),
              std::string::npos)
        << worldErrors();
    EXPECT_EQ(worldErrors().find("hunter2"), std::string::npos);
    EXPECT_EQ(login("StillNew", 20, "new20"), SDK_OK);
    // The tool will not edit it either, and leaves it as it is.
    EXPECT_EQ(citizens({file(), "remove", "20"}, "", &told), 1);
    EXPECT_NE(told.find(file() + ", line 4: "), std::string::npos) << told;
    EXPECT_EQ(readFile(file()), good + "22 hunter2\n");

    // Mended, then opened to the group: refused with the command that mends it.
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << good;
    std::filesystem::permissions(file(), std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    ASSERT_TRUE(hangUp(stay, 2));
    EXPECT_NE(worldErrors().find("(mode 0640); it must be its owner's alone: chmod 600 " + file()),
              std::string::npos)
        << worldErrors();
    EXPECT_EQ(login("Again", 20, "new20"), SDK_OK);
    EXPECT_EQ(login("OldAgain", 20, "old20"), SDK_RC_BAD_CREDENTIALS);
}

TEST_F(CitizensFileTest, ABadFileIsRefusedByTheWorldAtItsStartAndByTheTool) {
    const std::string verifier = scram::verifierText(scram::makeVerifier("pw", "saltsalt", 1));
    struct Case {
        std::string content;  // empty: no file at all
        bool openToOthers;
        std::vector<std::string> moreOptions;
        std::string says;  // the world's error, after "tintbeacon-world: "
        bool toolRefuses;  // the tool knows no --citizen, and makes a missing file
    };
    const std::vector<Case> cases = {
        {"", false, {}, "cannot read the citizens file " + file() + ": ", false},
        {"# ok\n5 " + verifier + "\n5 " + verifier + " bot\n", false, {},
         file() + ", line 3: citizen 5 again, first given on line 2", true},
        {"7 " + verifier + "\n", false, {"--citizen", "7:seven"},
         file() + ", line 1: citizen 7 is given with --citizen too: give each citizen once", false},
        {"5 " + verifier + "\n", true, {},
         "the citizens file " + file() + " may be read or written by other users (mode 0604)",
         true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(file());
        if (!c.content.empty()) {
            std::ofstream(file(), std::ios::binary) << c.content;
            std::filesystem::permissions(file(), std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write);
        }
        if (c.openToOthers) {
            if (!FILES_HAVE_POSIX_MODES) {
                continue;  // no mode to check there
            }
            std::filesystem::permissions(file(), std::filesystem::perms::others_read,
                                         std::filesystem::perm_options::add);
        }
        std::filesystem::remove(dir_ / "refused.err");
        std::vector<std::string> options = {"--listen", "127.0.0.1:0", "--citizens", file()};
        options.insert(options.end(), c.moreOptions.begin(), c.moreOptions.end());
        ChildProcess world;
        ASSERT_TRUE(world.start(BIN_DIR + "/tintbeacon-world", options, dir_.string(),
                                (dir_ / "refused.out").string(), (dir_ / "refused.err").string()));
        EXPECT_EQ(world.stop(CHILD_WAIT), 2) << c.says;
        const std::string err = readFile(dir_ / "refused.err");
        // One line of its own (Wine may add notes of its own around it).
        EXPECT_NE(err.find("tintbeacon-world: " + c.says), std::string::npos) << err;
        EXPECT_EQ(occurrences(err, "tintbeacon-world: "), 1) << err;
        EXPECT_EQ(readFile(dir_ / "refused.out"), "");
        // The tool refuses the same file with the same words, and keeps it.
        std::string told;
        if (c.toolRefuses) {
            EXPECT_EQ(citizens({file(), "set", "6"}, "pw\n", &told), 1);
            EXPECT_EQ(told.rfind("tintbeacon-citizens: " + c.says, 0), 0u) << told;
            EXPECT_EQ(readFile(file()), c.content);
        }
    }
}

TEST_F(CitizensFileTest, TheToolTakesThePasswordAsTheBotSendsItAndRefusesNone) {
    // A Russian password typed in UTF-8 is kept as its Windows-1251 bytes.
    ASSERT_EQ(citizens({file(), "set", "5"}, "Пароль\n"), 0);
    std::string error;
    auto entries = parseCitizensText(readFile(file()), file(), error);
    ASSERT_TRUE(entries.has_value()) << error;
    ASSERT_EQ(entries->size(), 1u);
    const scram::Verifier& stored = entries->front().verifier;
    EXPECT_EQ(scram::makeVerifier(ru("Пароль"), stored.salt, stored.iterations), stored);
    EXPECT_FALSE(entries->front().bot);

    const std::string before = readFile(file());
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{file(), "set", "6"}, "", 1, "standard input ended before the password; nothing changed"},
        {{file(), "set", "6"}, "\n", 1, "the password is empty; nothing changed"},
        {{file(), "set", "6"}, "smile \xF0\x9F\x98\x80\n", 1, "has no place for; nothing changed"},
        {{file(), "set", "6"}, std::string(256, 'p') + "\n", 1, "longer than 255 bytes"},
        {{file(), "remove", "6"}, "", 1, "citizen 6 is not in " + file() + "; nothing changed"},
        {{file(), "set", "x6"}, "pw\n", 2, "bad citizen number \"x6\""},
        {{file(), "remove", "5", "--bot"}, "", 2, "--bot goes with set only"},
        {{file(), "set"}, "", 2, "too few arguments"},
        {{(dir_ / "none").string(), "remove", "5"}, "", 1, "cannot read the citizens file"},
    };
    for (const Case& c : cases) {
        std::string told;
        EXPECT_EQ(citizens(c.args, c.input, &told), c.status) << c.says;
        EXPECT_NE(told.find(c.says), std::string::npos) << told;
        EXPECT_EQ(told.find("\xF0\x9F"), std::string::npos);  // no password repeated
        EXPECT_EQ(readFile(file()), before) << c.says;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "none"));
}

}  // namespace
