#pragma once

// Changes to the text of a citizens file (server/citizens_file.h) that keep
// every other line as it was, byte for byte: comments, blank lines, spacing
// and each line's own end.

#include <string>
#include <vector>

#include "server/citizens_file.h"

// The first lines of a file made afresh: what its lines are and what makes them.
extern const char* const NEW_CITIZENS_FILE_HEADER;

// The text with the citizen's line set to `line` (without its end): the
// citizen's line replaced where `entries` (the text's own, as parsed) has
// one, otherwise `line` added at the end, after a line end for a last line
// that had none. A line added ends as the text's first line does (CR LF or
// LF; LF for a text without any).
std::string withCitizenLine(const std::string& text, const std::vector<CitizenEntry>& entries,
                            int number, const std::string& line);

// The text without the citizen's line; the text unchanged when it has none.
std::string withoutCitizen(const std::string& text, const std::vector<CitizenEntry>& entries,
                           int number);

// The citizen's entry among `entries`, or nullptr.
const CitizenEntry* findCitizen(const std::vector<CitizenEntry>& entries, int number);
