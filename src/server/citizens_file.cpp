/*
 * Reads the citizens file with readPrivateFile, splits it into lines whose fields are NUMBER
 * VERIFIER and an optional bot, and merges the entries into a table already filled from the
 * options. Parsing stops at the first fault, reported in error as one message naming the file and
 * line; a number given twice in the file, or in both the file and the options, is refused.
 * citizenLine writes a line in the same form, and shellWord quotes a path for the chmod hint.
 */
#include "server/citizens_file.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "platform/private_file.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The line's fields, split at runs of spaces and tabs.
std::vector<std::string> fieldsOf(const std::string& line) {
    // Leading, trailing and repeated blanks yield no empty fields: "  1  x " gives {"1", "x"}.
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && isBlank(line[at])) {
            ++at;
        }
        const std::size_t start = at;
        while (at < line.size() && !isBlank(line[at])) {
            ++at;
        }
        if (at > start) {
            fields.push_back(line.substr(start, at - start));
        }
    }
    return fields;
}

std::optional<int> citizenNumber(const std::string& text) {
    long long value = 0;
    // Parsing into long long lets a value beyond int's range fail the range check instead of
    // overflowing; the end check rejects "12a", and value < 1 rejects "-3" and "0".
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 1 || value > 2147483647) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

// What is wrong with the line's fields, or an empty text when they give a
// citizen (then in `entry`).
std::string readFields(const std::vector<std::string>& fields, CitizenEntry& entry) {
    if (fields.size() > 3) {
        return "more fields than NUMBER VERIFIER [bot]";
    }
    // fields is never empty here, since the caller skips blank lines.
    const auto number = citizenNumber(fields[0]);
    if (!number) {
        return "the first field is not a citizen number from 1 to 2147483647";
    }
    if (fields.size() == 1) {
        return "citizen " + std::to_string(*number) + " has no verifier";
    }
    const auto verifier = scram::parseVerifier(fields[1]);
    if (!verifier) {
        return "the second field is not a password verifier (SCRAM-SHA-256$...): make the line "
               "with tintbeacon-citizens, a password never belongs here";
    }
    if (fields.size() == 3 && fields[2] != "bot") {
        return "the third field may only be \"bot\"";
    }
    entry.number = *number;
    entry.verifier = *verifier;
    // Two fields leave bot false; by now a third field can only be "bot".
    entry.bot = fields.size() == 3;
    return "";
}

}  // namespace

std::optional<std::vector<CitizenEntry>> parseCitizensText(const std::string& text,
                                                           const std::string& file,
                                                           std::string& error) {
    std::vector<CitizenEntry> entries;
    std::map<int, int> lineOf;  // citizen number -> its line
    int lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        // A last line without a newline ends at the text's end; start then passes size() and the
        // loop stops.
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        // Dropping a trailing CR lets files with CRLF line ends parse the same.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::vector<std::string> fields = fieldsOf(line);
        // Only a first field starting with '#' makes a comment: "5 V # x" has four fields and is
        // refused.
        if (fields.empty() || fields[0][0] == '#') {
            continue;
        }
        CitizenEntry entry;
        std::string fault = readFields(fields, entry);
        // lineOf keeps the first line of each number, so the message can point back to it.
        if (fault.empty() && lineOf.count(entry.number) != 0) {
            fault = "citizen " + std::to_string(entry.number) + " again, first given on line " +
                    std::to_string(lineOf[entry.number]);
        }
        if (!fault.empty()) {
            error = file + ", line " + std::to_string(lineNumber) + ": " + fault;
            return std::nullopt;
        }
        entry.line = lineNumber;
        lineOf[entry.number] = lineNumber;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::string> readCitizensFile(const std::string& path, std::string& error,
                                            bool* missing) {
    // Whether the file is missing is reported apart from the error text, so a caller can tell an
    // absent file from an unreadable one.
    PrivateFileRead read = readPrivateFile(path, MAX_CITIZENS_FILE_BYTES);
    if (missing != nullptr) {
        *missing = read.status == PrivateFileRead::Status::Missing;
    }
    switch (read.status) {
        case PrivateFileRead::Status::Read:
            return std::move(read.content);
        case PrivateFileRead::Status::OpenToOthers: {
            char mode[16];
            // Four octal digits, so mode 0644 prints as "0644".
            std::snprintf(mode, sizeof mode, "%04o", read.mode);
            error = "the citizens file " + path + " may be read or written by other users (mode " +
                    mode + "); it must be its owner's alone: chmod 600 " + shellWord(path);
            return std::nullopt;
        }
        case PrivateFileRead::Status::TooLarge:
            // Integer division: the limit is given in whole MiB.
            error = "the citizens file " + path + " is larger than " +
                    std::to_string(MAX_CITIZENS_FILE_BYTES / (1024 * 1024)) + " MiB";
            return std::nullopt;
        case PrivateFileRead::Status::Missing:
        case PrivateFileRead::Status::Failed:
            break;
    }
    error = "cannot read the citizens file " + path + ": " + read.error;
    return std::nullopt;
}

std::optional<CitizenTable> loadCitizens(const std::string& path, const CitizenTable& fromOptions,
                                         std::string& error) {
    const std::optional<std::string> text = readCitizensFile(path, error);
    if (!text) {
        return std::nullopt;
    }
    const auto entries = parseCitizensText(*text, path, error);
    if (!entries) {
        return std::nullopt;
    }
    // File entries are added on top of the options' citizens, so a number in both is refused
    // rather than replaced.
    CitizenTable table = fromOptions;
    for (const CitizenEntry& entry : *entries) {
        if (table.citizens.count(entry.number) != 0) {
            error = path + ", line " + std::to_string(entry.line) + ": citizen " +
                    std::to_string(entry.number) +
                    " is given with --citizen too: give each citizen once";
            return std::nullopt;
        }
        table.citizens.emplace(entry.number, CitizenKey(entry.verifier));
        if (entry.bot) {
            table.bots.insert(entry.number);
        }
    }
    return table;
}

std::string citizenLine(int number, const scram::Verifier& verifier, bool bot) {
    return std::to_string(number) + " " + scram::verifierText(verifier) + (bot ? " bot" : "");
}

std::string shellWord(const std::string& path) {
    // An empty path never counts as plain, so it comes out quoted as ''.
    bool plain = !path.empty();
    for (char c : path) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || std::string_view("/._-+:@,%=").find(c) !=
                                                        std::string_view::npos;
        plain = plain && safe;
    }
    if (plain) {
        return path;
    }
    std::string quoted = "'";
    for (char c : path) {
        // Each single quote becomes '\'' (close, escaped quote, reopen): it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}
