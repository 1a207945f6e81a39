// The world server's and the avatar client's command lines, as the real
// programs answer them: what they print where, and their exit status.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/child_process.h"
#include "support/line_ends.h"
#include "support/temporary_directory.h"
#include "tintbeacon_version.h"

namespace {

// This file keeps its own copy because it does not include the fixture's header.
const std::string BIN_DIR = TINTBEACON_BIN_DIR;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Runs each program once per case, then checks its exit status, its whole standard error and its
// standard output.
TEST(CommandLineE2e, HelpVersionAndBadUsage) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        int status;
        std::string out;  // the whole standard output, or its beginning when ending in "..."
        std::string err;
    };
    const std::string version = TINTBEACON_VERSION;
    const std::vector<Case> cases = {
        {"tintbeacon-world", {"--version"}, 0, "tintbeacon-world " + version + "\n", ""},
        {"tintbeacon-world", {"--max-clients=1", "--help"}, 0, "usage: tintbeacon-world ...", ""},
        {"tintbeacon-world",
         {"--world", "x", "--listen"},
         2,
         "",
         "tintbeacon-world: option --listen needs a value\nTry 'tintbeacon-world --help'.\n"},
        {"tintbeacon-world",
         {"--max-output=1"},
         2,
         "",
         "tintbeacon-world: bad value for --max-output: \"1\" (expected a number of bytes from "
         "65536 to 4294967296)\nTry 'tintbeacon-world --help'.\n"},
        {"tintbeacon-avatar", {"--version"}, 0, "tintbeacon-avatar " + version + "\n", ""},
        {"tintbeacon-citizens", {"--version"}, 0, "tintbeacon-citizens " + version + "\n", ""},
        {"tintbeacon-citizens", {"f", "set", "--help"}, 0, "usage: tintbeacon-citizens ...", ""},
        {"tintbeacon-citizens",
         {"f", "set", "1", "--password=x"},
         2,
         "",
         "tintbeacon-citizens: unknown option --password\nTry 'tintbeacon-citizens --help'.\n"},
        {"tintbeacon-avatar", {"--name", "x", "-h"}, 0, "usage: tintbeacon-avatar ...", ""},
        {"tintbeacon-avatar",
         {"--colour=red"},
         2,
         "",
         "tintbeacon-avatar: unknown option --colour\nTry 'tintbeacon-avatar --help'.\n"},
    };
    // The children run in this directory and write their output there.
    const std::filesystem::path dir = makeTemporaryDirectory("tintbeacon-cli");
    ASSERT_FALSE(dir.empty());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Every case has at least one argument, so args[0] is valid; it gives labels such as
        // "tintbeacon-world --version".
        const std::string label = c.program + " " + c.args[0];
        // Each case gets its own numbered files, so no case reads another's leftover output.
        const std::filesystem::path outFile = dir / ("out" + std::to_string(i));
        const std::filesystem::path errFile = dir / ("err" + std::to_string(i));
        ChildProcess child;
        ASSERT_TRUE(child.start(BIN_DIR + "/" + c.program, c.args, dir.string(), outFile.string(),
                                errFile.string()));
        EXPECT_EQ(child.stop(CHILD_WAIT), c.status) << label;
        const std::string out = readFile(outFile);
        // An expected text ending in "..." is a prefix test: "usage: tintbeacon-world ..." passes
        // when the output begins "usage: tintbeacon-world ". An rfind at position 0 returns 0 only
        // for a match at the start.
        if (c.out.size() > 3 && c.out.compare(c.out.size() - 3, 3, "...") == 0) {
            EXPECT_EQ(out.rfind(c.out.substr(0, c.out.size() - 3), 0), 0u) << label << ": " << out;
        } else {
            // Otherwise the comparison is exact, after the expected text passes through
            // withLineEnds.
            EXPECT_EQ(out, withLineEnds(c.out)) << label;
        }
        // Standard error is always compared whole, so an empty expectation means the program wrote
        // nothing there.
        EXPECT_EQ(readFile(errFile), withLineEnds(c.err)) << label;
    }
    std::filesystem::remove_all(dir);
}
