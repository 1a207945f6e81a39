/*
 * Keeps the bot's status line and passes it to the service manager and the console title. The
 * counters and world name live in the global ServiceStatus, which resetServiceStatus clears.
 * serviceStatusLine combines them with ConnectionNotes and the roster size. announceReady sends
 * READY=1 with the first status and sets both timers, and repeat calls do nothing.
 * keepServiceInformed, called again and again, then sends watchdog pings and refreshes the status,
 * each on its own schedule.
 */
#include "app/service_status.h"

#include <ctime>

#include "console/operator_console.h"
#include "platform/console_window.h"
#include "platform/local_time.h"
#include "platform/service_manager.h"
#include "protocol/monotonic_clock.h"
#include "sdk/connection_notes.h"
#include "text/cp1251.h"
#include "world/avatar_roster.h"

ServiceStatusState ServiceStatus;

namespace {

// The format gives 19 characters for a four-digit year, well within the buffer. If strftime cannot
// fit the text it returns 0, and the result is empty.
std::string localTimeText(std::time_t moment) {
    LocalTime local;
    toLocalTime(moment, local);
    char buffer[32];
    const std::size_t length =
        std::strftime(buffer, sizeof buffer, "%d.%m.%Y %H:%M:%S", &local.fields);
    return std::string(buffer, length);
}

// Sends the status line when it differs from the one shown.
void showStatus(const char* before) {
    std::string status = serviceStatusLine();
    // A non-empty prefix such as READY=1 forces a send even when the status is unchanged, so
    // readiness is never skipped as a duplicate.
    if (status == ServiceStatus.shownStatus && *before == '\0') {
        return;
    }
    // The prefix and the status go in one notification, for example "READY=1\nSTATUS=...".
    notifyServiceManager(before + ("STATUS=" + status));
    showInConsoleTitle(status);
    ServiceStatus.shownStatus = std::move(status);
}

}  // namespace

void resetServiceStatus() {
    ServiceStatus = ServiceStatusState{};
}

void noteWorldEntered(const std::string& world) {
    ServiceStatus.world = world;
}

void noteLineHeard() {
    ++ServiceStatus.linesHeard;
}

void noteLineRelayed() {
    ++ServiceStatus.linesRelayed;
}

std::string serviceStatusLine() {
    // The line is built in UTF-8: the stored world name and loss text are converted from
    // Windows-1251, and the literals are used as written.
    std::string line = "В мире " + cp1251ToUtf8(ServiceStatus.world);
    if (!ConnectionNotes.connected) {
        line += ": связь потеряна, переподключаюсь";
    }
    line += "; аватаров: " + std::to_string(AvatarRoster.size()) +
            "; строк услышано: " + std::to_string(ServiceStatus.linesHeard) +
            ", передано: " + std::to_string(ServiceStatus.linesRelayed) + "; ";
    if (ConnectionNotes.reconnections == 0) {
        line += "переподключений не было";
    } else {
        line += "переподключений: " + std::to_string(ConnectionNotes.reconnections) +
                ", последнее " + localTimeText(ConnectionNotes.lastReconnection);
    }
    if (!ConnectionNotes.lastLoss.empty()) {
        line += "; " + cp1251ToUtf8(ConnectionNotes.lastLoss);
    }
    return line;
}

void announceReady() {
    // Repeat calls return at once, so READY=1 is sent only once after each reset.
    if (ServiceStatus.ready) {
        return;
    }
    ServiceStatus.ready = true;
    showStatus("READY=1\n");
    const long long now = nowMs();
    ServiceStatus.nextStatusMs = now + STATUS_REFRESH_MS;
    // The watchdog is due at once, so the next keepServiceInformed pings; the status waits a full
    // refresh period because it was just sent.
    ServiceStatus.nextWatchdogMs = now;
}

namespace {

// A manager that takes no notifications does not stop the relay (they wait
// in a thread of their own), but the operator should know why it shows an
// old status or restarts the bot for want of the watchdog.
void tellOfStalledManager() {
    const long long stalledMs = serviceManagerStallMs();
    // stallTold lets each stall be reported once. The recovery line comes only when the stall time
    // is back to exactly 0 after a report.
    if (stalledMs >= NOTIFY_STALL_TOLD_MS && !ServiceStatus.stallTold) {
        ServiceStatus.stallTold = true;
        printErrorLine(ru("Менеджер служб не принимает уведомления (NOTIFY_SOCKET) уже ") +
                       std::to_string(stalledMs / 1000) +
                       ru(" с; бот работает как прежде, новые уведомления ждут и заменяют "
                          "старые"));
    } else if (stalledMs == 0 && ServiceStatus.stallTold) {
        ServiceStatus.stallTold = false;
        printErrorLine(ru("Менеджер служб снова принимает уведомления"));
    }
}

}  // namespace

void keepServiceInformed() {
    const long long now = nowMs();
    if (now >= ServiceStatus.nextWatchdogMs) {
        // For example, 20000000 µs gives a ping every 10000 ms. With no watchdog asked for (0 or
        // less), no ping is sent and the check repeats every 60000 ms.
        const long long intervalUs = serviceWatchdogMicroseconds();
        // Twice as often as asked, so that one slow turn does not miss it.
        ServiceStatus.nextWatchdogMs = now + (intervalUs > 0 ? intervalUs / 2000 : 60000);
        if (intervalUs > 0) {
            notifyServiceManager("WATCHDOG=1");
        }
    }
    if (now >= ServiceStatus.nextStatusMs) {
        // The stall check runs on this schedule, so a stalled manager is noticed at most once per
        // STATUS_REFRESH_MS.
        ServiceStatus.nextStatusMs = now + STATUS_REFRESH_MS;
        showStatus("");
        tellOfStalledManager();
    }
}
