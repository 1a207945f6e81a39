/*
 * Keeps a ResumePoint as eight text lines: a fixed first line, the server, citizen, session, the
 * token in hex, the place, then the zero-padded count and time. save replaces the whole file
 * durably and reopens it for update; saveProgress then overwrites only the fixed-width tail just
 * after the head, falling back to save when nothing is open. load checks every line before
 * trusting any.
 */
#include "sdk/resume_file.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "platform/durable_file.h"
#include "platform/file_in_place.h"
#include "protocol/wire_message.h"
#include "text/cp1251.h"

namespace {

constexpr const char* FIRST_LINE = "tintbeacon resume 1";

// Two lowercase digits per byte, high half first, so token bytes that may include newlines fit on
// one line: byte 0x3F becomes "3f".
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

// Odd length or any pair that is not two hex digits gives nullopt; empty text gives empty bytes,
// which load rejects.
std::optional<std::string> unhex(const std::string& text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        // The end check needs both characters consumed: for "3g" parsing stops after one, so it
        // fails.
        auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        if (ec != std::errc{} || end != text.data() + i + 2) {
            return std::nullopt;
        }
        bytes += static_cast<char>(value);
    }
    return bytes;
}

template <typename Number>
bool readNumber(const std::string& text, Number& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text or an empty line fails: "12x" and "" are both refused.
    return ec == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// Fixed widths, so that a point written over another has the same size.
std::string padded(unsigned long long value, int width) {
    // Zeros are added up to the width and a longer value is kept whole: 42 at width 10 is
    // "0000000042".
    std::string digits = std::to_string(value);
    return std::string(digits.size() < static_cast<std::size_t>(width)
                           ? static_cast<std::size_t>(width) - digits.size()
                           : 0,
                       '0') +
           digits;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only lines ended by a newline are kept; text after the last one is dropped, and a trailing
    // carriage return is removed.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// What stays the same while only the count changes: all but the last two
// lines.
std::string headOf(const ResumePoint& point) {
    return std::string(FIRST_LINE) + "\n" + point.world + "\n" + std::to_string(point.citizen) +
           "\n" + std::to_string(point.session) + "\n" + hex(point.token) + "\n" + point.place +
           "\n";
}

std::string tailOf(const ResumePoint& point) {
    // Always 32 bytes: ten digits, newline, twenty digits, newline; a negative time is written as
    // 0.
    return padded(point.taken, 10) + "\n" +
           padded(static_cast<unsigned long long>(point.takenAt < 0 ? 0 : point.takenAt), 20) +
           "\n";
}

}  // namespace

ResumeFile::~ResumeFile() {
    if (open_ != nullptr) {
        std::fclose(open_);
    }
}

std::optional<ResumePoint> ResumeFile::load(std::string& problem) const {
    problem.clear();
    // A file that cannot be opened gives nullopt with `problem` left empty.
    std::FILE* file = std::fopen(path_.c_str(), "rb");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::string text;
    char buffer[512];
    // Reading stops once at least 4096 bytes are held.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < 4096;) {
        text.append(buffer, n);
    }
    std::fclose(file);
    const std::vector<std::string> lines = linesOf(text);
    ResumePoint point;
    std::optional<std::string> token;
    // Exactly eight lines; a session of zero or less, an empty token, or a token or place longer
    // than MAX_NAME_BYTES all count as unreadable.
    if (lines.size() != 8 || lines[0] != FIRST_LINE || lines[1].empty() ||
        !readNumber(lines[2], point.citizen) || !readNumber(lines[3], point.session) ||
        point.session <= 0 || !(token = unhex(lines[4])) || token->empty() ||
        token->size() > wire::MAX_NAME_BYTES || lines[5].size() > wire::MAX_NAME_BYTES ||
        !readNumber(lines[6], point.taken) || !readNumber(lines[7], point.takenAt)) {
        problem = ru("файл не читается как сеанс бота");
        return std::nullopt;
    }
    point.world = lines[1];
    point.token = *token;
    point.place = lines[5];
    return point;
}

bool ResumeFile::save(const ResumePoint& point) {
    if (open_ != nullptr) {
        std::fclose(open_);
        open_ = nullptr;
    }
    head_ = headOf(point);
    // head_ is set first so that saveProgress knows where the tail begins; on failure open_ stays
    // null and the next saveProgress falls back to a whole save.
    if (!replaceFileDurably(path_, head_ + tailOf(point), FileAccess::OwnerOnly)) {
        return false;
    }
    // A failed reopen returns false although the file was already written.
    open_ = std::fopen(path_.c_str(), "r+b");
    return open_ != nullptr;
}

bool ResumeFile::saveProgress(const ResumePoint& point) {
    if (open_ == nullptr) {
        return save(point);
    }
    // Only the count and the time change, and their widths are fixed:
    // written over the old in one write, they never leave a shorter file.
    return writeInPlace(open_, static_cast<long>(head_.size()), tailOf(point));
}

void ResumeFile::forget() {
    if (open_ != nullptr) {
        std::fclose(open_);
        open_ = nullptr;
    }
    // The handle is closed before removal; a failed removal is not reported.
    std::remove(path_.c_str());
}
