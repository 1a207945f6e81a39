// The citizens file as the world reads it and tintbeacon-citizens changes it.

#include "server/citizens_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "citizens/citizens_edit.h"
#include "support/temporary_directory.h"
#include "support/test_system.h"

namespace {

// Cheap verifiers (one iteration): the file only carries them.
const scram::Verifier ONE = scram::makeVerifier("one", "salt-one", 1);
// ONE and TWO are what "{1}" and "{2}" become in withVerifiers and what parsed entries are
// compared against.
const scram::Verifier TWO = scram::makeVerifier("two", "salt-two", 1);

// The text with every "{1}" and "{2}" replaced by a verifier.
std::string withVerifiers(std::string text) {
    for (const auto& [mark, verifier] : {std::pair{"{1}", ONE}, std::pair{"{2}", TWO}}) {
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
            // Each replacement searches again from the start; 3 is the length of a marker.
            text.replace(at, 3, scram::verifierText(verifier));
        }
    }
    return text;
}

// A parse failure is reported with its error text, and an empty list is returned so the calling
// test goes on.
std::vector<CitizenEntry> parsed(const std::string& text) {
    std::string error;
    auto entries = parseCitizensText(text, "F", error);
    EXPECT_TRUE(entries.has_value()) << error;
    return entries.value_or(std::vector<CitizenEntry>{});
}

TEST(CitizensFile, LinesAreReadOrRefusedWithTheirNumber) {
    struct Good {
        std::string text;
        // number, bot, line; each with verifier ONE unless its number is 2
        std::vector<std::tuple<int, bool, int>> entries;
    };
    const std::vector<Good> good = {
        {"", {}},
        {"# only comments\n\n   \n\t# indented\n", {}},
        {"1 {1} bot\n2 {2}\n", {{1, true, 1}, {2, false, 2}}},
        {"# CR LF, tabs, runs of blanks\r\n1\t{1}\t bot\r\n\r\n  2   {2}  \r\n",
         {{1, true, 2}, {2, false, 4}}},
        {"2 {2}", {{2, false, 1}}},  // the last line without its end
        {"2147483647 {1}\n", {{2147483647, false, 1}}},
    };
    for (const Good& g : good) {
        const std::string text = withVerifiers(g.text);
        const std::vector<CitizenEntry> entries = parsed(text);
        ASSERT_EQ(entries.size(), g.entries.size()) << g.text;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& [number, bot, line] = g.entries[i];
            EXPECT_EQ(entries[i].number, number) << g.text;
            EXPECT_EQ(entries[i].bot, bot) << g.text;
            EXPECT_EQ(entries[i].line, line) << g.text;
            EXPECT_EQ(entries[i].verifier, number == 2 ? TWO : ONE) << g.text;
        }
    }

    const std::string notNumber = "the first field is not a citizen number from 1 to 2147483647";
    const std::string notVerifier =
        "the second field is not a password verifier (SCRAM-SHA-256$...): make the line with "
        "tintbeacon-citizens, a password never belongs here";
    std::string shortKey = scram::verifierText(ONE);
    // A verifier cut short by four characters is refused as no verifier at all.
    shortKey.resize(shortKey.size() - 4);
    // Each error starts with the name given to the parser ("F") and the line; a repeated citizen
    // names both lines.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"# a comment\n7\n", "F, line 2: citizen 7 has no verifier"},
        {"0 {1}\n", "F, line 1: " + notNumber},
        {"2147483648 {1}\n", "F, line 1: " + notNumber},
        {"-1 {1}\n", "F, line 1: " + notNumber},
        {"+1 {1}\n", "F, line 1: " + notNumber},
        {"7x {1}\n", "F, line 1: " + notNumber},
        {"\n\n\nhunter2 7\n", "F, line 4: " + notNumber},
        {"1 {1}\r\n7 hunter2\r\n", "F, line 2: " + notVerifier},
        {"7 " + shortKey + "\n", "F, line 1: " + notVerifier},
        {"7 {1} admin\n", "F, line 1: the third field may only be \"bot\""},
        {"7 {1} bot hunter2\n", "F, line 1: more fields than NUMBER VERIFIER [bot]"},
        {"7 {1}\n# again\n7 {2} bot\n", "F, line 3: citizen 7 again, first given on line 1"},
    };
    for (const auto& [text, expected] : bad) {
        std::string error;
        EXPECT_FALSE(parseCitizensText(withVerifiers(text), "F", error).has_value()) << text;
        EXPECT_EQ(error, expected) << text;
        // A password put where a verifier belongs never reaches the log.
        EXPECT_EQ(error.find("hunter2"), std::string::npos);
    }
}

