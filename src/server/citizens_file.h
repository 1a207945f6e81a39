#pragma once

// The citizens file: who may log in to the world, one citizen a line, as
// the verifier of the password (from which the password cannot be
// recovered), and "bot" for a citizen that may log in as a bot:
//
//   # the relay
//   1 SCRAM-SHA-256$4096:<salt>$<StoredKey>:<ServerKey> bot
//   7 SCRAM-SHA-256$4096:<salt>$<StoredKey>:<ServerKey>
//
// Fields are separated by one or more spaces or tabs. Blank lines, and lines
// whose first character past any blanks is '#', are skipped. A line ends in
// LF or CR LF; the last one may have no end. Citizen numbers run from 1 to
// 2147483647, each given once. tintbeacon-citizens writes the lines; the
// world reads the file at its start and again on SIGHUP.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "crypto/scram.h"
#include "server/server_config.h"

// One citizen's line.
struct CitizenEntry {
    int number = 0;
    scram::Verifier verifier;
    bool bot = false;
    int line = 0;  // 1 for the file's first line
};

// What the world knows of its citizens.
struct CitizenTable {
    std::map<int, CitizenKey> citizens;
    std::set<int> bots;
};

// A longer file is refused: it could only be a mistake (a million citizens
// take about 140 MB).
inline constexpr std::size_t MAX_CITIZENS_FILE_BYTES = 64 * 1024 * 1024;

// The entries of a file's text in the order of their lines, or std::nullopt
// with `error` saying "FILE, line N: what is wrong" for the first bad line;
// `file` is the name used there. No field is ever quoted back: a password
// written where a verifier belongs must not reach a log.
std::optional<std::vector<CitizenEntry>> parseCitizensText(const std::string& text,
                                                           const std::string& file,
                                                           std::string& error);

// The whole text of the citizens file, or std::nullopt with `error` saying
// which file and why: it cannot be read, it is too large, or (on POSIX) its
// group or others may read or write it, with the command that mends that.
// `missing`, when given, is set to whether the file does not exist.
std::optional<std::string> readCitizensFile(const std::string& path, std::string& error,
                                            bool* missing = nullptr);

// The citizens of the file at `path` together with those of the command
// line (`fromOptions`): what the world knows at its start and after SIGHUP.
// std::nullopt with `error` when the file cannot be read or is malformed,
// or when a number is both in the file and on the command line.
std::optional<CitizenTable> loadCitizens(const std::string& path, const CitizenTable& fromOptions,
                                         std::string& error);

// The line (without its end) that gives the citizen in the file.
std::string citizenLine(int number, const scram::Verifier& verifier, bool bot);

// The path as one word for a POSIX shell: as it is when it holds nothing a
// shell would read otherwise, else in single quotes.
std::string shellWord(const std::string& path);
