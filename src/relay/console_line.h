#pragma once

// Sending console messages to one avatar, and the case-insensitive comparison
// that every in-world command uses.

#include <string>

#include "sdk/failure_streak.h"
#include "sdk/world_sdk.h"

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
};

inline constexpr Rgb BLACK{0, 0, 0};

// Sends the console message whose attributes are set already, to one session;
// prints the failure line when the send fails, and explains its reason on
// standard error once for a run of failures with the same reason. In line:
// the relay sends one per receiver.
inline void sendPreparedConsoleMessage(int session);

// Sets the message color, sets the text and sends it to the session; a failed
// send prints "Console message failed (reason N)" on the console and is not
// retried.
void sendConsoleLine(int session, Rgb color, const std::string& text);
// The same, leaving the color attributes as they were last set.
inline void sendConsoleLine(int session, const std::string& text) {
    SdkSetString(SDK_ATTR_CONSOLE_MESSAGE, text);
    sendPreparedConsoleMessage(session);
}

// Forgets the run of failures, as at the start of a run.
void resetConsoleFailures();

void setConsoleColor(Rgb color);

// True when both texts have the same length and equal characters after
// lower-casing (Windows-1251 letters included). Nothing is trimmed.
bool equalsIgnoreCase(const std::string& a, const std::string& b);

namespace console_line_detail {

// A send fails for every receiver alike (a lost connection, a full queue), so
// the reason is explained once per run of the same reason, not per receiver.
extern FailureStreak consoleFailures;
// What follows a failed send, or the first that works after failures.
void afterUnusualSend(int rc, int session);

}  // namespace console_line_detail

inline void sendPreparedConsoleMessage(int session) {
    const int rc = SdkSendConsoleMessage(session);
    if (rc != SDK_OK || console_line_detail::consoleFailures.count() != 0) [[unlikely]] {
        console_line_detail::afterUnusualSend(rc, session);
    }
}
