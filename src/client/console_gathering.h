#pragma once

// The cheap way to send one console text to many receivers. A relayed line
// costs, for each receiver, a setString of the same text and a
// sendConsoleMessage; once the first receiver has queued the message with
// its color and text, each further one only appends its session number, and
// both calls are answered in line, in the caller's code.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The receivers of the console message being queued, and how many more may
// join it as it stands: its color and text unchanged and the message not
// full. The connection that owns the message sets `room` when it queues one
// and zeroes it whenever anything else may have changed; the backend zeroes
// it when the color or the text changes.
struct ConsoleGathering {
    std::vector<std::int32_t>* receivers = nullptr;
    std::size_t room = 0;

    // Appends the receiver when there is room; false, with nothing done, when
    // the caller must queue it the long way.
    bool join(int session) {
        // A vector that must grow goes the long way too: the growth stays out
        // of line, and with it the registers it would have the caller save.
        if (room == 0 || receivers->size() == receivers->capacity()) {
            return false;
        }
        --room;
        receivers->push_back(session);
        return true;
    }
};

// Equal texts, compared a word at a time in line, with no branch but the
// loop's: once per receiver, a call of the library's comparison costs more
// than comparing a line.
inline bool sameConsoleText(const std::string& a, const std::string& b) {
    const std::size_t size = a.size();
    if (size != b.size()) {
        return false;
    }
    const char* x = a.data();
    const char* y = b.data();
    auto word = [](const char* bytes) {
        std::uint64_t value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    };
    std::uint64_t difference = 0;
    if (size < sizeof(std::uint64_t)) {
        for (std::size_t at = 0; at < size; ++at) {
            difference |= static_cast<unsigned char>(x[at] ^ y[at]);
        }
        return difference == 0;
    }
    for (std::size_t at = 0; at + sizeof(std::uint64_t) < size; at += sizeof(std::uint64_t)) {
        difference |= word(x + at) ^ word(y + at);
    }
    // The last word, which may overlap the one before.
    const std::size_t last = size - sizeof(std::uint64_t);
    return (difference | (word(x + last) ^ word(y + last))) == 0;
}
