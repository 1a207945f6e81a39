#include "world/chat_log.h"

#include <cerrno>
#include <ctime>

#include "console/file_problems.h"
#include "platform/append_file.h"
#include "platform/line_end.h"
#include "platform/local_time.h"
#include "protocol/monotonic_clock.h"
#include "text/cp1251.h"

namespace {

AppendFile chatLog;
std::string chatLogPath;  // empty when no log was asked for
std::atomic<bool> reopenRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
ChatLogClock chatLogClock = nowMs;
long long nextPathCheckMs = 0;

bool tryOpen() {
    errno = 0;
    // The platform's line end is written by hand: the same bytes on every
    // system, whatever a text mode would rewrite.
    if (!chatLog.open(chatLogPath)) {
        noteFileWriteFailed(chatLogPath, errno);
        return false;
    }
    nextPathCheckMs = chatLogClock() + CHAT_LOG_PATH_CHECK_MS;
    return true;
}

// A rotation that moved or removed the file without telling the bot (no
// signal on this system, or none sent) is found here: the next line starts
// the new file on the path.
void followPath() {
    const long long now = chatLogClock();
    if (now < nextPathCheckMs) {
        return;
    }
    nextPathCheckMs = now + CHAT_LOG_PATH_CHECK_MS;
    if (!chatLog.isAt(chatLogPath)) {
        chatLog.close();
    }
}

}  // namespace

void setChatLogClock(ChatLogClock clock) { chatLogClock = clock != nullptr ? clock : nowMs; }

void openChatLog(const std::string& path) {
    closeChatLog();
    chatLogPath = path;
    tryOpen();
}

void closeChatLog() {
    chatLog.close();
    chatLogPath.clear();
    reopenRequested = false;
}

void requestChatLogReopen() { reopenRequested = true; }

void writeChatLogLine(const std::string& line) {
    if (reopenRequested.exchange(false)) {
        chatLog.close();
    }
    if (chatLogPath.empty()) {
        return;
    }
    if (chatLog.isOpen()) {
        followPath();
    }
    // A log that could not be opened (a read-only file, say) is tried again
    // at each line, so that logging resumes as soon as it can.
    if (!chatLog.isOpen() && !tryOpen()) {
        return;
    }
    // The line with its end in one write, whole or not at all: a reader or
    // a copy of the file never sees half of it, and a full disk leaves no
    // piece for the next line to be glued to. A failed write must not
    // silence every later line: the next is tried as usual.
    std::string record;
    record.reserve(line.size() + LINE_END.size());
    record += line;
    record += LINE_END;
    errno = 0;
    if (!chatLog.append(record)) {
        noteFileWriteFailed(chatLogPath, errno);
    } else {
        noteFileWritten(chatLogPath);
    }
}

std::string currentTimestamp() {
    std::time_t now = std::time(nullptr);
    LocalTime local;
    toLocalTime(now, local);
    char buffer[80];
    std::size_t length = std::strftime(buffer, sizeof buffer, "%d.%m.%Y %H:%M:%S", &local.fields);
    return std::string(buffer, length);
}

void writeSessionBanner() {
    writeChatLogLine(ru("***Сеанс чата ") + currentTimestamp() + " ***");
}