TEST(CitizensFile, LoadingJoinsTheCommandLineAndRefusesWhatCannotBeUsed) {
    const std::filesystem::path dir = makeTemporaryDirectory("tintbeacon-citizens");
    ASSERT_FALSE(dir.empty());
    const std::string path = (dir / "citizens").string();
    std::ofstream(path, std::ios::binary) << withVerifiers("1 {1} bot\n2 {2}\n");
    // The file is made readable and writable by its owner alone, so the mode check in loadCitizens
    // passes.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write);
    CitizenTable options;
    // The command-line table adds citizen 9 as a bot; merged with the file, that gives three
    // citizens, with bots 1 and 9 (2 is not a bot).
    options.citizens.emplace(9, CitizenKey(TWO));
    options.bots.insert(9);

    std::string error;
    auto table = loadCitizens(path, options, error);
    ASSERT_TRUE(table.has_value()) << error;
    EXPECT_EQ(table->citizens.size(), 3u);
    EXPECT_EQ(table->citizens.at(1).verifier, ONE);
    EXPECT_EQ(table->citizens.at(2).verifier, TWO);
    EXPECT_EQ(table->bots, (std::set<int>{1, 9}));

    // A citizen given both in the file and in the options is refused, and the error points at the
    // file's line.
    options.citizens.emplace(2, CitizenKey(ONE));
    EXPECT_FALSE(loadCitizens(path, options, error).has_value());
    EXPECT_EQ(error, path + ", line 2: citizen 2 is given with --citizen too: give each citizen once");

    const std::string missing = (dir / "none").string();
    EXPECT_FALSE(loadCitizens(missing, {}, error).has_value());
    // Only the prefix is checked, since the system's own reason follows it.
    EXPECT_EQ(error.rfind("cannot read the citizens file " + missing + ": ", 0), 0u) << error;

    if (FILES_HAVE_POSIX_MODES) {
        // Adding group read gives mode 0640, which is refused with a chmod command whose path is
        // quoted by shellWord.
        std::filesystem::permissions(path, std::filesystem::perms::group_read,
                                     std::filesystem::perm_options::add);
        EXPECT_FALSE(loadCitizens(path, {}, error).has_value());
        EXPECT_EQ(error, "the citizens file " + path +
                             " may be read or written by other users (mode 0640); it must be "
                             "its owner's alone: chmod 600 " + shellWord(path));
    }
    std::filesystem::remove_all(dir);
}

TEST(CitizensFile, PathsAreQuotedForTheShellOnlyWhenNeeded) {
    // Quotes are added only for a space, an apostrophe or shell syntax; an apostrophe closes the
    // quote, is escaped and reopens it.
    EXPECT_EQ(shellWord("/etc/tintbeacon/citizens"), "/etc/tintbeacon/citizens");
    EXPECT_EQ(shellWord("my citizens"), "'my citizens'");
    EXPECT_EQ(shellWord("it's"), "'it'\\''s'");
    EXPECT_EQ(shellWord("$(rm -rf x)"), "'$(rm -rf x)'");
}

TEST(CitizensEdit, OtherLinesStayByteForByte) {
    struct Case {
        std::string text;
        bool set;  // otherwise remove
        int number;
        std::string expected;  // "L" is the new line
    };
    // Setting replaces a citizen's line in place, or appends one using the file's line ends, first
    // ending an unterminated last line (a lone "\r" is completed to "\r\n"); a replaced last line
    // left unterminated stays so. Removing drops the line with its end, and an absent number
    // leaves the text unchanged.
    const std::vector<Case> cases = {
        {"", true, 7, "L\n"},
        {"# c\r\n7 {1}\r\n8 {2} bot\r\n", true, 7, "# c\r\nL\r\n8 {2} bot\r\n"},
        {"# c\r\n8 {2}", true, 7, "# c\r\n8 {2}\r\nL\r\n"},
        {"# c\n\n  7   {1}   bot\n# tail\n", true, 7, "# c\n\nL\n# tail\n"},
        {"8 {2}\n7 {1}", true, 7, "8 {2}\nL"},
        {"# c\r\n8 {2}\r", true, 7, "# c\r\n8 {2}\r\nL\r\n"},
        {"# a\n7 {1}\n# b\n", false, 7, "# a\n# b\n"},
        {"7 {1}\r\n8 {2}", false, 8, "7 {1}\r\n"},
        {"7 {1}\n", false, 9, "7 {1}\n"},
    };
    for (const Case& c : cases) {
        const std::string text = withVerifiers(c.text);
        const std::vector<CitizenEntry> entries = parsed(text);
        const std::string changed = c.set ? withCitizenLine(text, entries, c.number, "L")
                                          : withoutCitizen(text, entries, c.number);
        EXPECT_EQ(changed, withVerifiers(c.expected)) << c.text;
    }
    // A new file's header is made of comments.
    EXPECT_TRUE(parsed(NEW_CITIZENS_FILE_HEADER).empty());
}

}  // namespace
