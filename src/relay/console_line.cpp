/*
 * Sends console lines to one session by setting the SDK's color and message attributes and then
 * sending them. Every send shares one FailureStreak. The inline send in the header calls in here
 * only when a send fails or when the streak still counts failures. Each failed send prints a short
 * line, and the streak decides whether its reason is explained in full, as a reminder, or not at
 * all.
 */
#include "relay/console_line.h"

#include "console/operator_console.h"
#include "protocol/monotonic_clock.h"
#include "protocol/reason_text.h"
#include "sdk/failure_streak.h"
#include "sdk/world_sdk.h"
#include "text/cp1251.h"

using console_line_detail::consoleFailures;

FailureStreak console_line_detail::consoleFailures;

namespace {

void explainConsoleFailure(int rc, int session) {
    // fail() records the code at the current time. A Full report names the reason and the session,
    // and a Reminder gives the running failure count instead.
    switch (consoleFailures.fail(rc, nowMs())) {
        case FailureStreak::Report::Full:
            printErrorLine(ru("Причина ") + std::to_string(rc) + ": " + reasonWordsRussian(rc) +
                           ru(". Сообщение сеансу ") + std::to_string(session) +
                           ru(" не отправлено."));
            break;
        case FailureStreak::Report::Reminder:
            printErrorLine(ru("Сообщения по-прежнему не отправляются (причина ") +
                           std::to_string(rc) + ru("), неудач: ") +
                           std::to_string(consoleFailures.count()));
            break;
        case FailureStreak::Report::Quiet:
            break;
    }
}

}  // namespace

// Out of line, so that the usual send, once per receiver, stays short.
void console_line_detail::afterUnusualSend(int rc, int session) {
    if (rc != SDK_OK) {
        printLine("Console message failed (reason " + std::to_string(rc) + ")");
        explainConsoleFailure(rc, session);
    } else {
        // Reached only while count() is nonzero, so a working send is recorded in the same streak
        // that sends later calls down this path.
        consoleFailures.succeed();
    }
}

void resetConsoleFailures() {
    consoleFailures = FailureStreak{};
}

void setConsoleColor(Rgb color) {
    SdkSetInt(SDK_ATTR_CONSOLE_RED, color.red);
    SdkSetInt(SDK_ATTR_CONSOLE_GREEN, color.green);
    SdkSetInt(SDK_ATTR_CONSOLE_BLUE, color.blue);
}

void sendConsoleLine(int session, Rgb color, const std::string& text) {
    setConsoleColor(color);
    sendConsoleLine(session, text);
}

// Compares byte by byte after cp1251ToLower, so "!HELP" equals "!help" but "!help " does not,
// because its length differs.
bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (cp1251ToLower(a[i]) != cp1251ToLower(b[i])) {
            return false;
        }
    }
    return true;
}
