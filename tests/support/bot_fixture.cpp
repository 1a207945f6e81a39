/*
 * Gives each test a fresh temporary working directory and resets the bot's global state before it
 * runs. It then points the console at string streams and the SDK at a scripted backend. SetUp
 * records the starting directory once. startFresh can be called again inside a test to begin a new
 * case, and TearDown returns to the starting directory and removes the temporary one. Exit
 * requests become a ProgramExit exception that tests can catch. The free helpers split captured
 * output into lines and join lists of lines.
 */
#include "support/bot_fixture.h"

#include <fstream>
#include <iterator>

#include "app/service_status.h"
#include "app/startup_config.h"
#include "console/file_problems.h"
#include "console/operator_console.h"
#include "relay/console_line.h"
#include "relay/personal_settings.h"
#include "sdk/connection_notes.h"
#include "support/temporary_directory.h"
#include "world/avatar_roster.h"
#include "world/chat_capture.h"
#include "world/chat_log.h"

namespace {

// Throwing instead of exiting lets a test catch the status.
void throwProgramExit(int status) { throw ProgramExit{status}; }

}  // namespace

void BotTest::SetUp() {
    // The directory is recorded only once, so a later startFresh never takes the temporary
    // directory for the starting one.
    if (previousDirectory_.empty()) {
        previousDirectory_ = std::filesystem::current_path();
    }
    startFresh();
}

void BotTest::startFresh() {
    // Steps out of the old temporary directory before deleting it. Errors are ignored, so a failed
    // removal does not stop the next case.
    if (!directory_.empty()) {
        std::filesystem::current_path(previousDirectory_);
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    directory_ = makeTemporaryDirectory("tintbeacon-test");
    ASSERT_FALSE(directory_.empty());
    std::filesystem::current_path(directory_);

    // Every reset runs before the console is rebound, so nothing from an earlier case reaches the
    // next one.
    resetStartupConfig();
    resetAvatarRoster();
    resetPendingChat();
    resetPersonalSettings();
    closeChatLog();
    setChatLogClock(nullptr);
    resetFileProblems();
    resetConsoleFailures();
    resetServiceStatus();
    resetConnectionNotes();
    sdk = ScriptedSdk{};
    sdkUseBackend(&sdk);
    input_.str("");
    // clear() also drops the end-of-file and failure flags left by input that a previous case read
    // to its end.
    input_.clear();
    output_.str("");
    errors_.str("");
    setConsoleStreams(input_, output_, errors_, TerminalEncoding::Utf8);
    setExitHandler(throwProgramExit);
}

void BotTest::TearDown() {
    closeChatLog();
    setExitHandler(nullptr);
    resetConsole();
    sdkUseBackend(nullptr);
    std::filesystem::current_path(previousDirectory_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::vector<std::string> BotTest::outputLines() const { return splitLines(output()); }

void BotTest::writeFile(const std::string& name, const std::string& content) {
    // Binary mode keeps the bytes as given, so CR LF tests write exactly what they pass.
    std::ofstream(name, std::ios::binary) << content;
}

std::string BotTest::readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool BotTest::fileExists(const std::string& name) { return std::filesystem::exists(name); }

// Splits on LF and drops one CR before it. A final newline adds no empty line: "a\r\nb\n" gives a
// and b, while "a\n\nb" keeps the empty middle line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        const std::size_t cut = end > start && text[end - 1] == '\r' ? end - 1 : end;
        lines.push_back(text.substr(start, cut - start));
        start = end + 1;
    }
    return lines;
}

// a is taken by value, so concat can move its accumulated vector in and append to it without a
// copy.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> concat(const std::vector<std::vector<std::string>>& parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all = std::move(all) + part;
    }
    return all;
}

// Sets all four of one citizen's personal settings, inserting an entry where none exists.
void storeUserSettings(int citizen, int globalOff, int red, int green, int blue) {
    PersonalSettings.globalOff.getOrInsert(citizen) = globalOff;
    PersonalSettings.red.getOrInsert(citizen) = red;
    PersonalSettings.green.getOrInsert(citizen) = green;
    PersonalSettings.blue.getOrInsert(citizen) = blue;
}
