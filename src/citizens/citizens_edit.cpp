#include "citizens/citizens_edit.h"

const char* const NEW_CITIZENS_FILE_HEADER =
    "# The world's citizens, one a line: NUMBER VERIFIER, or NUMBER VERIFIER bot for a\n"
    "# citizen that may log in as a bot. Keep it with tintbeacon-citizens.\n";

namespace {

// The text's lines, each with its own end (the last one may have none).
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// The end of the line: "\r\n", "\n" or nothing.
std::string endOf(const std::string& line) {
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
        return "\r\n";
    }
    return !line.empty() && line.back() == '\n' ? "\n" : "";
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
    }
    return text;
}

}  // namespace

const CitizenEntry* findCitizen(const std::vector<CitizenEntry>& entries, int number) {
    for (const CitizenEntry& entry : entries) {
        if (entry.number == number) {
            return &entry;
        }
    }
    return nullptr;
}

std::string withCitizenLine(const std::string& text, const std::vector<CitizenEntry>& entries,
                            int number, const std::string& line) {
    std::vector<std::string> lines = linesOf(text);
    const CitizenEntry* entry = findCitizen(entries, number);
    if (entry != nullptr && entry->line >= 1 &&
        static_cast<std::size_t>(entry->line) <= lines.size()) {
        std::string& old = lines[static_cast<std::size_t>(entry->line - 1)];
        old = line + endOf(old);
        return joined(lines);
    }
    std::string lineEnd = lines.empty() || endOf(lines.front()).empty() ? "\n" : endOf(lines.front());
    // A last line without its end gets one; one ending in a lone CR gets
    // the LF that makes it CR LF, so that the CR is not read as its own.
    if (!lines.empty() && endOf(lines.back()).empty()) {
        lines.back() += lines.back().back() == '\r' ? "\n" : lineEnd;
    }
    lines.push_back(line + lineEnd);
    return joined(lines);
}

std::string withoutCitizen(const std::string& text, const std::vector<CitizenEntry>& entries,
                           int number) {
    std::vector<std::string> lines = linesOf(text);
    const CitizenEntry* entry = findCitizen(entries, number);
    if (entry == nullptr || entry->line < 1 ||
        static_cast<std::size_t>(entry->line) > lines.size()) {
        return text;
    }
    lines.erase(lines.begin() + (entry->line - 1));
    return joined(lines);
}
