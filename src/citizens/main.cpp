// tintbeacon-citizens: adds, changes and removes a citizen in the world's
// citizens file. The password is read, never taken from the command line,
// and only its verifier is written.

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "citizens/citizens_edit.h"
#include "cli/command_line.h"
#include "console/operator_console.h"
#include "crypto/scram.h"
#include "platform/durable_file.h"
#include "platform/process.h"
#include "server/citizens_file.h"
#include "tintbeacon_version.h"

namespace {

// Exit status of a change that was not made (the file is as it was).
constexpr int NOT_CHANGED_STATUS = 1;
// Longer passwords are refused: no one types them, and the bot sends fewer.
constexpr std::size_t MAX_PASSWORD_BYTES = 255;

const char* usage() {
    return "usage: tintbeacon-citizens FILE set NUMBER [--bot]\n"
           "       tintbeacon-citizens FILE remove NUMBER\n"
           "       tintbeacon-citizens --help | --version\n"
           "Keeps the world's citizens file (tintbeacon-world --citizens FILE).\n"
           "set adds citizen NUMBER (1 to 2147483647) or gives it a new password; with --bot\n"
           "it may log in as a bot, without it may not. The password is read from the\n"
           "terminal without echo, twice, or as one line of standard input when that is not\n"
           "a terminal; only its verifier is written. remove takes the citizen out.\n"
           "The file is made with mode 0600 when missing and replaced whole, keeping its\n"
           "other lines, owner and group; a file that others may read is refused.\n"
           "A running world rereads the file on SIGHUP (systemctl reload tintbeacon-world).\n";
}

// Every diagnostic and report goes to standard error, prefixed with the program's name. Standard
// output carries only --help and --version.
void say(const std::string& line) { std::fprintf(stderr, "tintbeacon-citizens: %s\n", line.c_str()); }

// What the command line asks.
struct Request {
    std::string file;
    // false means remove. Only readRequest sets this field, and only from the command word.
    bool set = false;  // otherwise remove
    int number = 0;
    bool bot = false;
};

// Expects exactly FILE, COMMAND and NUMBER, checked in that order, so the first fault found is the
// one reported.
std::optional<Request> readRequest(const std::vector<std::string>& operands, bool bot,
                                   std::string& error) {
    if (operands.size() != 3) {
        error = operands.size() < 3 ? "too few arguments" : "too many arguments";
        return std::nullopt;
    }
    Request request;
    request.file = operands[0];
    request.bot = bot;
    if (operands[1] != "set" && operands[1] != "remove") {
        error = "unknown command \"" + operands[1] + "\" (expected set or remove)";
        return std::nullopt;
    }
    request.set = operands[1] == "set";
    const std::string& digits = operands[2];
    long long number = 0;
    // The number is parsed into a long long, so "2147483648" is read whole and then refused rather
    // than wrapped. "12a" fails the end check, and "-5" parses but is below 1.
    const auto [end, fault] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (fault != std::errc{} || end != digits.data() + digits.size() || number < 1 ||
        number > 2147483647) {
        error = "bad citizen number \"" + operands[2] + "\" (expected a number from 1 to 2147483647)";
        return std::nullopt;
    }
    request.number = static_cast<int>(number);
    // Checked after the number, so a bad number is reported ahead of a misplaced --bot.
    if (bot && !request.set) {
        error = "--bot goes with set only";
        return std::nullopt;
    }
    if (request.file.empty()) {
        error = "the file name is empty";
        return std::nullopt;
    }
    return request;
}

// The new password, asked twice at a terminal; std::nullopt once the
// operator has been told why there is none.
std::optional<std::string> readPassword(int number) {
    // Only at a terminal is there a prompt and a second entry. From a pipe, one line is read once.
    const bool terminal = consoleReadsTerminal();
    if (terminal) {
        std::fprintf(stderr, "Password for citizen %d: ", number);
        std::fflush(stderr);
    }
    // readHiddenLine reports through this flag whether the text it read lost characters. Only the
    // first read's flag is checked, further down.
    bool lossless = true;
    std::optional<std::string> password = readHiddenLine(lossless);
    if (!password) {
        say("standard input ended before the password; nothing changed");
        return std::nullopt;
    }
    if (terminal) {
        std::fputs("The same password again: ", stderr);
        std::fflush(stderr);
        bool againLossless = true;
        const std::optional<std::string> again = readHiddenLine(againLossless);
        if (!again || *again != *password) {
            say("the two passwords differ; nothing changed");
            return std::nullopt;
        }
    }
    // Checked in order: empty, then lossless, then length. A password that is empty and lossy is
    // reported as empty.
    if (password->empty()) {
        say("the password is empty; nothing changed");
        return std::nullopt;
    }
    if (!lossless) {
        say("the password holds characters that Windows-1251, the encoding the bot sends, has no "
            "place for; nothing changed");
        return std::nullopt;
    }
    // Counts bytes of the text as read, so 256 bytes is refused even when it is fewer characters.
    if (password->size() > MAX_PASSWORD_BYTES) {
        say("the password is longer than " + std::to_string(MAX_PASSWORD_BYTES) +
            " bytes; nothing changed");
        return std::nullopt;
    }
    return password;
}

int run(const Request& request) {
    std::string error;
    bool missing = false;
    std::optional<std::string> text = readCitizensFile(request.file, error, &missing);
    // A missing file is allowed only for set, which makes the file. remove on a missing file
    // reports the read error.
    if (!text && !(missing && request.set)) {
        say(error);
        return NOT_CHANGED_STATUS;
    }
    const bool made = !text;
    // A new file, or the empty one a package made, starts with what its
    // lines are.
    if (made || (request.set && text->empty())) {
        // An existing empty file gets the header only on set. On remove, an empty text parses to
        // no entries and ends in "not in".
        text = NEW_CITIZENS_FILE_HEADER;
    }
    // The header text is parsed too. The entries carry the line numbers that withCitizenLine and
    // withoutCitizen use to edit the text in place.
    const auto entries = parseCitizensText(*text, request.file, error);
    if (!entries) {
        say(error + "; mend the line by hand, nothing changed");
        return NOT_CHANGED_STATUS;
    }
    // Looked up before the edit. It decides between "added" and "new password" and whether a bot
    // flag is being dropped.
    const CitizenEntry* old = findCitizen(*entries, request.number);
    const std::string citizen = "citizen " + std::to_string(request.number);
    std::string newText;
    std::string done;
    if (!request.set) {
        if (old == nullptr) {
            say(citizen + " is not in " + request.file + "; nothing changed");
            return NOT_CHANGED_STATUS;
        }
        newText = withoutCitizen(*text, *entries, request.number);
        done = citizen + " removed from " + request.file;
    } else {
        // The password is asked only after the file has read and parsed, so a broken file is
        // reported without prompting first.
        const std::optional<std::string> password = readPassword(request.number);
        if (!password) {
            return NOT_CHANGED_STATUS;
        }
        const std::string line =
            citizenLine(request.number, scram::makeVerifier(*password), request.bot);
        newText = withCitizenLine(*text, *entries, request.number, line);
        done = citizen + (old == nullptr ? " added to " : " given a new password in ") +
               request.file + (request.bot ? ", a bot" : "");
        // A set without --bot writes a non-bot line even over a bot citizen, so the operator is
        // told.
        if (old != nullptr && old->bot && !request.bot) {
            done += ", no longer a bot (give --bot to keep it one)";
        }
    }
    // errno is read straight after the failed write, before anything else can change it.
    if (!replaceFileDurably(request.file, newText, FileAccess::OwnerOnlySameOwner)) {
        say("cannot write " + request.file + ": " + std::generic_category().message(errno) +
            "; nothing changed");
        return NOT_CHANGED_STATUS;
    }
    say(done + (made ? " (a new file, mode 0600)" : ""));
    // A platform constant decides which hint is given about a running world.
    if (HANG_UP_REREADS) {
        say("a running world rereads the file on SIGHUP: systemctl reload tintbeacon-world, or "
            "kill -HUP PID for a world started by hand");
    } else {
        say("a running world reads the file again when it is started again");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool bot = false;
    // The handler returns the assignment's value, true, so applying --bot never fails.
    const std::vector<OptionEntry> options = {
        {"bot", false, "", [&bot](const std::string&) { return bot = true; }},
    };
    std::string error;
    std::vector<std::string> operands;
    const auto parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), options,
                                         error, &operands);
    std::optional<Request> request;
    // readRequest runs only for Run. On a parse fault, request stays empty and error keeps the
    // parser's message for the report below.
    if (parsed == CommandLineRequest::Run) {
        request = readRequest(operands, bot, error);
    }
    // parsed is an optional, so a failed parse equals neither Help nor Version and falls through
    // to the usage error.
    if (parsed == CommandLineRequest::Help) {
        std::fputs(usage(), stdout);
        return 0;
    }
    if (parsed == CommandLineRequest::Version) {
        std::printf("tintbeacon-citizens %s\n", TINTBEACON_VERSION);
        return 0;
    }
    if (!request) {
        std::fprintf(stderr, "tintbeacon-citizens: %s\nTry 'tintbeacon-citizens --help'.\n",
                     error.c_str());
        return BAD_USAGE_STATUS;
    }
    return run(*request);
}
